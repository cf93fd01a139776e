-- HTTP/1.1 client and server for coroutines of a lumo.loop, over TCP or TLS.
--
--   local res, err = http.request("https://example.org/api/version.lson")   -- response, or nil and a message
--   http.requestAsync(address, headers, function(res, err) ... end)
--   local ws = http.websocket("ws://127.0.0.1:8080/chat", function(ws, message) ... end)
--   local listener = http.server(8080, function(req, res, listener) res:write("hello") end)
--   local listener = http.server(8080, cb, cert, key, "127.0.0.1", { requestTimeout = 5, hosts = { "box.lan" } })
--   listener:close()
--
-- A request opens one connection with "Connection: close", sends one request, reads the response until it is
-- complete or the stream ends and closes the connection. A server that sends no status line gives nil and a
-- message, never a response; a response whose status line arrived is returned as far as it was received.
local ffi = require("ffi")
require("lumo.interfaces.http")
require("lumo.interfaces.tls")
local loop = require("lumo.loop")
local stream = require("lumo.stream")
local url = require("lumo.net.url")
local dns = require("lumo.net.dns")
local tcp = require("lumo.net.tcp")
local tlsStream = require("lumo.net.tls.stream")
local await = require("lumo.net.await")
local parser = require("lumo.net.http.parser")
local request = require("lumo.net.http.request")
local response = require("lumo.net.http.response")
local websocket = require("lumo.net.http.websocket")
local C = ffi.C

local http = {}

-- Seconds each read of a response may wait.
http.timeout = 2

local function isHttps(u)
  local s = (u.scheme or "http"):lower()
  return s == "https" or s == "wss"
end

-- A connection to the address's host: a stream, or nil and "ERROR CONNECTING" (and the reason).
local function open(u, timeout)
  local list = dns.lookup(u.host)
  if #list == 0 then return nil, "ERROR CONNECTING", "the host " .. u.host .. " has no IPv4 address" end
  local secure = isHttps(u)
  local port = tonumber(u.port) or (secure and 443 or 80)
  local raw, err = tcp.connect(list[1], port, nil, timeout)
  if not raw then return nil, "ERROR CONNECTING", err end
  if not secure then return raw end
  local s, why = tlsStream.client(raw, u.host)
  if not s then return nil, "ERROR CONNECTING", why end
  return s
end

local function checkHeaders(headers)
  if headers ~= nil and type(headers) ~= "table" then error("Invalid headers", 3) end
end

-- Reads and parses a response on `s`. Returns the parse, or nil and a message.
local function receive(s, m)
  while not m.complete and not m.upgraded do
    local d = s:read()
    if not d then
      -- The end of the stream ends a body without a length; a shorter body than announced is kept as it came.
      m:feed(nil)
      break
    end
    local ok, err = m:feed(d)
    if not ok then return nil, "invalid response: " .. err end
  end
  if m.obj.code == nil then return nil, "no response from the server" end
  return m
end

local function requestNow(address, headers, method, body)
  checkHeaders(headers)
  -- No address stands for the root path of the local host over plain HTTP.
  local u = address == nil and url.new("http://127.0.0.1/") or address
  if type(u) == "string" then u = url.new(u) end
  if type(u) ~= "table" or not u.host then return nil, "ERROR CONNECTING", "invalid address" end
  local req = request.new(u, method)
  for k, v in pairs(headers or {}) do req.headers[k] = v end
  req.headers.Connection = "close"
  if body then req:write(body) end
  local s, err, why = open(u, http.timeout)
  if not s then return nil, err, why end
  local ok, werr = s:write(req:text())
  if not ok then
    s:close()
    return nil, "ERROR CONNECTING", werr
  end
  local m, perr = receive(s, parser.new(1, response.incoming()))
  s:close()
  if not m then return nil, perr end
  return m.obj
end

-- The response, or nil and a message ("ERROR CONNECTING" when no connection could be made).
function http.request(address, headers, method, body)
  return requestNow(address, headers, method, body)
end

function http.requestAsync(address, headers, cb, method, body)
  checkHeaders(headers)
  await.async("lumo.net.http", cb, requestNow, address, headers, method, body)
end

-- A websocket connection whose messages go to cb(ws, message) (cb(ws, nil) when it ends), or nothing when the
-- server does not switch protocols.
function http.websocket(address, cb, headers)
  checkHeaders(headers)
  local u = type(address) == "string" and url.new(address) or address
  if type(u) ~= "table" or not u.host then return nil end
  local req = request.new(u)
  for k, v in pairs(headers or {}) do req.headers[k] = v end
  local key = websocket.newKey()
  req.headers.Upgrade = "websocket"
  req.headers.Connection = "upgrade"
  req.headers["Sec-WebSocket-Version"] = "13"
  req.headers["Sec-WebSocket-Key"] = key
  local s = open(u, http.timeout)
  if not s then return nil end
  if not s:write(req:text()) then
    s:close()
    return nil
  end
  local m = receive(s, parser.new(1, response.incoming()))
  local res = m and m.obj
  if not res or res.code ~= 101 or res:header("Sec-WebSocket-Accept") ~= websocket.accept(key) then
    s:close()
    return nil
  end
  s.timeout = 0 -- an open websocket may be silent for any time
  if s.raw then s.raw.timeout = 0 end
  local ws = websocket.new(s, true, cb, m.rest)
  ws.response = res
  loop.current():add(function() ws:run() end)
  return ws
end

---------------------------------------------------------------------------------------------------------------
-- Server

-- A server's options (the `options` of http.server override them one by one):
--   requestTimeout  seconds from a connection's accept to its whole request (TLS handshake, headers and body);
--                   a connection still sending then is closed
--   maxConnections  connections served at once, websockets included; one more is closed as soon as it is accepted
--   hosts           names accepted in a request's "Host" besides the bound address ("localhost" too when bound to
--                   a loopback address or to all, any address when bound to all); true accepts any
--   origins         origins ("scheme://host:port") accepted in an "Origin" header besides the server's own;
--                   true accepts any
-- A request naming another host (a name made to point at this address) or coming from another origin (a page of
-- another site) is answered 403 "Forbidden".
http.serverDefaults = { requestTimeout = 10, maxConnections = 64, hosts = {}, origins = {} }

local listener = require("lumo.class").new("lumo.net.http.listener")
local L = listener.instances

function L:close()
  if self.closed then return end
  self.closed = true
  C.lumoUvStreamClose(self.handle)
  if self.rec then loop.unblock(self.rec) end
end

local function isLoopback(address) return address:match("^127%.%d+%.%d+%.%d+$") ~= nil end

local function isAddress(name) return name:match("^%d+%.%d+%.%d+%.%d+$") ~= nil end

-- Whether a host name (lower case, without a port) is served here.
function L:servesHost(name)
  if self.hosts == true then return true end
  name = name:gsub("%.$", "")
  local any = self.address == "0.0.0.0"
  if name == self.address or (any and isAddress(name)) then return true end
  if name == "localhost" and (any or isLoopback(self.address)) then return true end
  for _, h in ipairs(self.hosts) do
    if name == h:lower() then return true end
  end
  return false
end

-- Why a request may not be served, or nil: a "Host" that is not this server's, an "Origin" of another site.
function L:refusal(req)
  local host = req:header("Host")
  if host then
    host = host:lower()
    local name = host:match("^%[([^%]]*)%]") or host:match("^([^:]*)")
    if not self:servesHost(name) then return "the host " .. host .. " is not served here" end
  end
  local origin = req:header("Origin")
  if origin and self.origins ~= true then
    local o = origin:lower()
    for _, allowed in ipairs(self.origins) do
      if o == allowed:lower() then return nil end
    end
    local scheme, name, port = o:match("^(%a[%w+.-]*)://([^:/]+)(.*)$")
    local own = self.tls and "https" or "http"
    if port then port = port == "" and (own == "https" and 443 or 80) or tonumber(port:match("^:(%d+)$")) end
    if scheme ~= own or not self:servesHost(name) or port ~= self.port then
      return "requests from " .. origin .. " are not served here"
    end
  end
  return nil
end

local function answer(s, res)
  if not s:write(res:text()) then return false end
  for _, c in ipairs(res.chunks) do
    if not s:write(c) then return false end
  end
  return true
end

-- Reads one request on an accepted stream, runs the handler and answers. `conn.received` is set once the whole
-- request has arrived.
local function serveConnection(l, s, conn)
  local req = request.create()
  response.instances.init(req)
  local m = parser.new(0, req)
  while not m.complete and not m.upgraded do
    local d = s:read()
    local ok = m:feed(d)
    if not ok or not d then
      s:close()
      return
    end
  end
  conn.received = true
  loop.current():remove(conn.watch)
  req.method = req.method or "GET"
  req.path = m.url or "/"
  req.host = req:header("Host")
  req.url = url.new("http://" .. (req.host or "localhost") .. req.path)
  req.params = {}
  -- (two "Host" headers would leave the check below one of them to choose: such a request is malformed)
  local twoHosts = req.repeated and req.repeated.host
  local why = twoHosts and "more than one Host header" or l:refusal(req)
  if why then
    local res = twoHosts and response.new(400, "Bad Request") or response.new(403, "Forbidden")
    res.headers["Content-Type"] = "text/plain"
    res:write((twoHosts and "Bad Request: " or "Forbidden: ") .. why .. "\n")
    answer(s, res)
    s:close()
    return
  end
  local res = response.new()
  local ok, err = xpcall(function() return l.cb(req, res, l) end, debug.traceback)
  if not ok then
    res = response.new(500, "Internal Error")
    res.headers["Content-Type"] = "text/plain"
    res:write("Internal Error\n\n" .. tostring(err))
  end
  if not answer(s, res) then
    s:close()
    return
  end
  if res.upgrade and res.code == 101 then
    s.timeout = 0
    if s.raw then s.raw.timeout = 0 end
    res.upgrade(s, m.rest, req)
    return
  end
  s:close()
end

-- Serves one accepted connection within the request deadline.
local function serve(self, l, h)
  local raw = stream.new(h, http.timeout)
  local conn = { received = false }
  local deadline = l:time() + self.requestTimeout
  -- Closing the socket ends a handshake or a read that is waiting.
  conn.watch = l:add(function()
    loop.sleepTo(deadline)
    if not conn.received then raw:close() end
  end)
  local s = raw
  if self.tls then s = tlsStream.accept(raw, self.tls) end
  if s then serveConnection(self, s, conn) end
  l:remove(conn.watch)
end

-- Starts a listener on 127.0.0.1 (or `address`) at `port` (0: any free port, see `port`), plain TCP, or TLS
-- when `key` is given (`cert` and `key` as PEM texts). Each request is handed to cb(request, response,
-- listener); a failed accept calls cb(error text). `options` as in http.serverDefaults.
function http.server(port, cb, cert, key, address, options)
  local l = loop.current()
  if not l then error("lumo.net.http.server must be used inside a coroutine of a lumo.loop", 2) end
  local self = listener.new()
  self.cb = cb
  self.address = address or "127.0.0.1"
  for k, v in pairs(http.serverDefaults) do
    local o = options and options[k]
    if o == nil then o = v end
    self[k] = o
  end
  self.connections = 0
  if key then
    local ctx = C.lumoTlsServer(cert, key, #cert, #key)
    if ctx == nil then return nil, "invalid certificate or key" end
    self.tls = ffi.gc(ctx, C.lumoTlsDestroy)
  end
  -- Accepted connections, taken by the listener's coroutine and then dropped from the list.
  local conn = ffi.gc(C.lumoArrayNew(8, ffi.sizeof("lumoUvConnection")), C.lumoArrayFree)
  self.accepted = conn
  local ready = false
  self.rec = l:add(function(rec)
    local handle = C.lumoUvTcpServe(rec.state, conn, self.address, port or 8080)
    self.handle = handle
    ready = true
    if handle == nil then
      self.closed = true
      return
    end
    self.port = C.lumoUvStreamPort(handle)
    while not self.closed do
      for i = 0, C.lumoArrayCount(conn) - 1 do
        local c = ffi.cast("lumoUvConnection *", C.lumoArrayItem(conn, i))
        local h = c.handle
        if h == nil then
          pcall(cb, ffi.string(C.lumoUvError(c.result)))
        elseif self.connections >= self.maxConnections then
          C.lumoUvStreamClose(h)
        else
          self.connections = self.connections + 1
          l:add(function()
            local ok, err = xpcall(serve, debug.traceback, self, l, h)
            self.connections = self.connections - 1
            if not ok then error(err, 0) end
          end)
        end
      end
      C.lumoArrayClear(conn)
      rec.state.status = 0
      coroutine.yield()
    end
  end)
  -- The listener's coroutine starts it at the next step; wait for that.
  while not ready do loop.yield() end
  if self.handle == nil then return nil, "cannot listen on port " .. tostring(port) end
  return self
end

http.listener = listener

return http
