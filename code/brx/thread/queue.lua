-- A queue of named messages between threads (see src/common/threads/queue.h).
--
--   local q = Queue.new()                 -- or Queue.new(nativeQueue) to wrap one
--   q:push("open", "file.tap", 1)
--   local msg, submsg, wid, arg1, arg2 = q:pop()
--
-- Payloads (arg1, arg2) are native pointers from lumoAlloc; a popped message's payloads are the caller's to
-- release with lumoFree. pushOrUpdate releases the payloads of the message it replaces.
local ffi = require("ffi")
local class = require("lumo.class")
require("brx.interfaces.thread.queue")
require("brx.interfaces.timer")
local C = ffi.C

local Queue = class.new("brx.thread.queue")
local I = Queue.instances

function I:init(pt)
  if pt ~= nil then
    self.pt = ffi.cast("brxThreadQueue*", pt)
  else
    self.pt = C.brxThreadQueueCreate()
  end
  return self
end

-- Both raise when memory runs out (nothing is queued then; the payloads stay the caller's).
function I:push(msg, submsg, wid, arg1, arg2)
  if C.brxThreadQueuePush(self.pt, msg, submsg, tonumber(wid) or 0, arg1, arg2) == 0 then
    error("brx.thread.queue: out of memory", 2)
  end
end

function I:pushOrUpdate(msg, submsg, wid, arg1, arg2)
  if C.brxThreadQueuePushOrUpdate(self.pt, msg, submsg, tonumber(wid) or 0, arg1, arg2) == 0 then
    error("brx.thread.queue: out of memory", 2)
  end
end

-- msg, submsg (nil when none), wid, arg1, arg2; nothing when the queue is empty.
function I:pop()
  local m = C.brxThreadQueuePop(self.pt)
  if m == nil then return end
  local msg = ffi.string(m.msg)
  local submsg = m.submsg ~= nil and ffi.string(m.submsg) or nil
  local wid, arg1, arg2 = tonumber(m.wid), m.arg1, m.arg2
  C.brxThreadQueueFreeMessage(m)
  return msg, submsg, wid, arg1, arg2
end

-- Pops, sleeping 1 ms between empty polls.
function I:wait()
  while C.brxThreadQueuePending(self.pt) == 0 do C.brxTimerSleep(1) end
  return self:pop()
end

function I:pending() return C.brxThreadQueuePending(self.pt) ~= 0 end

function I:free()
  if self.pt ~= nil then C.brxThreadQueueFree(self.pt) end
  self.pt = nil
end

return Queue
