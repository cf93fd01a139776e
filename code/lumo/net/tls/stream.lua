-- A TLS connection over a lumo.stream: the socket I/O stays with the event loop, the TLS state lives in a
-- native context fed through memory buffers (lumo.interfaces.tls).
--
--   local s, err = tlsStream.client(tcpStream, "example.org")   -- after the handshake; nil and a message
--   s:write("GET / HTTP/1.1\r\n...")
--   local d, err = s:read()                                      -- decrypted bytes, or nil and a message
--   s:close()
local ffi = require("ffi")
require("lumo.interfaces.tls")
local Data = require("lumo.data")
local stream = require("lumo.stream")
local C = ffi.C

local tlsStream = stream:derive("lumo.net.tls.stream")
local I = tlsStream.instances
local base = stream.instances

local CHUNK = 16384
local u32box = ffi.typeof("u32[1]")

local function ctxError(ctx, fallback)
  local e = C.lumoTlsError(ctx)
  return e ~= nil and ffi.string(e) or fallback
end

-- Wraps a connected TCP stream and its TLS context (which the stream owns from now on).
function I:init(raw, ctx)
  base.init(self, raw.handle, raw.timeout)
  self.raw = raw
  self.ctx = ffi.gc(ctx, C.lumoTlsDestroy)
  return self
end

-- Sends what the context queued; true, or false and the socket's error. The queued bytes are taken and the
-- context's buffer emptied before the write waits: another coroutine writing on the stream meanwhile queues only
-- its own records, and the socket sends each record once, in the order they were made.
function I:flush()
  if self.ctx == nil then return false, "bad file descriptor" end
  local n = u32box()
  local p = C.lumoTlsBuffer(self.ctx, n)
  if p == nil or n[0] == 0 then return true end
  local bytes = ffi.string(p, n[0])
  C.lumoTlsClear(self.ctx)
  return self.raw:write(bytes)
end

-- Runs the handshake: self, or nil and a message.
function I:handshake()
  if not self:flush() then return nil, "the connection closed during the handshake" end
  while true do
    local st = C.lumoTlsEstablished(self.ctx)
    if st < 0 then
      local msg = ctxError(self.ctx, "handshake failed")
      self:close(true)
      return nil, msg
    end
    if st == 1 then return self end
    local d, err = self.raw:read()
    if not d then
      self:close(true)
      return nil, "the connection ended during the handshake (" .. tostring(err) .. ")"
    end
    C.lumoTlsConsume(self.ctx, d.bytes, d.sz)
    if not self:flush() then
      self:close(true)
      return nil, "the connection closed during the handshake"
    end
  end
end

-- A client connection to `host` over a connected TCP stream: after the handshake, or nil and a message.
function tlsStream.client(raw, host)
  local ctx = C.lumoTlsInit(tostring(host or ""))
  if ctx == nil then
    raw:close()
    return nil, "cannot start TLS for " .. tostring(host)
  end
  return tlsStream.new(raw, ctx):handshake()
end

-- A connection accepted with a server context (lumoTlsServer) over an accepted TCP stream.
function tlsStream.accept(raw, serverCtx)
  local ctx = C.lumoTlsAccept(serverCtx)
  if ctx == nil then
    raw:close()
    return nil, "cannot start TLS"
  end
  return tlsStream.new(raw, ctx):handshake()
end

local function readNow(self)
  if self.closed then return nil, "bad file descriptor" end
  local buf = Data.new(CHUNK)
  while true do
    local n = C.lumoTlsRead(self.ctx, buf.bytes, CHUNK)
    if n > 0 then
      self:flush()
      return buf(0, n)
    elseif n == -1 then
      self:close()
      return nil, "end of file"
    elseif n < -1 then
      local msg = ctxError(self.ctx, "TLS error")
      self:close(true)
      return nil, msg
    end
    local d, err = self.raw:read()
    if not d then
      self:close(true)
      return nil, err == "end of file" and err or ("end of file (" .. tostring(err) .. ")")
    end
    C.lumoTlsConsume(self.ctx, d.bytes, d.sz)
    if C.lumoTlsEstablished(self.ctx) < 0 then
      local msg = ctxError(self.ctx, "TLS error")
      self:close(true)
      return nil, msg
    end
    self:flush()
  end
end

function I:read(cb)
  if not cb then return readNow(self) end
  require("lumo.loop").current():add(function() cb(readNow(self)) end)
end

local function writeNow(self, d)
  if self.closed then return false, "bad file descriptor" end
  if type(d) == "string" then
    if #d == 0 then return true end
    d = Data.new(d)
  end
  if C.lumoTlsWrite(self.ctx, d.bytes, d.sz) < 0 then
    local msg = ctxError(self.ctx, "TLS error")
    self:close(true)
    return false, msg
  end
  local ok, err = self:flush()
  if not ok then self:close(true) end
  return ok, err
end

function I:write(d, cb)
  if not cb then return writeNow(self, d) end
  require("lumo.loop").current():add(function()
    local ok, err = writeNow(self, d)
    cb(not ok and err or nil)
  end)
end

-- Sends a close notification (unless closing because of an error), closes the socket and frees the context.
function I:close(failed)
  if self.closed then return end
  self.closed = true
  if not failed and C.lumoTlsEstablished(self.ctx) == 1 then
    C.lumoTlsClose(self.ctx)
    -- Sent only from a coroutine, which can wait for the write (bounded by the stream's time-out).
    if require("lumo.loop").thread() and not self.raw.closed then self:flush() end
  end
  self.raw:close()
  local ctx = self.ctx
  self.ctx = nil
  C.lumoTlsDestroy(ffi.gc(ctx, nil))
end

return tlsStream
