-- State files applied to an HX-10 holding an ASCII 16 cartridge: the snapshot (processor, video chip, AY, RAM,
-- the 8255, keyboard and joystick selections) and the cartridge entry (type, bank offsets), whose path is always
-- the rig's image. The first byte picks how the rest is stored: odd, compressed with zlib as the program writes
-- it; even, as it stands. A refused file leaves the machine as it was (its whole state as a state file would
-- hold it); an accepted one runs a frame.
local fuzz = require("fuzz")
local Data = require("lumo.data")
local lson = require("lumo.data.lson")
local rig = require("msxrig")

local m, image = rig.rig()
m:insertCart(image, 1)
local whole -- the machine's whole state (fuzz.fullState) while no state has been taken since

function fuzzRun(s)
  if #s < 1 then return end
  local body = s:sub(2)
  -- (the cartridge's path is the rig's image: a file name from the input would only be refused)
  local ok, st = pcall(lson.decode, body)
  if ok and type(st) == "table" and type(st.media) == "table" then
    for _, e in pairs(st.media) do
      if type(e) == "table" and e.path ~= nil then e.path = image end
    end
    local eok, text = pcall(lson.encode, st)
    if eok then body = text end
  end
  if s:byte(1) % 2 == 1 and #body > 0 then body = tostring(Data.new(body):z()) end
  local path = fuzz.tempFile(body, "state.kvostate")
  whole = whole or fuzz.fullState(m)
  local before = rig.fingerprint(m)
  if m:loadState(path) then
    whole = nil
    m:runFrames(1)
  else
    fuzz.check(fuzz.same(rig.fingerprint(m), before), "a refused state file changed the machine")
    fuzz.checkUnchanged(m, whole, "a refused state file")
  end
end
