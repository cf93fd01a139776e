-- Machine files are exchanged between users: their device lists join the machine as the devices panel would let
-- them, one board per slot. Each file is loaded as the library loads it (the machine's `load`).
local t = require("testing")
local zxt = require("zxspectrum")
local classes = require("kvo.classes")

local DIVMMC = "kvo.machine.zxspectrum.devices.storage.divmmc"
local MOUSE = "kvo.machine.zxspectrum.devices.input.kempstonMouse"
local MAGIC = "kvo.machine.zxspectrum.devices.audio.magicay"
local TURBO = "kvo.machine.zxspectrum.devices.audio.turbosound"
local XMEM = "kvo.machine.amstradcpc.devices.mem.xmem"
local DAN = "kvo.machine.amstradcpc.devices.cartridge.cpcdandanator"
local AMX = "kvo.machine.amstradcpc.devices.input.amxMouse"
local MULTI = "kvo.machine.amstradcpc.devices.input.multiplay"
for _, n in ipairs({ DIVMMC, MOUSE, MAGIC, TURBO, XMEM, DAN, AMX, MULTI }) do classes.register("device", n) end

-- A rig whose controller keeps every message whole.
local function rigOf(make)
  local rig = make()
  t.cleanup(function() rig:close() end)
  local shown = {}
  rig.controller.message = function(_, o) shown[#shown + 1] = o end
  return rig, shown
end

local function find(shown, text)
  for _, o in ipairs(shown) do
    if o.text == text then return o end
  end
end

-- Device lists with two boards for one slot: the first kept, the rest left out and named.
local PAIRS = {
  { family = "spectrum48k", a = DIVMMC, b = DIVMMC, says = "Device DIVMMC already connected" },
  { family = "spectrum48k", a = MAGIC, b = TURBO, says = "incompatible with" },
  { family = "spectrum48k", a = MOUSE, b = MOUSE, says = "already connected" },
  { family = "cpc6128", a = DAN, b = DAN, says = "already connected" },
  { family = "cpc6128", a = XMEM, b = XMEM, says = "already connected" },
  { family = "cpc6128", a = AMX, b = MULTI, says = "incompatible with" },
  { family = "cpc6128", a = AMX, b = AMX, says = "already connected" },
}

-- Each pair loaded from a file, then the machine run: one device, the message naming the one left out.
local function pairsOf(family, make)
  for _, p in ipairs(PAIRS) do
    if p.family == family then
      local rig, shown = rigOf(make)
      local m = rig.machine
      m.devices = { { class = p.a }, { class = p.b } }
      m:load()
      local what = p.a .. " + " .. p.b
      t.eq(#m.devices, 1, what)
      t.eq(m.devices[1]._className, p.a, what)
      local msg = find(shown, "Devices left out of the machine file")
      t.ok(msg and msg.subtext:find(p.says, 1, true), what .. ": " .. tostring(msg and msg.subtext))
      t.ok(msg.subtext:find(require(p.b).instances.name, 1, true), what .. ": names the second")
      m:reset(true)
      m:runFrames(5)
    end
  end
end

t.case("two boards for one slot in a Spectrum machine file: the first joins, the second is named as left out",
  function() pairsOf("spectrum48k", function() return zxt.rig("spectrum48k") end) end)

t.case("two boards for one slot in a CPC machine file: the first joins, the second is named as left out",
  function() pairsOf("cpc6128", function() return require("cpc").rig("cpc6128") end) end)
