-- TAP images: blocks of a little-endian u16 length and that many bytes (flag, data, checksum), played with the
-- standard Spectrum timing.
local F = require("kvo.devices.storage.tape.format")

local byte, format = string.byte, string.format

local M = {}

-- The native runs of one TAP block: a pause, pilot, syncs, data, the 945 tail and another pause. Without a
-- name the block joins the latest entry.
function M.addBlock(plan, data, name, raw)
  local b = plan:block(name, 2, raw)
  local seed = F.seed(data)
  plan:noise(b, F.SECOND, seed)
  plan:standard(b, data, F.TAIL)
  plan:noise(b, F.SECOND, seed + 1)
  return b
end

-- Parses a TAP image (a string) into a plan. Reading ends at a block of length 0 (zero padding after the last
-- block) and at a block that runs past the end of the file (a cut file): what follows is left out and kept in
-- `plan.leftOut` ({offset, why}). An empty file is an empty tape; a file of bytes without one whole block is
-- refused.
function M.parse(s)
  local plan = F.plan("TAP", "tapBlocks")
  local p, joinNext, count, stop = 0, nil, 0, nil
  while p < #s do
    if p + 2 > #s then
      stop = "a block length runs past the end of the file"
      break
    end
    local n = byte(s, p + 1) + byte(s, p + 2) * 256
    if n == 0 then
      stop = "a block of length 0"
      break
    end
    if p + 2 + n > #s then
      stop = format("a block of %d bytes runs past the end of the file", n)
      break
    end
    local data = s:sub(p + 3, p + 2 + n)
    local raw = s:sub(p + 1, p + 2 + n)
    if joinNext then
      M.addBlock(plan, data)
      joinNext.raw[#joinNext.raw + 1] = raw
      joinNext = nil
    else
      local kind = byte(data, 2)
      local name = n == 19 and kind and kind <= 3 and F.headerName(data, true)
      if name then
        joinNext = M.addBlock(plan, data, name, { raw })
      else
        M.addBlock(plan, data, format("Tap block (lenght: %d bytes)", n), { raw })
      end
    end
    count = count + 1
    p = p + 2 + n
  end
  if stop and count == 0 then error(format("TAP: no whole block: %s (offset %d)", stop, p), 0) end
  if stop then plan.leftOut = { offset = p, why = stop } end
  plan:finish()
  return plan
end

function M.rawBlock(data) return F.le16(#data) .. data end

return M
