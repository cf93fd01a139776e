-- Seeds of the machine file target: the test machine saved, and a file naming only the class. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: machinefile.lua FOLDER")
local m = fuzz.rig()
m:runFrames(3)
m.path, m.title = out .. "/saved.kvo", "Fuzz"
assert(m:save())
fuzz.writeSeeds(out, {
  ["bare.kvo"] = "{ class : 'testmachine', title : 'bare', devices : { }, media : { } }",
  -- CPC models: the CRTC type, a tape, a disk and a cartridge record
  ["cpc6128.kvo"] = "{ class : 'kvo.machine.amstradcpc.cpc6128', crtcType : 0, devices : { }, media : [ "
    .. "{ type : 'disk', unit : 1, path : '/nonexistent/a.dsk', ro : true }, { type : 'tape', path : 'x.cdt' } ] }",
  ["cpc6128plus.kvo"] = "{ class : 'kvo.machine.amstradcpc.cpc6128plus', crtcType : 7, devices : { }, media : [ "
    .. "{ mediaType : 'cart', path : 'fr' }, { mediaType : 'cart', path : '/nonexistent/g.cpr' } ] }",
})
fuzzClose()
