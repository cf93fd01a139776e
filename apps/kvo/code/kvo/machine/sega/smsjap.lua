-- The Japanese Master System: NTSC with the FM unit (a YM2413 on mixer input 4, four times louder than a PSG
-- channel). Its states carry the FM chip and the FM audio control.
local ffi = require("ffi")
local Sms = require("kvo.machine.sega.smsntsc")
local Ym = require("kvo.devices.audio.yamaha.ym2413")
local check = require("kvo.devices.snapshot")

local SmsJap = Sms:derive("kvo.machine.sega.smsjap")
local I = SmsJap.instances

I.description = "SEGA MASTER SYSTEM + FM"
I.command = "smsjap"
I.flag = "jp"
I._name = "Sega Master System + FM"
I._prefix = "kvoSMSJAP"
I._channels = 5
I._defaultOptions = { sx = 3, sy = 2, w = 282, h = 240, audioFrec = 223721, audioWant = 1000 }

-- (no BIOS to load either: the FM model's configure is the plain one)
function I:configure() ffi.C.kvoSMSJAPConfigure(self.handle, self.mixer.handle) end

SmsJap.MIXER = { psgs = Sms.MIXER.psgs, dmaChannels = { { title = "YM-2413", channel = 4, max = 4 } } }

function I:configureAudio()
  self.mixer.handle.inputVol[4] = 4
  Sms.instances.configureAudio(self)
end

function I:mixerView() return SmsJap.MIXER end

function I:saveExtra(s)
  local h = self.handle
  s.ym = Ym.new():saveSnapshot(h.ym)
  s.audiocfg, s.ymc = h.audiocfg, h.ymc
end

function I:checkExtra(s)
  Ym.new():checkSnapshot(s.ym)
  if s.audiocfg ~= nil and not check.whole(s.audiocfg, 0, 0xFF) then error("bad audiocfg", 0) end
  if s.ymc ~= nil and not check.whole(s.ymc, 0, 8) then error("bad ymc", 0) end
end

function I:loadExtra(s)
  local h = self.handle
  Ym.new():loadSnapshot(h.ym, s.ym)
  if s.audiocfg then h.audiocfg = s.audiocfg end
  if s.ymc then h.ymc = s.ymc end
end

return SmsJap
