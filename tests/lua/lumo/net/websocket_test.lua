-- Websockets (RFC 6455): keys, frames, and a client talking to the lumo.app server over 127.0.0.1.
local t = require("testing")
local fx = require("netfixtures")
local http = require("lumo.net.http")
local loop = require("lumo.loop")
local websocket = require("lumo.net.http.websocket")
local App = require("lumo.app")

t.case("the accept key of RFC 6455's example; client keys are 16 bytes of 1 to 255", function()
  t.eq(websocket.accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")
  local raw = tostring(require("lumo.data.base64").decode(websocket.newKey()))
  t.eq(#raw, 16)
  t.ok(not raw:find("\0", 1, true), "no zero byte")
  t.ok(websocket.newKey() ~= websocket.newKey(), "keys differ")
end)

t.case("frames: the length forms, masking by the client only, and malformed frames", function()
  local cases = { { 0, 0, 2 }, { 125, 125, 2 }, { 126, 126, 4 }, { 65535, 126, 4 }, { 65536, 127, 10 },
    { 70000, 127, 10 } }
  for _, c in ipairs(cases) do
    local payload = string.rep("x", c[1])
    local server = websocket.frame(websocket.OP.text, payload, false)
    t.eq({ server:byte(1), server:byte(2), #server }, { 0x81, c[2], c[3] + c[1] }, "length " .. c[1])
    local f, used = websocket.parse(server, false)
    t.eq({ f.fin, f.opcode, #f.payload, used }, { true, 1, c[1], #server })
    local client = websocket.frame(websocket.OP.text, payload, true)
    t.eq({ client:byte(2) - 0x80, #client }, { c[2], c[3] + 4 + c[1] }, "masked length " .. c[1])
    if c[1] > 0 then t.ok(client:sub(-c[1]) ~= payload, "the payload is masked") end
    f = websocket.parse(client, true)
    t.eq(f.payload, payload)
  end
  local big = websocket.frame(websocket.OP.binary, string.rep("y", 70000), false)
  t.eq({ big:byte(3, 10) }, { 0, 0, 0, 0, 0, 1, 0x11, 0x70 }, "70000 as 8 bytes, big-endian")
  t.eq(websocket.parse(big:sub(1, 9), false), nil, "more bytes needed")
  t.eq(websocket.parse(big:sub(1, 100), false), nil)
  local bad = {
    { "\xC1\x00", false, "reserved bits set" },
    { "\x83\x00", false, "unknown opcode 3" },
    { "\x81\x80\1\2\3\4", false, "masked frame from a server" },
    { "\x81\x00", true, "unmasked frame from a client" },
    { "\x09\x00", false, "fragmented or long control frame" },
    { "\x89\x7E\0\200" .. string.rep("p", 128), false, "fragmented or long control frame" },
    { "\x81\x7F\x80\0\0\0\0\0\0\0", false, "length with the top bit set" },
    { "\x81\x7F\0\0\0\1\0\0\0\0", false, "frame larger than" },
  }
  for _, b in ipairs(bad) do
    local f, why = websocket.parse(b[1], b[2])
    t.eq(f, false, b[3])
    t.ok(why:find(b[3], 1, true), why)
  end
end)

t.case("a client and the server exchange messages of every length form; pings get pongs", function()
  fx.run(function()
    local app = App.new()
    local serverSaw = {}
    app:websocket("/echo", function(ws, message)
      if message then
        serverSaw[#serverSaw + 1] = #message
        ws:send(message)
      end
    end)
    app:get("/plain", function(req, res) res:write("no upgrade here") end)
    local l = assert(app:listen(0))
    local base = "ws://127.0.0.1:" .. l.port

    t.eq(http.websocket(base .. "/plain", function() end), nil, "no 101, no connection")

    local got, ended = {}, false
    local ws = assert(http.websocket(base .. "/echo", function(ws, message)
      if message then got[#got + 1] = message else ended = true end
    end))
    local pongs = {}
    ws.onPong = function(_, payload) pongs[#pongs + 1] = payload end
    local sizes = { 0, 125, 126, 65535, 65536, 70000 }
    for _, n in ipairs(sizes) do
      t.ok(ws:send(string.rep(string.char(65 + n % 26), n)))
    end
    ws:ping("are you there")
    local deadline = loop.time() + 10
    while (#got < #sizes or #pongs < 1) and loop.time() < deadline do loop.sleep(0.01) end
    t.eq(serverSaw, sizes)
    for i, n in ipairs(sizes) do t.eq(got[i], string.rep(string.char(65 + n % 26), n), "echo of " .. n) end
    t.eq(pongs, { "are you there" })
    ws:close()
    deadline = loop.time() + 5
    while not ended and loop.time() < deadline do loop.sleep(0.01) end
    t.ok(ended, "the reader saw the end")
    l:close()
  end)
end)

-- A stream that hands out `pieces` one read at a time and then ends; writes are kept.
local function fakeStream(pieces)
  local s = { written = {}, closed = false, reads = 0 }
  function s:read()
    self.reads = self.reads + 1
    local p = pieces[self.reads]
    if p then return p end
    return nil, "end of file"
  end
  function s:write(d)
    self.written[#self.written + 1] = tostring(d)
    return true
  end
  function s:close() self.closed = true end
  return s
end

-- A frame without the final bit unless `fin`.
local function fragment(op, payload, fin, masked)
  local f = websocket.frame(op, payload, masked)
  return fin and f or string.char(f:byte(1) - 0x80) .. f:sub(2)
end

-- The messages a connection delivers from `bytes` cut into reads of `size`; and the connection.
local function receive(bytes, size, client)
  local pieces = {}
  for i = 1, #bytes, size do pieces[#pieces + 1] = bytes:sub(i, i + size - 1) end
  local got = {}
  local ws = websocket.new(fakeStream(pieces), client, function(_, message) got[#got + 1] = message end)
  ws:run()
  return got, ws
end

t.case("receiving: messages cut into reads of any size, fragments around control frames, masked or not", function()
  local OP = websocket.OP
  local big = string.rep("0123456789abcdef", 4096)
  for _, client in ipairs({ true, false }) do
    local masked = not client
    local tiny = {}
    for i = 1, 3000 do tiny[i] = fragment(i == 1 and OP.text or OP.continuation, string.char(65 + i % 26), i == 3000, masked) end
    local bytes = fragment(OP.text, "hello ", false, masked) .. fragment(OP.ping, "p", true, masked)
      .. fragment(OP.continuation, big, false, masked) .. fragment(OP.continuation, " end", true, masked)
      .. fragment(OP.binary, string.rep("z", 70000), true, masked) .. table.concat(tiny)
    local tinyText = {}
    for i = 1, 3000 do tinyText[i] = string.char(65 + i % 26) end
    for _, size in ipairs({ 1, 5, 4096, 65536, #bytes }) do
      local got, ws = receive(bytes, size, client)
      local what = (client and "client" or "server") .. ", reads of " .. size
      t.eq(#got, 3, what)
      t.ok(got[1] == "hello " .. big .. " end", what)
      t.ok(got[2] == string.rep("z", 70000), what)
      t.eq(got[3], table.concat(tinyText), what)
      t.eq(got[4], nil, what)
      t.eq({ ws.failure, ws.endReason, ws.held }, { nil, "end of file", 0 }, what)
      t.eq(#ws.stream.written, 1, "one pong")
    end
  end
  -- A large frame from a client, in reads as the socket gives them.
  local payload = string.rep("The quick brown fox. ", 800000)
  local got = receive(websocket.frame(OP.binary, payload, true), 65536, false)
  t.eq(#got, 1)
  t.ok(got[1] == payload, "16 MB unmasked intact")
end)

t.case("receiving: limits apply from a frame's header, before its payload is waited for", function()
  local OP = websocket.OP
  local saved = { websocket.maxMessage, websocket.maxFragments }
  local many = {}
  for i = 1, 11 do many[i] = fragment(i == 1 and OP.text or OP.continuation, "x", false, false) end
  local cases = {
    -- The 11th fragment is refused (its payload not needed); ten make a message.
    { table.concat(many, "", 1, 9) .. fragment(OP.continuation, "x", true, false), nil, "xxxxxxxxxx" },
    { table.concat(many), "message in more than 10 fragments" },
    -- 60 bytes held and a header announcing 50 more: refused though the 50 never come.
    { fragment(OP.text, string.rep("a", 60), false, false) .. fragment(OP.continuation, string.rep("b", 50), true,
      false):sub(1, 2), "message larger than 100 bytes" },
    { fragment(OP.text, string.rep("a", 100), true, false), nil, string.rep("a", 100) },
    { fragment(OP.text, string.rep("a", 101), true, false):sub(1, 2), "frame larger than 100 bytes" },
    { fragment(OP.continuation, "x", true, false), "continuation without a message" },
    { fragment(OP.text, "x", false, false) .. fragment(OP.text, "y", true, false), "new message inside a fragmented one" },
  }
  websocket.maxMessage, websocket.maxFragments = 100, 10
  local ok, err = pcall(function()
    for i, c in ipairs(cases) do
      local got, ws = receive(c[1], 3, true)
      t.eq(ws.failure, c[2], "case " .. i)
      t.eq(got[1], c[3], "case " .. i)
      if c[2] then t.ok(ws.stream.closed, "case " .. i .. ": the connection is closed") end
    end
  end)
  websocket.maxMessage, websocket.maxFragments = saved[1], saved[2]
  if not ok then error(err, 0) end
end)
