-- The add-on catalogues of the machine families: what "Add Device" of the devices panel offers, groups {name,
-- image, childs} whose children are devices {name, class} or groups of the same form, and the add-ons that only a
-- machine file brings. The machine classes build their `devicesAvailable` from these tables; the machine
-- catalogue (kvo.architectures) enters every device class named here in the register of loadable classes when it
-- is loaded at start-up, so that a machine file naming an add-on loads before any devices panel was opened.
--
--   local addons = require("kvo.machine.addons")
--   for _, class in ipairs(addons.classes()) do print(class) end
local ipairs, type = ipairs, type

local M = {}

local SPEC, CPC = "kvo.machine.zxspectrum.devices.", "kvo.machine.amstradcpc.devices."

local function device(name, class) return { name = name, class = class } end

-- The Spectrum's groups: `audio` and `misc` take the sound cards and freeze interfaces of the model's lists below
-- (a Spectrum class names its lists in `_audioDevices` and `_miscDevices`).
local MAGIC = device("Magic AY", SPEC .. "audio.magicay")
local TURBO = device("Turbo Sound", SPEC .. "audio.turbosound")
local MF1 = device("Multiface One", SPEC .. "misc.multifaceone")
local MF128 = device("Multiface 128", SPEC .. "misc.multiface128")
local MF3 = device("Multiface 3", SPEC .. "misc.multiface3")
M.zxspectrum = {
  storage = { name = "Storage", image = "kvo_devices_zxspectrum_divmmc",
    childs = { { name = "SD / Micro SD", image = "kvo_devices_zxspectrum_divmmc",
      childs = { device("DIVMMC", SPEC .. "storage.divmmc") } } } },
  audio = { name = "Audio", image = "kvo_devices_categories_zxspectrum_audio" },
  mouse = { name = "Mouse", image = "kvo_devices_categories_mouse",
    childs = { device("Kempston Mouse", SPEC .. "input.kempstonMouse") } },
  misc = { name = "Misc", image = "kvo_devices_categories_mouse" },
  lists = { audio48 = { MAGIC, TURBO }, audio128 = { TURBO }, misc48 = { MF1, MF128 }, misc128 = { MF128 },
    misc3 = { MF3 } },
}

-- The CPC's groups (the 464, 664, 6128 and the Plus computers; the GX-4000 takes none).
M.amstradcpc = {
  { name = "Memory Expansions", image = "kvo_devices_amstradcpc_xmem",
    childs = { device("X-Mem", CPC .. "mem.xmem") } },
  { name = "Cartridges", image = "kvo_device_amstradcpc_cpcdandanator",
    childs = { device("CPC Dandanator", CPC .. "cartridge.cpcdandanator") } },
  { name = "Input", image = "kvo_devices_categories_mouse",
    childs = { device("AMX Mouse", CPC .. "input.amxMouse"), device("Multiplay", CPC .. "input.multiplay") } },
}

-- Device classes no menu offers that a machine file may list, by the family whose catalogue holds them: the CPC's
-- ROMBA cartridge.
M.unlisted = { amstradcpc = { CPC .. "cartridge.romba" } }

-- Every device class of the catalogues, each once, in catalogue order, then the unlisted ones.
function M.classes()
  local out, seen = {}, {}
  local function walk(list)
    for _, e in ipairs(list or {}) do
      if type(e.class) == "string" and not seen[e.class] then
        seen[e.class] = true
        out[#out + 1] = e.class
      end
      walk(e.childs)
    end
  end
  local s = M.zxspectrum
  walk({ s.storage, s.audio, s.mouse, s.misc })
  for _, key in ipairs({ "audio48", "audio128", "misc48", "misc128", "misc3" }) do walk(s.lists[key]) end
  walk(M.amstradcpc)
  for _, class in ipairs(M.unlisted.amstradcpc) do walk({ { class = class } }) end
  return out
end

return M
