-- Every add-on of every Spectrum and CPC model, as the devices panel attaches it: the catalogue the machine offers
-- (its classes registered as the panel registers them), each device made as the panel makes it and added to the
-- machine as the window's controller adds it, frames run in the audio loop, removed, frames run again; then every
-- device that the others allow at once, removed one by one with frames between. The sanitizer build watches the
-- loops write their sound sources into the mixer while channels come and go. On the Spectrum models a tone programmed on the AY ports
-- is heard where the user hears it: on the card's first chip while a Magic AY or TurboSound is in (the machine's own
-- AY muted), on the machine's own AY when there is no card. A model without built-in firmware runs its empty ROM
-- (the user could give it one in the devices panel); the Multifaces have their stand-in firmware in the vault.
local t = require("testing")
local zxt = require("zxspectrum")
local cpc = require("cpc")
local classes = require("kvo.classes")
require("kvo.architectures")   -- (the classes the program registers at start-up, add-ons included)
local zxModels = require("kvo.machine.zxspectrum.models")
local audioloop = require("audioloop")
require("kvo.interfaces.audio.mixer")

local FIRMWARE = { ["multiface one"] = "mf1", ["multiface 128"] = "mf128", ["multiface 3"] = "mf3" }

-- Runs the audio loop as the audio device does until n more frames have ended (tests/lua/audioloop.lua).
local function frames(rig, n, what) t.ok(audioloop.frames(rig, n), what .. ": the frames ran") end

-- The catalogue's devices in order (their classes registered at start-up, kvo.architectures).
local function offered(m)
  local tree = m:devicesAvailable()
  local list = {}
  local function walk(entries)
    for _, e in ipairs(entries or {}) do
      if e.childs then walk(e.childs) elseif classes.get("device", e.class) then list[#list + 1] = e end
    end
  end
  walk(tree)
  return list
end

-- The panel's "Add Device" of a catalogue entry: its class's check, then the device made and added (the window's
-- controller adds it between powering the machine off and on; here the machine is stopped).
local function add(m, entry)
  local cls = assert(classes.get("device", entry.class))
  local ok, why = cls:check(m)
  if not ok then return nil, why end
  local d = cls.new { controller = m.controller }
  m:addDevice(d)
  return d
end

-- The tone program (tests/lua/aytone.lua).
local programTone = require("aytone").program

-- The swing each channel had over the last audio buffer.
local function swing(m, k) return m.mixer.handle.o[k] end

-- The Spectrum's sound after the devices changed: the tone on the card's first channel, or on the machine's own
-- AY when no card is in (a 48K without card has no AY to hear).
local function checkTone(rig, what)
  local m = rig.machine
  local card
  for _, d in ipairs(m.devices or {}) do
    if d.channels then card = d end
  end
  local own = m._channels == 4
  if not card and not own then return end
  programTone(m)
  frames(rig, 3, what .. ", the tone")
  if card then
    t.ok(swing(m, card.channels[1]) > 0, what .. ": the card's first chip heard")
    if own then t.eq(swing(m, 1), 0, what .. ": the machine's own AY muted") end
  else
    t.ok(swing(m, 1) > 0, what .. ": the machine's own AY heard")
  end
end

local function sweep(rig, model, tone)
  local m = rig.machine
  local list = offered(m)
  if #list == 0 then return end   -- (the GX4000 offers none)
  frames(rig, 2, model)
  -- Each device alone.
  for _, e in ipairs(list) do
    local what = model .. " + " .. e.name
    -- the beeper (the Spectrum's input 0) keeps its level and pan (its knob stays on its track)
    local h = m.mixer.handle
    local beeper = { h.inputVol[0], h.inputPan[0] }
    local d, why = add(m, e)
    t.ok(d ~= nil, what .. ": " .. tostring(why))
    h = m.mixer.handle
    if tone then t.eq({ h.inputVol[0], h.inputPan[0] }, beeper, what .. ": the beeper's level and pan as they were") end
    frames(rig, 2, what)
    if tone then checkTone(rig, what) end
    m:removeDevice(d)
    frames(rig, 2, what .. " removed")
    if tone then checkTone(rig, what .. " removed") end
  end
  -- All the devices the others allow, then removed from the first.
  local all = {}
  for _, e in ipairs(list) do
    local d = add(m, e)
    if d then
      all[#all + 1] = d
      frames(rig, 1, model .. " with " .. #all .. " devices")
    end
  end
  if tone then checkTone(rig, model .. " with every device") end
  for _, d in ipairs(all) do
    m:removeDevice(d)
    frames(rig, 1, model .. " without " .. d.name)
    if tone then checkTone(rig, model .. " without " .. d.name) end
  end
  t.eq(#m.devices, 0, model .. ": every device removed")
end

for _, name in ipairs(zxModels) do
  local suffix = name:match("^kvo%.machine%.zxspectrum%.(.*)$")
  t.case("Spectrum " .. suffix .. ": every add-on attached, run, removed", function()
    zxt.useVault(FIRMWARE)
    local rig = zxt.rig(suffix)
    t.cleanup(function() rig:close() end)
    sweep(rig, suffix, true)
  end)
end

for _, suffix in ipairs(cpc.MODELS) do
  t.case("CPC " .. suffix .. ": every add-on attached, run, removed", function()
    local rig = cpc.rig(suffix)
    t.cleanup(function() rig:close() end)
    sweep(rig, suffix, false)
  end)
end
