-- Every add-on class of the catalogues named by a machine file of every model of the machine catalogue, the file
-- loaded as the library loads it (Machine.load, then the machine's `load` under its window's controller) and the
-- machine then run in the audio loop as its window runs it. The add-on joins the models whose catalogue offers it
-- and runs with them; on every other model it is left out before it is made and the machine loads without it,
-- saying why. The sanitizer build watches every pair (a board of one family hooked into a record of another
-- writes through whatever lies there). The Multifaces run over their stand-in firmware in a vault of their own.
local t = require("testing")
local ffi = require("ffi")
local zxt = require("zxspectrum")
local Machine = require("kvo.machine")
local classes = require("kvo.classes")
local settings = require("kvo.settings")
local architectures = require("kvo.architectures")   -- (the classes the program registers at start-up)
local addons = require("kvo.machine.addons")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
local C = ffi.C

local FIRMWARE = { ["multiface one"] = "mf1", ["multiface 128"] = "mf128", ["multiface 3"] = "mf3" }
local LEFT_OUT = "Devices left out of the machine file"

C.setenv("KVO_AUDIO_DRIVER", "null", 1)

-- A machine file of `model` with the device records `devices`, as a machine with an add-on is written before it
-- first runs (or the file at `path` as it is, when `model` is nil); loaded as the library loads it, under a
-- controller that keeps every message whole.
local function open(path, model, devices)
  if model then
    assert(settings.write(path, { class = model, status = 0, title = "Board", devices = devices }))
  end
  local m, err = Machine.load(path)
  if not m then error(path .. ": " .. tostring(err), 0) end
  local shown = {}
  local ctl = { volume = 0.8 }
  function ctl:message(o) shown[#shown + 1] = o end
  m.controller = ctl
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  ctl.handle = handle
  local rig = { machine = m, handle = handle, shown = shown }
  function rig:close()
    if not audio then return end
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
    audio = nil
  end
  t.cleanup(function() rig:close() end)
  m:load()
  return rig
end

-- Runs the audio loop as the audio device does until n more frames have ended: whether they did.
local frames = require("audioloop").frames

-- The model's name in the messages.
local function modelName(m) return tostring(m.name or m._name) end

local function offered(m, device)
  local tree = m:devicesAvailable()
  local found = false
  local function walk(list)
    for _, e in ipairs(list or {}) do
      found = found or e.class == device
      walk(e.childs)
    end
  end
  walk(tree)
  for _, c in ipairs(m:unlistedDevices()) do found = found or c == device end
  return found
end

-- Every model of the catalogue this build has.
local MODELS = {}
architectures.walk(function(e)
  if e.class and not e.childs then MODELS[#MODELS + 1] = e.class end
end)
local DEVICES = addons.classes()

for _, model in ipairs(MODELS) do
  t.case(model .. ": each add-on from a machine file joins and runs, or is left out with the reason", function()
    -- (without the assembler the Multifaces have no firmware: offered, they are left out for want of it)
    pcall(zxt.useVault, FIRMWARE)
    local dir = t.tmpdir()
    t.cleanup(function() t.removeTree(dir) end)
    -- (a model whose firmware this build lacks and the vault does not hold is not made at all)
    local made, bare = pcall(open, dir .. "/m.kvo", model, {})
    if not made then t.skip(tostring(bare)) end
    bare:close()
    for _, device in ipairs(DEVICES) do
      local what = model .. " + " .. device
      local rig = open(dir .. "/m.kvo", model, { { class = device } })
      local m = rig.machine
      local cls = classes.get("device", device)
      if offered(m, device) and cls:romAvailable() then
        t.eq(#m.devices, 1, what .. ": joined")
        t.eq(m.devices[1]._className, device, what)
      elseif offered(m, device) then
        -- (a board whose firmware this build does not carry: the ROMBA, the Multifaces without the stand-ins)
        t.eq(#m.devices, 0, what .. ": left out")
        t.eq(rig.shown[1] and rig.shown[1].text, cls:firmwareMessage(), what .. ": the firmware missing")
      else
        t.eq(#m.devices, 0, what .. ": left out")
        local msg
        for _, o in ipairs(rig.shown) do
          if o.text == LEFT_OUT then msg = o end
        end
        local reason = string.format("Device %s not available on %s", cls.instances.name, modelName(m))
        t.ok(msg and msg.subtext:find(reason, 1, true), what .. ": the reason shown: " .. tostring(msg and msg.subtext))
      end
      if m:romAvailable() == "ok" then m:loadRoms() end
      m:reset(true)
      t.ok(frames(rig, 3), what .. ": the machine runs")
      -- it saves what it holds: the device's record, or none
      t.eq(#m:saveMachine().devices, #m.devices, what .. ": saved")
      rig:close()
    end
  end)
end

-- Device records carrying keys the program sets itself (the class record, the native state and the fields the
-- device fills in as it runs): read from a file they are data, and every one is left where it was read. Each
-- machine loads with its device made from the record's own keys, runs, saves, and comes back from what it saved.
local SPEC, CPC = "kvo.machine.zxspectrum.", "kvo.machine.amstradcpc."
local MOUSE, DIVMMC = SPEC .. "devices.input.kempstonMouse", SPEC .. "devices.storage.divmmc"
local XMEM, DAN = CPC .. "devices.mem.xmem", CPC .. "devices.cartridge.cpcdandanator"
local Data = require("lumo.data")
local tiny = Data.new("\1\2\3\4")
local INTERNAL = {
  { "a class name as _class", SPEC .. "spectrum48k", { class = MOUSE, _class = MOUSE } },
  { "a table as _class and a _className", SPEC .. "spectrum48k",
    { class = MOUSE, _class = { name = MOUSE, instances = {} }, _className = "kvo.machine" } },
  { "a stored image of four bytes", CPC .. "cpc6128", { class = XMEM, stored = { flash = tiny, control = 1 } } },
  { "a native record and a stored snapshot in the options", CPC .. "cpc6128",
    { class = DAN, options = { handle = 0, stored = { flash = tiny, snapshot = { control = 1 } } } } },
  { "the name, slot, machine and panel", SPEC .. "spectrum48k",
    { class = DIVMMC, name = "Not a DivMMC", slot = "mouse", machine = { handle = 0 }, panel = { draw = 1 },
      mounted = true } },
}

t.case("keys the program sets itself are not taken from a machine file's device record", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  for i, c in ipairs(INTERNAL) do
    local what, class = c[1], c[3].class
    local path = string.format("%s/%d.kvo", dir, i)
    local rig = open(path, c[2], { c[3] })
    local m = rig.machine
    local d = m.devices[1]
    t.eq({ #m.devices, type(d.configure), d._className }, { 1, "function", class }, what .. ": the device made")
    t.eq(d.name, classes.get("device", class).instances.name, what .. ": its own name")
    t.eq(rawget(d, "stored"), nil, what .. ": nothing stored to apply")
    if m:romAvailable() == "ok" then m:loadRoms() end
    m:reset(true)
    t.ok(frames(rig, 3), what .. ": the machine runs")
    t.eq(m:save(), true, what .. ": saved")
    rig:close()
    -- the file as saved: the device's own record, none of the keys it was read with
    local saved = settings.read(path).devices
    t.eq(#saved, 1, what)
    for _, k in ipairs({ "_class", "_className", "stored", "handle", "name", "slot", "machine", "panel", "mounted",
      "options" }) do
      t.eq(saved[1][k], nil, what .. ": " .. k .. " saved")
    end
    -- and it comes back from it
    rig = open(path)
    t.eq({ #rig.machine.devices, rig.machine.devices[1]._className }, { 1, class }, what .. ": after a restart")
    t.ok(frames(rig, 3), what .. ": runs after a restart")
    rig:close()
  end
end)

-- A script that adds a board of another family to a machine (the shell's `exec`, a test) gets the reason: the
-- board's native side refuses the machine's record, the board is taken out again and the machine runs on as it was.
t.case("a board of another family added by a script is refused; the machine runs on without it", function()
  pcall(zxt.useVault, FIRMWARE)   -- (a Multiface without its firmware is not made at all)
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  -- model, the families whose boards it refuses (the ZX-Uno's record begins as a Spectrum's, yet it takes none)
  local BOTH = { "zxspectrum", "amstradcpc" }
  local cases = {
    { SPEC .. "spectrum48k", { "amstradcpc" } }, { SPEC .. "plus3", { "amstradcpc" } },
    { CPC .. "cpc6128", { "zxspectrum" } }, { CPC .. "cpc6128plus", { "zxspectrum" } },
    { "kvo.machine.sega.smspal", BOTH }, { "kvo.machine.msx.hx10", BOTH },
    { "kvo.machine.colecovision.colecovisionntsc", BOTH }, { SPEC .. "zxuno", BOTH },
  }
  for _, c in ipairs(cases) do
    local model = c[1]
    if classes.found(model) then
      local rig = open(dir .. "/m.kvo", model, {})
      local m = rig.machine
      if m:romAvailable() == "ok" then m:loadRoms() end
      m:reset(true)
      for _, family in ipairs(c[2]) do
        for _, device in ipairs(DEVICES) do
          local cls = classes.get("device", device)
          if device:find("kvo.machine." .. family .. ".", 1, true) == 1 and cls:romAvailable() then
            local what = model .. " + " .. device
            local d = cls.new { controller = m.controller }
            local reason = string.format("Device %s not available on %s", d.name, modelName(m))
            t.raises(function() m:addDevice(d) end, reason)
            t.eq(#m.devices, 0, what .. ": taken out again")
            t.ok(frames(rig, 2), what .. ": the machine runs on")
          end
        end
      end
      rig:close()
    end
  end
end)
