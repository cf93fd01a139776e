local t = require("testing")
-- Machines made here keep their frames in the plain chain, which frees itself (the render chain belongs to a window).
require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
local arch = require("kvo.architectures")
local classes = require("kvo.classes")

-- The catalogue as the menus show it: path, label, class module, identifier, description.
local S, C = "kvo.machine.zxspectrum.", "kvo.machine.amstradcpc."
local TABLE = {
  { "Amstrad CPC/Amstrad CPC 464", "Amstrad CPC 464", C .. "cpc464", "cpc464", "Amstrad CPC 464" },
  { "Amstrad CPC/Amstrad CPC 464", "Amstrad CPC 464 Spanish", C .. "cpc464.spa", "cpc464@es", "Amstrad CPC 464 Spanish" },
  { "Amstrad CPC/Amstrad CPC 464", "Amstrad CPC 464 French", C .. "cpc464.fr", "cpc464@fr", "Amstrad CPC 464 French" },
  { "Amstrad CPC/Amstrad CPC 464", "Amstrad CPC 464 Danish", C .. "cpc464.da", "cpc464@dn", "Amstrad CPC 464 Danish" },
  { "Amstrad CPC", "Amstrad CPC 664", C .. "cpc664", "cpc664", "Amstrad CPC 664" },
  { "Amstrad CPC/Amstrad CPC 6128", "Amstrad CPC 6128", C .. "cpc6128", "cpc6128", "Amstrad CPC 6128" },
  { "Amstrad CPC/Amstrad CPC 6128", "Amstrad CPC 6128 Spanish", C .. "cpc6128.spa", "cpc6128@es", "Amstrad CPC 6128 Spanish" },
  { "Amstrad CPC/Amstrad CPC 6128", "Amstrad CPC 6128 French", C .. "cpc6128.fr", "cpc6128@fr", "Amstrad CPC 6128 French" },
  { "Amstrad CPC/Amstrad CPC 6128", "Amstrad CPC 6128 Danish", C .. "cpc6128.da", "cpc6128@dn", "Amstrad CPC 6128 Danish" },
  { "Amstrad CPC", "Amstrad CPC 464+", C .. "cpc464plus", "cpc464plus", "Amstrad CPC 464 Plus" },
  { "Amstrad CPC", "Amstrad CPC 6128+", C .. "cpc6128plus", "cpc6128plus", "Amstrad CPC 6128 Plus" },
  { "Amstrad CPC", "GX-4000", C .. "gx4000", "gx4000", "Amstrad GX-4000" },
  { "Amstrad CPC", "GX-4000 MOD 128k", C .. "gx4000mod128", "gx4000mod128", "Amstrad GX-4000 with 128k MOD" },
  { "MSX/MSX-1/Toshiba", "Toshiba Hx-10p 64K PAL", "kvo.machine.msx.hx10", "hx10", "Toshiba Hx-10p Pal" },
  { "MSX/MSX-1/Toshiba", "Toshiba Hx-10d 64K NTSC", "kvo.machine.msx.hx10d", "hx10d", "Toshiba Hx-10d Ntsc" },
  { "MSX/MSX-1/Toshiba", "Toshiba Hx-10s 16K NTSC", "kvo.machine.msx.hx10s", "hx10s", "Toshiba Hx-10s Ntsc" },
  { "SEGA/SG-1000", "SG-1000 NTSC", "kvo.machine.sega.sg1000ntsc", "sg1000ntsc", "SEGA SG-1000 NTSC" },
  { "SEGA/Master System", "Master System NTSC", "kvo.machine.sega.smsntsc", "smsntsc", "SEGA MASTER SYSTEM" },
  { "SEGA/Master System", "Master System + FM NTSC", "kvo.machine.sega.smsjap", "smsjap", "SEGA MASTER SYSTEM + FM" },
  { "SEGA/Master System", "Master System PAL", "kvo.machine.sega.smspal", "smspal", "SEGA MASTER SYSTEM PAL" },
  { "SEGA/Master System", "Master System 2 NTSC", "kvo.machine.sega.sms2ntsc", "sms2ntsc", "SEGA MASTER SYSTEM 2 NTSC" },
  { "SEGA/Master System", "Master System 2 PAL", "kvo.machine.sega.sms2pal", "sms2pal", "SEGA MASTER SYSTEM 2 PAL" },
  { "Coleco/Colecovision", "Colecovision NTSC", "kvo.machine.colecovision.colecovisionntsc", "colecovisionntsc", "Colecovision NTSC" },
  { "Coleco/Colecovision", "Colecovision PAL", "kvo.machine.colecovision.colecovisionpal", "colecovisionpal", "Colecovision PAL" },
  { "Zx Spectrum/Zx Spectrum 48k", "Zx Spectrum 16k", S .. "spectrum16k", "zx16k", "Zx Spectrum 16k" },
  { "Zx Spectrum/Zx Spectrum 48k", "Zx Spectrum 48k issue 2", S .. "spectrum48ki2", "zx48ki2", "Zx Spectrum 48k issue 2" },
  { "Zx Spectrum/Zx Spectrum 48k", "Zx Spectrum 48k", S .. "spectrum48k", "zx48k", "Zx Spectrum 48k" },
  { "Zx Spectrum/Zx Spectrum 48k", "Zx Spectrum 48k NTSC", S .. "spectrum48kntsc", "zx48kntsc", "Zx Spectrum 48k (NTSC)" },
  { "Zx Spectrum/Zx Spectrum 48k", "Zx Spectrum+", S .. "plus", "zx+", "Zx Spectrum+" },
  { "Zx Spectrum/Zx Spectrum 48k", "Zx Spectrum+ Spanish", S .. "plus.spa", "zx+@es", "Zx Spectrum+ Spanish" },
  { "Zx Spectrum/Zx Spectrum 128k", "Zx Spectrum 128k", S .. "spectrum128k", "zx128k", "Zx Spectrum 128k" },
  { "Zx Spectrum/Zx Spectrum 128k", "Zx Spectrum 128k Spanish", S .. "spectrum128kspa", "zx128k@es", "Zx Spectrum 128k Spanish" },
  { "Zx Spectrum/Zx Spectrum 128k", "Zx Spectrum+2", S .. "plus2", "zx+2", "Zx Spectrum +2" },
  { "Zx Spectrum/Zx Spectrum 128k", "Zx Spectrum+2 Spanish", S .. "plus2.spa", "zx+2@es", "Zx Spectrum +2 Spanish" },
  { "Zx Spectrum/Zx Spectrum 128k", "Zx Spectrum+2 French", S .. "plus2.fr", "zx+2@fr", "Zx Spectrum +2 French" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +2A rom v4.0", S .. "plus2a", "zx+2a", "Zx Spectrum +2A" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +2A rom v4.1", S .. "plus2a.eng41", "zx+2a.v41", "Zx Spectrum +2A (Rom 4.1)" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +2A rom v4.0 Spanish", S .. "plus2a.spa40", "zx+2a@es", "Zx Spectrum +2A Spanish" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +2A rom v4.1 Spanish", S .. "plus2a.spa41", "zx+2.v41@es", "Zx Spectrum +2A (Rom 4.1) Spanish" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +2E", S .. "plus2a.eng3e", "zx+2e", "Zx Spectrum +2E" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +2E Spanish", S .. "plus2a.spa3e", "zx+2e@es", "Zx Spectrum +2E Spanish" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +3 rom v4.0", S .. "plus3", "zx+3", "Zx Spectrum +3" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +3 rom v4.1", S .. "plus3.eng41", "zx+3.v41", "Zx Spectrum +3 (Rom 4.1)" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +3 rom v4.0 Spanish", S .. "plus3.spa40", "zx+3@es", "Zx Spectrum +3 Spanish" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +3 rom v4.1 Spanish", S .. "plus3.spa41", "zx+3.v41@es", "Zx Spectrum +3 (Rom 4.1) Spanish" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +3E", S .. "plus3.eng3e", "zx+3e", "Zx Spectrum +3e" },
  { "Zx Spectrum/Zx Spectrum +2A/+3", "Zx Spectrum +3E Spanish", S .. "plus3.spa3e", "zx+3e@es", "Zx Spectrum +3e Spanish" },
  { "Zx Spectrum/Zx Spectrum Clones/ZxUno", "ZxUno v4.1 (512K-RAM 4MB-Flash)", S .. "zxuno", "zxuno", "Zx Uno" },
  { "Zx Spectrum/Zx Spectrum Clones/ZxUno", "ZxUno v4.2 (2048K-RAM 16MB-Flash)", S .. "zxuno42", "zxuno.42", "Zx Uno v4.2" },
  { "Zx Spectrum/Zx Spectrum Clones", "Inves Spectrum+", S .. "inves", "inves", "Inves Spectrum+" },
  { "Zx Spectrum/Zx Spectrum Clones/Microdigital", "TK 90x (PAL-N)", S .. "tk90xpaln", "tk90xpaln", "TK 90x (Pal)" },
  { "Zx Spectrum/Zx Spectrum Clones/Microdigital", "TK 90x (PAL-M)", S .. "tk90xpalm", "tk90xpalm", "TK 90x (NTSC)" },
  { "Zx Spectrum/Zx Spectrum Clones/Microdigital", "TK 90x v2 (PAL-N)", S .. "tk90xpalnv2", "tk90xpalnv2", "TK 90x v2 (PAL-N)" },
  { "Zx Spectrum/Zx Spectrum Clones/Microdigital", "TK 90x v2 (PAL-M)", S .. "tk90xpalmv2", "tk90xpalmv2", "TK 90x (PAL-M)" },
  { "Zx Spectrum/Zx Spectrum Clones/Microdigital", "TK 95 (PAL-M)", S .. "tk95palm", "tk95palm", "TK 95 (PAL-M)" },
  { "Zx Spectrum/Zx Spectrum Clones/Microdigital", "TK 95 (PAL-N)", S .. "tk95paln", "tk95paln", "TK 95 v2 (PAL-N)" },
  { "Zx Spectrum/Zx Spectrum Clones", "Pentagon", S .. "pentagon", "pentagon128", "Zx Spectrum Pentagon 128" },
}

-- Every leaf of a tree with its category path.
local function rows(tree)
  local out = {}
  local function walk(es, path)
    for _, e in ipairs(es) do
      if e.childs then
        walk(e.childs, path and (path .. "/" .. e.name) or e.name)
      else
        out[#out + 1] = { path, e.name, e.class, e }
      end
    end
  end
  walk(tree)
  return out
end

t.case("the whole tree is the menu table; data keeps the leaves whose class is built, with their identifiers", function()
  local all = rows(arch.all)
  t.eq(#all, 57)
  local present = {}
  for i, r in ipairs(all) do
    local want = TABLE[i]
    t.eq({ r[1], r[2], r[3] }, { want[1], want[2], want[3] }, want[2])
    if classes.found(want[3]) then present[#present + 1] = want end
  end
  local data = rows(arch.data)
  t.eq(#data, #present)
  local seen = {}
  for i, r in ipairs(data) do
    local want = present[i]
    t.eq({ r[1], r[2], r[3] }, { want[1], want[2], want[3] }, want[2])
    local cls = t.ok(classes.get("machine", r[3]))
    local command = arch.describe(cls)
    t.eq({ arch.describe(cls) }, { want[4], want[5] }, want[2])
    t.ok(not seen[command], "identifier " .. command .. " is unique")
    seen[command] = true
  end
  t.ok(#data >= 31, "the Spectrum family is in: " .. #data)
end)

t.case("every class is registered, idata finds every name, the DivMMC models carry its record", function()
  for _, r in ipairs(rows(arch.all)) do t.ok(classes.has("machine", r[3]), r[3]) end
  t.ok(classes.has("machine", "kvo.machine.zxspectrum.next"))
  local next = t.ok(classes.get("machine", "kvo.machine.zxspectrum.next"))
  t.eq({ arch.describe(next) }, { "zxNext", "Zx Spectrum Next" })
  t.ok(classes.has("device", "kvo.machine.zxspectrum.devices.storage.divmmc"))

  local function names(tree)
    for _, e in ipairs(tree) do
      t.ok(arch.idata[e.name] ~= nil, "idata knows " .. e.name)
      -- a leaf named like its category ("Zx Spectrum 48k") is found in the category's subtree
      if e.childs then names(e.childs) else t.ok(arch.idata[e.name] == e or arch.idata[e.name][e.name] == e, e.name) end
    end
  end
  names(arch.data)
  t.eq(arch.idata["Zx Spectrum 48k"]["Zx Spectrum 48k"].class, "kvo.machine.zxspectrum.spectrum48k")
  t.eq(arch.idata["Zx Spectrum 48k issue 2"].class, "kvo.machine.zxspectrum.spectrum48ki2")
  t.eq(arch.idata["Zx Spectrum"]["Zx Spectrum 128k"]["Zx Spectrum+2"].class, "kvo.machine.zxspectrum.plus2")

  local divmmc = {}
  for _, r in ipairs(rows(arch.all)) do
    if r[4].devices then divmmc[#divmmc + 1] = r[2] end
    if r[4].devices then
      t.eq(r[4].devices, { { class = "kvo.machine.zxspectrum.devices.storage.divmmc", options = { status = 64 } } })
    end
  end
  t.eq(divmmc, { "Zx Spectrum +2E", "Zx Spectrum +2E Spanish", "Zx Spectrum +3E", "Zx Spectrum +3E Spanish" })
end)

t.case("find: the first class of an identifier depth-first; a model starts without device classes not built", function()
  local cls, entry = arch.find("zx16k")
  t.eq(entry.class, "kvo.machine.zxspectrum.spectrum16k")
  t.eq(select(2, arch.find("zx48kntsc")).class, "kvo.machine.zxspectrum.spectrum48kntsc")
  t.eq(arch.find("nosuch"), nil)
  t.eq(arch.find("zxNext"), nil)
  -- device records of classes this build has not are left out; the others are kept
  local e = { class = "kvo.machine.zxspectrum.spectrum48k",
    devices = { { class = "kvo.devices.nosuch" }, { class = "kvo.machine" } } }
  local m = t.ok(arch.newMachine(e, { mode = "boot" }))
  t.eq(m.mode, "boot")
  t.eq(m.devices, { { class = "kvo.machine" } })
  t.ok(cls)
end)

t.case("present drops leaves without a class module and the categories they leave empty", function()
  local tree = { { name = "A", childs = { { name = "a1", class = "x" }, { name = "B", childs = { { name = "b", class = "y" } } } } },
    { name = "c", class = "x" } }
  local got = arch.present(tree, function(c) return c == "x" end)
  t.eq(#got, 2)
  t.eq(#got[1].childs, 1)
  t.eq(got[1].childs[1].name, "a1")
  t.eq(#tree[1].childs, 2, "the tree given is left as it was")
end)

t.case("every picture the catalogue and its present classes name is a built-in resource", function()
  local resources = require("brx.resources")
  local names = {}
  arch.walk(function(e) if e.image then names[e.image] = true end end, arch.all)
  for _, e in ipairs(arch.leaves()) do
    local cls = classes.get("machine", e.class)
    local image = cls and (cls.image or cls._image or cls.instances._image)
    if image then names[image] = true end
  end
  local n = 0
  for name in pairs(names) do
    t.ok(resources.named(name) ~= nil, "resource " .. name)
    n = n + 1
  end
  t.ok(n >= 20, n .. " pictures")
end)

t.case("every model's default deploy block is one of its own memory blocks", function()
  for _, e in ipairs(arch.leaves(arch.data)) do
    local m = t.ok(arch.newMachine(e))
    local name = m:defaultDeployBlock()
    t.ok(m:getBlock(name) ~= nil, e.name .. ": " .. tostring(name) .. " not in " .. table.concat(m:getMemoryBlocks(), " "))
  end
end)
