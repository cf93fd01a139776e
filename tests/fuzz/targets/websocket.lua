-- Websocket frames: a byte stream parsed frame by frame, as a client (unmasked) and as a server (masked); and
-- the same stream received by a connection (small message and fragment limits) at one end, whole and cut into
-- reads of 1 to 8 bytes, which must deliver the same messages, answers and ending.
local fuzz = require("fuzz")
local websocket = require("lumo.net.http.websocket")

local function frames(s, masked)
  local pos = 1
  while pos <= #s do
    local f, used = websocket.parse(s:sub(pos), masked)
    if not f then return end
    fuzz.check(used >= 2, "a websocket frame took fewer than 2 bytes")
    pos = pos + used
  end
end

-- What a connection makes of `s` in reads of `size` bytes.
local function receive(s, size, client)
  local reads, written, closed = 0, 0, false
  local stream = {
    read = function()
      reads = reads + 1
      local piece = s:sub((reads - 1) * size + 1, reads * size)
      if piece == "" then return nil, "end of file" end
      return piece
    end,
    write = function() written = written + 1 return true end,
    close = function() closed = true end,
  }
  local got = {}
  local ws = websocket.new(stream, client, function(_, message) got[#got + 1] = message or false end)
  ws:run()
  fuzz.check(got[#got] == false, "the end of a connection was not reported")
  for i = 1, #got - 1 do
    fuzz.check(type(got[i]) == "string" and #got[i] <= websocket.maxMessage, "a message over the limit")
  end
  fuzz.check(ws.held >= 0 and ws.held <= #s, "held bytes out of range")
  return { got = got, failure = ws.failure or false, written = written, closed = closed }
end

function fuzzRun(s)
  frames(s, false)
  frames(s, true)
  if #s == 0 then return end
  local limits = { websocket.maxMessage, websocket.maxFragments }
  websocket.maxMessage, websocket.maxFragments = 600, 12
  local ok, err = pcall(function()
    -- The first byte chooses the end and the size of the reads.
    local client, size = s:byte(1) >= 128, s:byte(1) % 8 + 1
    -- The run on the whole stream gives the coverage; the one in small reads (many more steps) only the check.
    local whole = receive(s, #s, client)
    fuzz.check(fuzz.same(whole, fuzz.uncounted(receive, s, size, client)),
      "a connection's messages depend on how the bytes were cut into reads")
  end)
  websocket.maxMessage, websocket.maxFragments = limits[1], limits[2]
  if not ok then error(err, 0) end
end
