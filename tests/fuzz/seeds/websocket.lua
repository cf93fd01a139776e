-- Seeds of the websocket target: streams of frames as the writer makes them (text, binary, ping, close; short,
-- 16-bit and 64-bit lengths), unmasked and masked; and messages in fragments with control frames between them.
-- Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local ws = require("lumo.net.http.websocket")
local function stream(masked)
  return ws.frame(1, "hello", masked) .. ws.frame(2, string.rep("b", 300), masked) .. ws.frame(9, "", masked)
    .. ws.frame(2, string.rep("c", 70000), masked) .. ws.frame(8, "\3\232", masked)
end
-- A frame without the final bit unless `fin`.
local function fragment(op, payload, fin, masked)
  local f = ws.frame(op, payload, masked)
  return fin and f or string.char(f:byte(1) - 0x80) .. f:sub(2)
end
local function fragments(masked)
  local out = { fragment(1, "frag", false, masked), fragment(9, "ping", true, masked) }
  for i = 1, 10 do out[#out + 1] = fragment(0, string.rep("m", i * 20), i == 10, masked) end
  out[#out + 1] = fragment(2, string.rep("n", 200), true, masked)
  return table.concat(out)
end
fuzz.writeSeeds(assert(arg[1], "usage: websocket.lua FOLDER"), { plain = stream(false), masked = stream(true),
  fragments = fragments(false), fragmentsMasked = fragments(true) })
