-- Blocking-style reads and writes on a libuv stream, for coroutines of a lumo.loop: each call starts the native
-- operation on the running coroutine's record and yields until it completes or the stream's time-out passes.
-- A failed or timed-out read (or a timed-out write) closes the stream.
--
--   local s = stream.new(handle, 5)        -- time-out in seconds (default 2; 0 or less: none)
--   local d, err = s:read()                -- a lumo.data, or nil and the error text
--   local ok, err = s:write("text")
local ffi = require("ffi")
require("lumo.interfaces.uv")
local loop = require("lumo.loop")
local C = ffi.C

local stream = require("lumo.class").new("lumo.stream")
local instances = stream.instances

local function errorText(code) return ffi.string(C.lumoUvError(code)) end

function instances:init(handle, timeout)
  self.handle = handle
  self.timeout = timeout or 2
  self.closed = false
  return self
end

-- Yields until the record's operation completes, or until the time-out (reported as result -1).
local function wait(self, rec)
  if rec.state.status ~= 0 then return end
  if self.timeout > 0 then rec.timeout = rec.loop:time() + self.timeout end
  coroutine.yield()
end

local function running()
  local rec = loop.thread()
  if not rec then error("lumo.stream must be used inside a coroutine of a lumo.loop", 3) end
  return rec
end

local function readNow(self)
  local rec = running()
  if self.closed then return nil, errorText(-9) end -- EBADF
  C.lumoUvStreamRead(rec.state, self.handle)
  wait(self, rec)
  local state = rec.state -- a fresh record after a time-out
  local n, payload = state.result, state.payload
  state.payload = nil
  if n < 0 then
    self:close()
    return nil, errorText(n)
  end
  return require("lumo.data").new(payload, n, true)
end

function instances:read(cb)
  if not cb then return readNow(self) end
  loop.current():add(function() cb(readNow(self)) end)
end

-- Returns true, or false, the error text and whether the write had been queued.
local function writeNow(self, d)
  local rec = running()
  if self.closed then return false, errorText(-9), false end
  local ptr, size
  if type(d) == "string" then
    ptr, size = d, #d
  else
    ptr, size = d.bytes, d.sz
  end
  local rc = C.lumoUvStreamWrite(rec.state, self.handle, ptr, size)
  if rc < 0 then return false, errorText(rc), false end
  wait(self, rec)
  local state = rec.state
  if state.result < 0 then
    -- A write that timed out is still held by the stream: closing the stream ends it.
    if state.result == -1 then self:close() end
    return false, errorText(state.result), true
  end
  return true
end

function instances:write(d, cb)
  if not cb then
    local ok, err = writeNow(self, d)
    return ok, err
  end
  loop.current():add(function()
    local ok, err, queued = writeNow(self, d)
    if not ok and queued then self:close() end
    cb(err)
  end)
end

function instances:close()
  if self.closed then return end
  self.closed = true
  C.lumoUvStreamClose(self.handle)
end

return stream
