-- What the Spectrum's AY sound cards share (kvo.machine.zxspectrum.devices.audio.magicay and .turbosound): the
-- native record hooked into the machine at every initialize, its chips on mixer channels of their own (added at
-- every initialize, after the machine's), and the audio panel's view of the beeper and the card's chips.
--
-- A derived class sets `_prefix` (the native functions' prefix), `_chips` ({field, title} per chip) and
-- `_pans` (the three channels' pans of each chip).
local ffi = require("ffi")
local Device = require("kvo.device")
local classes = require("kvo.classes")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.zxspectrum.devices.audio.aycards")
local C = ffi.C

local ipairs, pairs, type = ipairs, pairs, type

local AyCard = Device:derive("kvo.machine.zxspectrum.devices.audio.aycard")
local I = AyCard.instances

I.slot = "audio0"
I._pans = { 0, nil, 1 }
I._volume = 0.33

function I:init(options)
  Device.instances.init(self, options)
  local p = self._prefix
  local h = C[p .. "Create"]()
  if h == nil then error(self.name .. ": out of memory", 0) end
  self.handle = ffi.gc(h, C[p .. "Free"])
  return self
end

function I:configure(machine)
  self.machine = machine
  self:attached(withLock(machine.controller, C[self._prefix .. "Attach"], self.handle, machine.handle), machine)
end

-- The beeper as the machine sets it, then one strip group per chip.
function I:audioDescription(machine, firsts)
  local h = machine.mixer.handle
  local d = { dmaChannels = { { title = "Beeper", channel = 0, volume = h.inputVol[0], max = 0.66 } }, ays = {} }
  for i, chip in ipairs(self._chips) do d.ays[i] = { title = chip[2], channel = firsts[i] } end
  return d
end

function I:configureAudio(machine)
  local mx = machine.mixer
  local h = mx.handle
  local firsts = {}
  -- (adding channels sets every input afresh: the machine's own, the beeper's among them, get back the levels and
  -- pans the machine gave them)
  local kept = {}
  for c = 0, h.channels - 1 do kept[c] = { h.inputVol[c], h.inputPan[c] } end
  local base = mx:addChannels(3 * #self._chips)
  for c, k in pairs(kept) do h.inputVol[c], h.inputPan[c] = k[1], k[2] end
  for i, chip in ipairs(self._chips) do
    local first = base + 3 * (i - 1)
    firsts[i] = first
    self.handle[chip[1]].audio = h.input + first
    for c = 0, 2 do
      h.inputVol[first + c] = self._volume
      if self._pans[c + 1] then h.inputPan[first + c] = self._pans[c + 1] end
    end
  end
  self.channels = firsts
  if self._muteMachine and machine.muteAY then machine:muteAY() end
  self:configureAudioView(machine, self:audioDescription(machine, firsts))
end

-- The audio panel's view, made once when the machine is in an emulation window with the view toolkit up (its
-- strips then write their own settings over the defaults above); until then its description.
function I:configureAudioView(machine, desc)
  local v = self.audioViewV
  if type(v) == "table" and type(v.draw) == "function" then
    if v.apply then v:apply() end
    machine.audioMixer = v
    return
  end
  local View = package.loaded["brx.view"]
  if type(machine.controller) == "table" and type(View) == "table" and View.atlas
      and classes.found("kvo.view.audio.mixer") then
    local o = { machine = machine }
    for k, x in pairs(desc) do o[k] = x end
    self.audioViewV = require("kvo.view.audio.mixer").new(o)
    machine.audioMixer = self.audioViewV
  else
    machine.audioMixer = desc
  end
end

-- Empties the card's slot under the lock; the machine's next initialize drops its callbacks and channels.
function I:remove()
  local m = self.machine
  if not m then return end
  withLock(m.controller, function() C[self._prefix .. "Detach"](self.handle, m.handle) end)
  if m.audioMixer == self.audioViewV or (type(m.audioMixer) == "table" and m.audioMixer.ays and not m.audioMixer.draw) then
    m.audioMixer = nil
  end
  self.machine = nil
end

return AyCard
