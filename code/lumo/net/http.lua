-- HTTP/1.1 client and server for coroutines of a lumo.loop, over TCP or TLS.
--
--   local res, err = http.request("https://example.org/api/version.lson")   -- response, or nil and a message
--   http.requestAsync(address, headers, function(res, err) ... end)
--   local ws = http.websocket("ws://127.0.0.1:8080/chat", function(ws, message) ... end)
--   local listener = http.server(8080, function(req, res, listener) res:write("hello") end)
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

local listener = require("lumo.class").new("lumo.net.http.listener")
local L = listener.instances

function L:close()
  if self.closed then return end
  self.closed = true
  C.lumoUvStreamClose(self.handle)
  if self.rec then loop.unblock(self.rec) end
end

-- Reads one request on an accepted stream, runs the handler and answers.
local function serveConnection(l, s)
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
  req.method = req.method or "GET"
  req.path = m.url or "/"
  req.host = req:header("Host")
  req.url = url.new("http://" .. (req.host or "localhost") .. req.path)
  req.params = {}
  local res = response.new()
  local ok, err = xpcall(function() return l.cb(req, res, l) end, debug.traceback)
  if not ok then
    res = response.new(500, "Internal Error")
    res.headers["Content-Type"] = "text/plain"
    res:write("Internal Error\n\n" .. tostring(err))
  end
  if not s:write(res:text()) then
    s:close()
    return
  end
  for _, c in ipairs(res.chunks) do
    if not s:write(c) then break end
  end
  if res.upgrade and res.code == 101 then
    s.timeout = 0
    if s.raw then s.raw.timeout = 0 end
    res.upgrade(s, m.rest, req)
    return
  end
  s:close()
end

-- Starts a listener on 127.0.0.1 (or `address`) at `port` (0: any free port, see `port`), plain TCP, or TLS
-- when `key` is given (`cert` and `key` as PEM texts). Each request is handed to cb(request, response,
-- listener); a failed accept calls cb(error text).
function http.server(port, cb, cert, key, address)
  local l = loop.current()
  if not l then error("lumo.net.http.server must be used inside a coroutine of a lumo.loop", 2) end
  local self = listener.new()
  self.cb = cb
  if key then
    local ctx = C.lumoTlsServer(cert, key, #cert, #key)
    if ctx == nil then return nil, "invalid certificate or key" end
    self.tls = ffi.gc(ctx, C.lumoTlsDestroy)
  end
  local conn = ffi.gc(C.lumoArrayNew(8, ffi.sizeof("lumoUvConnection")), C.lumoArrayFree)
  local ready = false
  self.rec = l:add(function(rec)
    local handle = C.lumoUvTcpServe(rec.state, conn, address or "127.0.0.1", port or 8080)
    self.handle = handle
    ready = true
    if handle == nil then
      self.closed = true
      return
    end
    self.port = C.lumoUvStreamPort(handle)
    local taken = 0
    while not self.closed do
      while taken < C.lumoArrayCount(conn) do
        local c = ffi.cast("lumoUvConnection *", C.lumoArrayItem(conn, taken))
        taken = taken + 1
        if c.handle == nil then
          pcall(cb, ffi.string(C.lumoUvError(c.result)))
        else
          local h = c.handle
          l:add(function()
            local s = stream.new(h, http.timeout)
            if self.tls then
              s = tlsStream.accept(s, self.tls)
              if not s then return end
            end
            serveConnection(self, s)
          end)
        end
      end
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
