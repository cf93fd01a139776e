-- Websocket connections (RFC 6455) over a connected stream, for both ends.
--
--   local ws = websocket.new(stream, true, function(ws, message) ... end)   -- true: the client end
--   ws:send("text")      -- one text frame (masked on the client end)
--   ws:ping("x")         -- the peer answers with a pong
--   ws:run()             -- reads and delivers messages until the connection ends, then calls cb(ws, nil)
--   ws:close()
--
-- A malformed frame (reserved bits, an unknown opcode, a mask on the wrong end, a fragmented or oversized control
-- frame, a length beyond the limit) ends the connection; `failure` then says why.
local ffi = require("ffi")
local bit = require("bit")
require("lumo.interfaces.tls")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local C = ffi.C

local band, bxor, rshift = bit.band, bit.bxor, bit.rshift
local char, byte = string.char, string.byte

local websocket = require("lumo.class").new("lumo.net.http.websocket")
local I = websocket.instances

websocket.GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
-- Frames and messages larger than this end the connection.
websocket.maxMessage = 64 * 1024 * 1024
-- A message in more fragments than this ends the connection (each fragment held costs memory of its own).
websocket.maxFragments = 65536

local OP = { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 }
websocket.OP = OP

-- n random bytes, each 1 to 255, as a text.
function websocket.randomBytes(n)
  local buf = ffi.new("u8[?]", n)
  if C.lumoTlsRandom(buf, n) ~= 1 then error("lumo.net.http.websocket: no random bytes", 2) end
  local out = {}
  for i = 0, n - 1 do out[i + 1] = char(1 + buf[i] % 255) end
  return table.concat(out)
end

-- The key a client sends: Base64 of 16 random bytes.
function websocket.newKey() return tostring(base64.encode(websocket.randomBytes(16))) end

-- The Sec-WebSocket-Accept answer to a key.
function websocket.accept(key)
  return tostring(base64.encode(Data.sha1(key .. websocket.GUID)))
end

-- One frame with the final bit, masked with four random bytes when `masked`.
function websocket.frame(opcode, payload, masked)
  payload = payload or ""
  local n = #payload
  local m = masked and 0x80 or 0
  local head
  if n <= 125 then
    head = char(0x80 + opcode, m + n)
  elseif n <= 65535 then
    head = char(0x80 + opcode, m + 126, rshift(n, 8), band(n, 255))
  else
    local b = {}
    local v = n
    for i = 8, 1, -1 do
      b[i] = v % 256
      v = math.floor(v / 256)
    end
    head = char(0x80 + opcode, m + 127) .. char(unpack(b))
  end
  if not masked then return head .. payload end
  local key = websocket.randomBytes(4)
  local k = { byte(key, 1, 4) }
  local out = ffi.new("u8[?]", n)
  for i = 0, n - 1 do out[i] = bxor(byte(payload, i + 1), k[i % 4 + 1]) end
  return head .. key .. ffi.string(out, n)
end

-- The header of the frame at the front of `buf` (a text): a table {fin, opcode, len, key} and the header's length;
-- nil when more bytes are needed; false and a message when the frame is malformed. `masked` is whether frames
-- must be masked.
local function header(buf, masked)
  local n = #buf
  if n < 2 then return nil end
  local b1, b2 = byte(buf, 1, 2)
  if band(b1, 0x70) ~= 0 then return false, "reserved bits set" end
  local fin, opcode = b1 >= 0x80, band(b1, 0x0F)
  if (opcode > 2 and opcode < 8) or opcode > 10 then return false, "unknown opcode " .. opcode end
  local isMasked, len, pos = b2 >= 0x80, band(b2, 0x7F), 3
  if isMasked ~= masked then return false, masked and "unmasked frame from a client" or "masked frame from a server" end
  if len == 126 then
    if n < 4 then return nil end
    len = byte(buf, 3) * 256 + byte(buf, 4)
    pos = 5
  elseif len == 127 then
    if n < 10 then return nil end
    local hi = byte(buf, 3)
    if hi >= 0x80 then return false, "length with the top bit set" end
    len = 0
    for i = 3, 10 do len = len * 256 + byte(buf, i) end
    pos = 11
  end
  if opcode >= 8 and (not fin or len > 125) then return false, "fragmented or long control frame" end
  if len > websocket.maxMessage then return false, "frame larger than " .. websocket.maxMessage .. " bytes" end
  local key
  if isMasked then
    if n < pos + 3 then return nil end
    key = { byte(buf, pos), byte(buf, pos + 1), byte(buf, pos + 2), byte(buf, pos + 3) }
    pos = pos + 4
  end
  return { fin = fin, opcode = opcode, len = len, key = key }, pos - 1
end

-- The longest header: two bytes, an 8-byte length and a 4-byte mask.
local HEADER_MAX = 14

local function unmask(payload, key)
  local len = #payload
  if len == 0 then return payload end
  local out = ffi.new("u8[?]", len)
  local k1, k2, k3, k4 = key[1], key[2], key[3], key[4]
  local src = ffi.cast("const u8 *", payload)
  local i = 0
  while i + 3 < len do
    out[i] = bxor(src[i], k1)
    out[i + 1] = bxor(src[i + 1], k2)
    out[i + 2] = bxor(src[i + 2], k3)
    out[i + 3] = bxor(src[i + 3], k4)
    i = i + 4
  end
  for j = i, len - 1 do out[j] = bxor(src[j], key[j % 4 + 1]) end
  return ffi.string(out, len)
end

-- The first frame of `buf` (a text): a table {fin, opcode, payload}, and the bytes it took; nil when more bytes
-- are needed; false and a message when the frame is malformed. `masked` is whether frames must be masked.
function websocket.parse(buf, masked)
  local h, used = header(buf, masked)
  if not h then return h, used end
  if #buf < used + h.len then return nil end
  local payload = buf:sub(used + 1, used + h.len)
  if h.key then payload = unmask(payload, h.key) end
  return { fin = h.fin, opcode = h.opcode, payload = payload }, used + h.len
end

-- Received bytes wait in a list of chunks: `first` is the index of the oldest, `offset` the bytes of it already
-- used and `held` the bytes not yet used. A frame's payload is cut out once, when all of it has arrived.
local function push(self, text)
  if #text == 0 then return end
  self.last = self.last + 1
  self.chunks[self.last] = text
  self.held = self.held + #text
end

-- Up to n of the bytes held, left in place.
local function peek(self, n)
  local out, got, i, off = {}, 0, self.first, self.offset
  while got < n and i <= self.last do
    local piece = self.chunks[i]:sub(off + 1, off + n - got)
    out[#out + 1] = piece
    got = got + #piece
    i, off = i + 1, 0
  end
  return table.concat(out)
end

-- Takes n bytes (no more than are held) as a text.
local function take(self, n)
  local out = {}
  self.held = self.held - n
  while n > 0 do
    local c = self.chunks[self.first]
    local left = #c - self.offset
    if left <= n then
      out[#out + 1] = self.offset == 0 and c or c:sub(self.offset + 1)
      self.chunks[self.first] = nil
      self.first, self.offset = self.first + 1, 0
      n = n - left
    else
      out[#out + 1] = c:sub(self.offset + 1, self.offset + n)
      self.offset = self.offset + n
      n = 0
    end
  end
  if self.first > self.last then self.first, self.last = 1, 0 end
  return #out == 1 and out[1] or table.concat(out)
end

function I:init(stream, client, cb, rest)
  self.stream = stream
  self.client = client and true or false
  self.cb = cb
  self.chunks, self.first, self.last, self.offset, self.held = {}, 1, 0, 0, 0
  if rest then push(self, tostring(rest)) end
  self.pieces = {}
  self.size = 0
  self.closed = false
  return self
end

function I:sendFrame(opcode, payload)
  if self.closed then return false, "closed" end
  return self.stream:write(websocket.frame(opcode, payload, self.client))
end

function I:send(text) return self:sendFrame(OP.text, tostring(text)) end

function I:ping(payload) return self:sendFrame(OP.ping, payload or "") end

function I:close()
  if self.closed then return end
  if not self.closeSent then
    self.closeSent = true
    self.stream:write(websocket.frame(OP.close, "", self.client))
  end
  self.closed = true
  self.stream:close()
end

local function fail(self, why)
  self.failure = why
  self.closeSent = true
  self.closed = true
  self.stream:close()
end

-- Why a frame with this header may not be read (its payload not yet received), or nil.
local function refusal(self, h)
  local op = h.opcode
  if op >= 8 then return nil end
  if op == OP.continuation then
    if not self.messageOp then return "continuation without a message" end
  elseif self.messageOp then
    return "new message inside a fragmented one"
  end
  if self.size + h.len > websocket.maxMessage then
    return "message larger than " .. websocket.maxMessage .. " bytes"
  end
  if #self.pieces >= websocket.maxFragments then
    return "message in more than " .. websocket.maxFragments .. " fragments"
  end
  return nil
end

-- Handles one frame; false when the connection ends.
local function handle(self, f)
  local op = f.opcode
  if op == OP.ping then
    if self.onPing then self.onPing(self, f.payload) else self:sendFrame(OP.pong, f.payload) end
    return true
  elseif op == OP.pong then
    if self.onPong then self.onPong(self, f.payload) end
    return true
  elseif op == OP.close then
    if not self.closeSent then
      self.closeSent = true
      self.stream:write(websocket.frame(OP.close, f.payload:sub(1, 2), self.client))
    end
    self.closed = true
    self.stream:close()
    return false
  end
  if op ~= OP.continuation then self.messageOp = op end
  self.size = self.size + #f.payload
  self.pieces[#self.pieces + 1] = f.payload
  if f.fin then
    local message = #self.pieces == 1 and self.pieces[1] or table.concat(self.pieces)
    self.pieces, self.size, self.messageOp = {}, 0, nil
    if self.cb then self.cb(self, message) end
  end
  return true
end

-- Reads and delivers messages until the connection ends; then calls cb(ws, nil). A frame's limits are checked
-- from its header, before its payload is waited for.
function I:run()
  local masked = not self.client
  while not self.closed do
    local h, used = header(peek(self, HEADER_MAX), masked)
    if h == false then
      fail(self, used)
      break
    end
    local why = h and refusal(self, h)
    if why then
      fail(self, why)
      break
    end
    if h and self.held >= used + h.len then
      take(self, used)
      local payload = h.len > 0 and take(self, h.len) or ""
      if h.key then payload = unmask(payload, h.key) end
      if not handle(self, { fin = h.fin, opcode = h.opcode, payload = payload }) then break end
    else
      local d, err = self.stream:read()
      if not d then
        self.closed = true
        self.endReason = err
        break
      end
      push(self, tostring(d))
    end
  end
  if self.cb then self.cb(self, nil) end
end

return websocket
