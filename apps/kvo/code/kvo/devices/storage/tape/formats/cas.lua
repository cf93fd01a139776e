-- CAS images (MSX): blocks, each introduced by an 8-byte marker, played as the MSX cassette interface writes
-- them (1200 baud FSK: a 0 is one cycle of 2 x 729, a 1 two cycles of 2 x 364).
local F = require("kvo.devices.storage.tape.format")

local M = {}

M.MARKER = "\31\166\222\186\204\19\125\116"

function M.parse(s)
  if #s < 8 or s:sub(1, 8) ~= M.MARKER then error("CAS: not a CAS image (no block marker at the start)", 0) end
  local plan = F.plan("CAS")
  local p = 8
  while true do
    local q = s:find(M.MARKER, p + 1, true)
    local data = s:sub(p + 1, q and q - 1 or #s)
    if #data == 0 then
      if q then error(string.format("CAS: an empty block (offset %d)", p), 0) end
      break
    end
    local b = plan:block("MSX Block", 2)
    local seed = F.seed(data)
    plan:noise(b, F.SECOND, seed)
    plan:run(b, 364, #data == 16 and 63488 or 15872)
    plan:framed(b, data, { 729, 2 }, { 364, 8 }, { 729, 2 }, { 364, 4 }, false)
    plan:noise(b, F.SECOND, seed + 1)
    if not q then break end
    p = q - 1 + 8
  end
  plan:finish()
  return plan
end

return M
