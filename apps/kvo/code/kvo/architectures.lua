-- The catalogue of machine models: the tree the library's new-machine sheet offers and the command line boots
-- from. Every machine class of the tree, every device class a model starts with and every add-on class the
-- machines' devices panels offer (kvo.machine.addons) is entered in the register of loadable classes when this
-- module is loaded, which start-up does first: a machine file naming any of them loads from the start. A model
-- whose class module is not part of this build is left out of `data`, and so out of the menus and of the machine
-- list; a category left empty goes with it.
--
--   local arch = require("kvo.architectures")
--   for _, leaf in ipairs(arch.leaves()) do print(leaf.class) end
--   local e = arch.idata["Zx Spectrum 48k"]          -- a leaf entry, or a category's subtree
--   local cls, entry = arch.find("zx48k")             -- the first class whose `command` matches
local classes = require("kvo.classes")

local M = {}

local DIVMMC = "kvo.machine.zxspectrum.devices.storage.divmmc"
local function divmmc() return { { class = DIVMMC, options = { status = 64 } } } end

local function leaf(name, class, devices) return { name = name, class = class, devices = devices } end
local function cat(name, image, childs) return { name = name, image = image, childs = childs } end

local CPC, SPEC = "kvo.machine.amstradcpc.", "kvo.machine.zxspectrum."

-- The whole tree, in menu order.
M.all = {
  cat("Amstrad CPC", "kvo_categories_cpc", {
    cat("Amstrad CPC 464", "kvo_machines_cpc464", {
      leaf("Amstrad CPC 464", CPC .. "cpc464"),
      leaf("Amstrad CPC 464 Spanish", CPC .. "cpc464.spa"),
      leaf("Amstrad CPC 464 French", CPC .. "cpc464.fr"),
      leaf("Amstrad CPC 464 Danish", CPC .. "cpc464.da"),
    }),
    leaf("Amstrad CPC 664", CPC .. "cpc664"),
    cat("Amstrad CPC 6128", "kvo_machines_cpc6128", {
      leaf("Amstrad CPC 6128", CPC .. "cpc6128"),
      leaf("Amstrad CPC 6128 Spanish", CPC .. "cpc6128.spa"),
      leaf("Amstrad CPC 6128 French", CPC .. "cpc6128.fr"),
      leaf("Amstrad CPC 6128 Danish", CPC .. "cpc6128.da"),
    }),
    leaf("Amstrad CPC 464+", CPC .. "cpc464plus"),
    leaf("Amstrad CPC 6128+", CPC .. "cpc6128plus"),
    leaf("GX-4000", CPC .. "gx4000"),
    leaf("GX-4000 MOD 128k", CPC .. "gx4000mod128"),
  }),
  cat("MSX", "kvo_categories_msx1", {
    cat("MSX-1", "kvo_categories_msx1", {
      cat("Toshiba", "kvo_categories_msx1", {
        leaf("Toshiba Hx-10p 64K PAL", "kvo.machine.msx.hx10"),
        leaf("Toshiba Hx-10d 64K NTSC", "kvo.machine.msx.hx10d"),
        leaf("Toshiba Hx-10s 16K NTSC", "kvo.machine.msx.hx10s"),
      }),
    }),
  }),
  cat("SEGA", "kvo_categories_sega", {
    cat("SG-1000", "kvo_machines_sg1000", {
      leaf("SG-1000 NTSC", "kvo.machine.sega.sg1000ntsc"),
    }),
    cat("Master System", "kvo_categories_master_system", {
      leaf("Master System NTSC", "kvo.machine.sega.smsntsc"),
      leaf("Master System + FM NTSC", "kvo.machine.sega.smsjap"),
      leaf("Master System PAL", "kvo.machine.sega.smspal"),
      leaf("Master System 2 NTSC", "kvo.machine.sega.sms2ntsc"),
      leaf("Master System 2 PAL", "kvo.machine.sega.sms2pal"),
    }),
  }),
  cat("Coleco", "kvo_machines_colecovision", {
    cat("Colecovision", "kvo_machines_colecovision", {
      leaf("Colecovision NTSC", "kvo.machine.colecovision.colecovisionntsc"),
      leaf("Colecovision PAL", "kvo.machine.colecovision.colecovisionpal"),
    }),
  }),
  cat("Zx Spectrum", "kvo_categories_zxspectrum", {
    cat("Zx Spectrum 48k", "kvo_categories_zxspectrum48k", {
      leaf("Zx Spectrum 16k", SPEC .. "spectrum16k"),
      leaf("Zx Spectrum 48k issue 2", SPEC .. "spectrum48ki2"),
      leaf("Zx Spectrum 48k", SPEC .. "spectrum48k"),
      leaf("Zx Spectrum 48k NTSC", SPEC .. "spectrum48kntsc"),
      leaf("Zx Spectrum+", SPEC .. "plus"),
      leaf("Zx Spectrum+ Spanish", SPEC .. "plus.spa"),
    }),
    cat("Zx Spectrum 128k", "kvo_categories_zxspectrum128k", {
      leaf("Zx Spectrum 128k", SPEC .. "spectrum128k"),
      leaf("Zx Spectrum 128k Spanish", SPEC .. "spectrum128kspa"),
      leaf("Zx Spectrum+2", SPEC .. "plus2"),
      leaf("Zx Spectrum+2 Spanish", SPEC .. "plus2.spa"),
      leaf("Zx Spectrum+2 French", SPEC .. "plus2.fr"),
    }),
    cat("Zx Spectrum +2A/+3", "kvo_categories_zxspectrum3", {
      leaf("Zx Spectrum +2A rom v4.0", SPEC .. "plus2a"),
      leaf("Zx Spectrum +2A rom v4.1", SPEC .. "plus2a.eng41"),
      leaf("Zx Spectrum +2A rom v4.0 Spanish", SPEC .. "plus2a.spa40"),
      leaf("Zx Spectrum +2A rom v4.1 Spanish", SPEC .. "plus2a.spa41"),
      leaf("Zx Spectrum +2E", SPEC .. "plus2a.eng3e", divmmc()),
      leaf("Zx Spectrum +2E Spanish", SPEC .. "plus2a.spa3e", divmmc()),
      leaf("Zx Spectrum +3 rom v4.0", SPEC .. "plus3"),
      leaf("Zx Spectrum +3 rom v4.1", SPEC .. "plus3.eng41"),
      leaf("Zx Spectrum +3 rom v4.0 Spanish", SPEC .. "plus3.spa40"),
      leaf("Zx Spectrum +3 rom v4.1 Spanish", SPEC .. "plus3.spa41"),
      leaf("Zx Spectrum +3E", SPEC .. "plus3.eng3e", divmmc()),
      leaf("Zx Spectrum +3E Spanish", SPEC .. "plus3.spa3e", divmmc()),
    }),
    cat("Zx Spectrum Clones", "kvo_categories_clones", {
      cat("ZxUno", "kvo_categories_zxuno", {
        leaf("ZxUno v4.1 (512K-RAM 4MB-Flash)", SPEC .. "zxuno"),
        leaf("ZxUno v4.2 (2048K-RAM 16MB-Flash)", SPEC .. "zxuno42"),
      }),
      leaf("Inves Spectrum+", SPEC .. "inves"),
      cat("Microdigital", "kvo_categories_zxuno", {
        leaf("TK 90x (PAL-N)", SPEC .. "tk90xpaln"),
        leaf("TK 90x (PAL-M)", SPEC .. "tk90xpalm"),
        leaf("TK 90x v2 (PAL-N)", SPEC .. "tk90xpalnv2"),
        leaf("TK 90x v2 (PAL-M)", SPEC .. "tk90xpalmv2"),
        leaf("TK 95 (PAL-M)", SPEC .. "tk95palm"),
        leaf("TK 95 (PAL-N)", SPEC .. "tk95paln"),
      }),
      { name = "Pentagon", image = "kvo_machines_zxspectrum128k", class = SPEC .. "pentagon" },
    }),
  }),
}

-- The Spectrum Next class belongs to the catalogue but to no menu.
M.unlisted = { SPEC .. "next" }

-- The tree without the entries whose class module this build lacks (categories left empty go too).
local function present(tree, found)
  local out = {}
  for _, e in ipairs(tree) do
    if e.childs then
      local childs = present(e.childs, found)
      if #childs > 0 then
        local c = {}
        for k, v in pairs(e) do c[k] = v end
        c.childs = childs
        out[#out + 1] = c
      end
    elseif found(e.class) then
      out[#out + 1] = e
    end
  end
  return out
end
M.present = present

-- A table from every entry's name to the entry (for a category: its subtree, with its own entries by name).
function M.inverseTable(tree)
  local t = {}
  for _, e in ipairs(tree) do
    if e.childs then
      local sub = M.inverseTable(e.childs)
      t[e.name] = sub
      for k, v in pairs(sub) do
        if t[k] == nil then t[k] = v end
      end
    else
      t[e.name] = e
    end
  end
  return t
end

M.data = present(M.all, classes.found)
M.idata = M.inverseTable(M.data)

classes.registerTree("machine", M.all)
for _, name in ipairs(M.unlisted) do classes.register("machine", name) end
for _, name in ipairs(require("kvo.machine.addons").classes()) do classes.register("device", name) end

-- Calls f (entry, depth) for every entry of the tree depth-first, in menu order; stops at a true answer.
local function walk(tree, f, depth)
  for _, e in ipairs(tree) do
    if f(e, depth) then return true end
    if e.childs and walk(e.childs, f, depth + 1) then return true end
  end
end
function M.walk(f, tree) walk(tree or M.data, f, 0) end

-- The present leaves in menu order.
function M.leaves(tree)
  local out = {}
  M.walk(function(e) if e.class then out[#out + 1] = e end end, tree)
  return out
end

-- The identifier and the description of a machine class (class fields, kept in the class's instances).
function M.describe(cls)
  local i = cls.instances
  return i.command, i.description
end

-- The first present class (depth-first) whose `command` is id: the class and its entry, or nil.
function M.find(id, tree)
  local cls, entry
  M.walk(function(e)
    if e.class then
      local c = classes.get("machine", e.class)
      if c and M.describe(c) == id then
        cls, entry = c, e
        return true
      end
    end
  end, tree)
  return cls, entry
end

-- A new machine of an entry's class with the entry's device records (those whose class this build has).
function M.newMachine(entry, options)
  local cls, err = classes.get("machine", entry.class)
  if not cls then return nil, err end
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  if entry.devices and o.devices == nil then
    local devices = {}
    for _, d in ipairs(entry.devices) do
      if classes.found(d.class) then devices[#devices + 1] = d end
    end
    if #devices > 0 then o.devices = devices end
  end
  return cls.new(o)
end

return M
