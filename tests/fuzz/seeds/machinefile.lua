-- Seeds of the machine file target: the test machine saved, then again with a DivMMC (firmware, paged in,
-- running), and a file naming only the class. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: machinefile.lua FOLDER")
local m = fuzz.rig()
m:runFrames(3)
m.path, m.title = out .. "/saved.kvo", "Fuzz"
assert(m:save())
local Divmmc = require("kvo.machine.zxspectrum.devices.storage.divmmc")
local mmc = Divmmc.new()
m:addDevice(mmc)
mmc:flashMMCRom(string.rep("\0\201", 64))
local z = mmc.handle.machine.z80
z.outL(z, 0xE3, 0x83)
m.path = out .. "/divmmc.kvo"
assert(m:save())
-- CPC add-ons: each device's record as it saves it (the X-Mem and the Dandanator with a running machine's part)
local lson = require("lumo.data.lson")
local function addon(name, running)
  local d = require("kvo.machine.amstradcpc.devices." .. name).new()
  local rec = d:save(running)
  rec.class = d._className
  return rec
end
local addons = lson.encode { class = "kvo.machine.amstradcpc.cpc6128", crtcType = 1, devices = {
  addon("mem.xmem", true), addon("cartridge.cpcdandanator", true), addon("input.amxMouse") }, media = {} }
local romba = lson.encode { class = "kvo.machine.amstradcpc.cpc464", devices = { addon("cartridge.romba"),
  addon("input.multiplay") }, media = {} }
fuzz.writeSeeds(out, {
  ["cpc6128addons.kvo"] = addons,
  ["cpc464romba.kvo"] = romba,
  ["bare.kvo"] = "{ class : 'testmachine', title : 'bare', devices : { }, media : { } }",
  -- CPC models: the CRTC type, a tape, a disk and a cartridge record
  ["cpc6128.kvo"] = "{ class : 'kvo.machine.amstradcpc.cpc6128', crtcType : 0, devices : { }, media : [ "
    .. "{ type : 'disk', unit : 1, path : '/nonexistent/a.dsk', ro : true }, { type : 'tape', path : 'x.cdt' } ] }",
  ["cpc6128plus.kvo"] = "{ class : 'kvo.machine.amstradcpc.cpc6128plus', crtcType : 7, devices : { }, media : [ "
    .. "{ mediaType : 'cart', path : 'fr' }, { mediaType : 'cart', path : '/nonexistent/g.cpr' } ] }",
})
fuzzClose()
