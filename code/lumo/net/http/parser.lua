-- Feeds the bytes of one HTTP connection to http-parser and fills a request or response object from its
-- callbacks (lumo.interfaces.http).
--
--   local m = parser.new(1, response.incoming())     -- 0 parses a request, 1 a response
--   local ok, err = m:feed(data)                       -- a lumo.data, or nil at the end of the stream
--   m.complete, m.upgraded, m.rest                     -- message done; protocol switched; the bytes after it
--
-- The callbacks are made once for the whole program (callback slots are few) and act on the message being fed.
local ffi = require("ffi")
local jit = require("jit")
require("lumo.interfaces.http")
local Data = require("lumo.data")
local C = ffi.C

local parser = require("lumo.class").new("lumo.net.http.parser")
local I = parser.instances

-- Bodies larger than this end the connection (a peer cannot make the program hold more).
parser.maxBody = 64 * 1024 * 1024

local current -- the message whose bytes are being fed
local intBox = ffi.typeof("int[1]")

-- A header field in any letter case met again is recorded in the message's `repeated` (lower-case name -> true):
-- the table keeps one value per field, so a reader that must not choose between two (a server's "Host") asks.
local function commitHeader(m)
  if m.field then
    local lower = m.field:lower()
    m.seen = m.seen or {}
    if m.seen[lower] then
      m.obj.repeated = m.obj.repeated or {}
      m.obj.repeated[lower] = true
    end
    m.seen[lower] = true
    m.obj.headers[m.field] = m.value or ""
  end
  m.field, m.value = nil, nil
end

-- The version and the status (responses) or the method (requests) from the native parser.
local function takeStartLine(m)
  local major, minor, status = intBox(), intBox(), intBox()
  local text = ffi.string(C.lumoUvHttpParseData(m.handle, major, minor, status))
  local obj = m.obj
  obj.major, obj.minor = major[0], minor[0]
  if m.kind == 1 then
    obj.code = status[0]
    obj.msg = (m.status and m.status ~= "") and m.status or text
  else
    obj.method = text
  end
end

-- Each callback runs under pcall: an error must not unwind through the parser.
local function guard(fn)
  return function(...)
    local m = current
    local ok, stop = pcall(fn, m, ...)
    if not ok then
      m.failure = tostring(stop)
      return 1
    end
    return stop or 0
  end
end

local function text(at, len) return ffi.string(at, len) end

local settings = ffi.new("http_parser_settings")
local callbacks = {
  on_message_begin = ffi.cast("http_cb", guard(function(m) end)),
  on_url = ffi.cast("http_data_cb", guard(function(m, p, at, len) m.url = (m.url or "") .. text(at, len) end)),
  on_status = ffi.cast("http_data_cb", guard(function(m, p, at, len)
    m.status = (m.status or "") .. text(at, len)
    takeStartLine(m)
  end)),
  on_header_field = ffi.cast("http_data_cb", guard(function(m, p, at, len)
    if m.value ~= nil then commitHeader(m) end
    m.field = (m.field or "") .. text(at, len)
  end)),
  on_header_value = ffi.cast("http_data_cb", guard(function(m, p, at, len)
    m.value = (m.value or "") .. text(at, len)
  end)),
  on_headers_complete = ffi.cast("http_cb", guard(function(m)
    commitHeader(m)
    takeStartLine(m)
    m.headersDone = true
  end)),
  on_body = ffi.cast("http_data_cb", guard(function(m, p, at, len)
    m.bodySize = m.bodySize + tonumber(len)
    if m.bodySize > parser.maxBody then
      m.failure = "the body is larger than " .. parser.maxBody .. " bytes"
      return 1
    end
    m.obj.bodyA:push(text(at, len))
  end)),
  on_message_complete = ffi.cast("http_cb", guard(function(m) m.complete = true end)),
  on_chunk_header = ffi.cast("http_cb", guard(function(m) end)),
  on_chunk_complete = ffi.cast("http_cb", guard(function(m) end)),
}
for k, cb in pairs(callbacks) do settings[k] = cb end
parser.settings = settings -- kept alive with the module

function I:init(kind, obj)
  local h = C.lumoUvHttpParserNew(kind)
  if h == nil then error("lumo.net.http.parser: out of memory", 2) end
  self.handle = ffi.gc(h, C.lumoFree)
  self.kind = kind
  self.obj = obj
  self.bodySize = 0
  self.complete, self.upgraded, self.headersDone = false, false, false
  return self
end

-- Feeds bytes (nil: the stream ended). Returns true, or false and a message when the input is not HTTP.
local function feed(self, d)
  if self.complete or self.upgraded then return true end
  local p, n = nil, 0
  if d then p, n = ffi.cast("const char *", d.bytes), d.sz end
  local previous = current
  current = self
  local used = tonumber(C.lumoUvHttpParse(self.handle, settings, p, n))
  current = previous
  if self.failure then return false, self.failure end
  if C.lumoUvHttpParseUpgrade(self.handle) == 1 and self.headersDone then
    self.upgraded = true
    if used < n then
      local rest = Data.new(n - used)
      ffi.copy(rest.bytes, d.bytes + used, n - used)
      self.rest = rest
    end
    return true
  end
  local err = C.lumoUvHttpParseError(self.handle)
  if err ~= nil then return false, ffi.string(err) end
  return true
end
-- The parser calls back into Lua: a compiled trace must not make that call.
jit.off(feed)
I.feed = feed

return parser
