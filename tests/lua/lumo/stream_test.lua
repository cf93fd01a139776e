-- Streams over loopback TCP connections (127.0.0.1 only; every wait is bounded by a time-out).
local t = require("testing")
local ffi = require("ffi")
local loop = require("lumo.loop")
local stream = require("lumo.stream")
require("lumo.interfaces.uv")
local C = ffi.C

-- Runs `body` (server, connect) as the main coroutine of a loop and cleans up the listening stream after it.
-- `connect` () yields until a client stream is connected and returns it with the accepted server-side stream.
local function withServer(body)
  local failure
  local l = loop.new(function(rec)
    local conn = ffi.gc(C.lumoArrayNew(4, ffi.sizeof("lumoUvConnection")), C.lumoArrayFree)
    local serveReq = ffi.gc(C.lumoUvCreateReq(rec.loop.handle), C.lumoUvReqFree)
    local server = C.lumoUvTcpServe(serveReq, conn, "127.0.0.1", 0)
    t.ok(server ~= nil, "listening")
    local port = C.lumoUvStreamPort(server)
    local accepted = {}
    local function connect(timeout)
      C.lumoUvTcpConnect(rec.state, "127.0.0.1", port)
      rec.timeout = loop.current():delay(2)
      coroutine.yield()
      t.eq(rec.state.result, 0, "connected")
      -- the stream is taken from the record, which would otherwise close it again when it is released
      local handle = rec.state.payload
      rec.state.payload = nil
      local client = stream.new(handle, timeout)
      local deadline = loop.time() + 2
      while C.lumoArrayCount(conn) <= #accepted and loop.time() < deadline do loop.yield() end
      local c = ffi.cast("lumoUvConnection*", C.lumoArrayItem(conn, #accepted))
      local peer = stream.new(c.handle, timeout)
      accepted[#accepted + 1] = peer
      return client, peer
    end
    local ok, err = pcall(body, connect)
    if not ok then failure = err end
    for _, s in ipairs(accepted) do s:close() end
    C.lumoUvStreamClose(server)
  end)
  l:run()
  -- let libuv finish closing what was closed
  for _ = 1, 20 do C.lumoUvLoopStep(l.handle) end
  if failure then error(failure, 0) end
end

t.case("the default stream time-out is 2 seconds", function()
  t.eq(stream.new(nil).timeout, 2)
  t.eq(stream.new(nil, 0.5).timeout, 0.5)
end)

t.case("bytes written on one side are read on the other", function()
  withServer(function(connect)
    local client, peer = connect(2)
    t.eq({ peer:write("hello") }, { true })
    local d = assert(client:read())
    t.eq(tostring(d), "hello")
    t.eq(client:write(require("lumo.data").new("\0\1\2")), true)
    t.eq(tostring(peer:read()), "\0\1\2")
    client:close()
    local none, err = peer:read()
    t.eq(none, nil)
    t.eq(err, "end of file")
    t.eq(peer.closed, true, "the end of the stream closes it")
  end)
end)

t.case("a read from a silent peer times out, reports the error and closes the stream", function()
  withServer(function(connect)
    local client = connect(0.3)
    local t0 = loop.time()
    local d, err = client:read()
    local waited = loop.time() - t0
    t.eq(d, nil)
    t.eq(err, ffi.string(C.lumoUvError(-1)))
    t.ok(waited >= 0.3 and waited < 2, "waited " .. waited)
    t.eq(client.closed, true)
    t.eq({ client:read() }, { nil, "bad file descriptor" })
  end)
end)

t.case("a read with a callback runs in its own coroutine", function()
  withServer(function(connect)
    local client, peer = connect(1)
    local got
    client:read(function(d, err) got = { d and tostring(d), err } end)
    peer:write("later", function(err) t.eq(err, nil) end)
    local deadline = loop.time() + 2
    while not got and loop.time() < deadline do loop.yield() end
    t.eq(got, { "later" })
    client:close()
  end)
end)

t.case("a write that a silent peer never takes times out and closes the stream", function()
  withServer(function(connect)
    local client = connect(0.3)
    local big = require("lumo.data").new(32 * 1024 * 1024) -- far more than the socket buffers hold
    local ok, err = client:write(big)
    t.eq(ok, false)
    t.eq(err, ffi.string(C.lumoUvError(-1)))
    t.eq(client.closed, true)
    big = nil
    collectgarbage()
    collectgarbage()
  end)
end)
