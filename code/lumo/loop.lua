-- A cooperative scheduler of coroutines over one libuv loop per thread.
--
--   local loop = require("lumo.loop")
--   local l = loop.new(function(rec) ... loop.sleep(0.5) ... end)   -- the main coroutine
--   l:add(function(rec) ... end)                                     -- a background job
--   l:run()            -- or l:step() once per frame
--
-- A coroutine waits for a native operation by passing its record's `state` to the native function (which marks it
-- pending) and yielding, optionally after setting the record's `timeout` to a loop time. The loop resumes it once
-- the operation has completed or the time-out has passed; it then reads `state.result` and `state.payload`.
--
-- An error in the main coroutine propagates out of `step` with the coroutine's traceback. An error in any other
-- coroutine removes it and goes to the loop's `onError` (message with traceback, record); by default it is
-- written to standard error and the loop goes on.
local ffi = require("ffi")
require("lumo.interfaces.uv")
local clock = require("lumo.clock")
local array = require("lumo.collection.array")
local C = ffi.C

local loop = require("lumo.class").new("lumo.loop")
local instances = loop.instances

local create, resume, status, yield = coroutine.create, coroutine.resume, coroutine.status, coroutine.yield
local traceback, tremove = debug.traceback, table.remove

local current = nil -- the record of the coroutine running now (per script state)

local function newState(handle)
  local s = C.lumoUvCreateReq(handle)
  if s == nil then error("Out of memory creating a request record", 3) end
  return ffi.gc(s, C.lumoUvReqFree)
end

local function defaultOnError(msg, rec)
  io.stderr:write(msg, "\n")
end

function instances:init(main)
  if type(main) ~= "function" then error("Main function missing", 2) end
  local handle = C.lumoUvLoopInit()
  if handle == nil then error("Error creating a event loop", 2) end
  self.handle = handle
  self.coroutines = array.new()
  self.clock = clock.new()
  self.onError = defaultOnError
  self.main = self:add(main)
  return self
end

function instances:add(fn)
  local rec = {
    coroutine = create(fn),
    state = newState(self.handle),
    loop = self,
    sleep = 0,
    timeout = -1,
    block = false,
  }
  local list = self.coroutines
  list[#list + 1] = rec
  return rec
end

function instances:remove(rec)
  local list = self.coroutines
  for i = 1, #list do
    if list[i] == rec then
      tremove(list, i)
      return true
    end
  end
  return false
end

function instances:time() return self.clock:elapsed() end

function instances:delay(n) return self:time() + n end

-- A waiter gives up: libuv may still complete the request it holds, so the record it completes into stays with
-- the native side and the coroutine goes on with a fresh one.
local function expire(self, rec)
  local state = rec.state
  if C.lumoUvReqAbandon(state) ~= 0 then
    rec.state = newState(self.handle)
    state = rec.state
  end
  rec.timeout = -1
  state.result = -1
  state.payload = nil
  state.status = 1
end

-- A resumption that ran at least this long (seconds) did real work; one that only looks at something and yields
-- again (a poller) takes microseconds.
loop.BUSY = 0.0005

-- Resumes one record, noting how long it ran (`ran`); a record whose coroutine ended or failed is removed.
local function run(self, rec)
  local previous = current
  current = rec
  local t0 = self:time()
  local ok, err = resume(rec.coroutine, rec)
  rec.ran = self:time() - t0
  current = previous
  if not ok then
    local msg = traceback(rec.coroutine, tostring(err))
    if rec == self.main then error(msg, 0) end
    self:remove(rec)
    self.onError(msg, rec)
  elseif status(rec.coroutine) == "dead" then
    self:remove(rec)
  end
end

-- One scheduling pass: returns the records left and the coroutines resumed, nothing when the list was empty.
function instances:step()
  C.lumoUvLoopStep(self.handle)
  local list = self.coroutines
  if #list == 0 then return end
  local t0 = self:time()
  local resumed, i = 0, 1
  while i <= #list do
    local rec = list[i]
    local go = false
    local done = rec.state.status == 1
    -- (a request that completed is not expired, however late its record runs: its result may hold memory or a
    -- stream that only its waiter releases)
    if rec.timeout > 0 and rec.timeout < t0 and not done then
      expire(self, rec)
      go = true
    elseif done and rec.sleep < t0 then
      rec.timeout = -1
      go = true
    end
    if go then
      resumed = resumed + 1
      run(self, rec)
      -- A record that ended was removed, and the next one moved into its place.
      if list[i] == rec then i = i + 1 end
    else
      i = i + 1
    end
  end
  return #list, resumed
end

-- Whether a record other than `except` is ready to run and did real work when it last ran (a task in the middle
-- of a long job): a caller that rests when it has nothing to do should not rest then, or the job waits for it.
-- Records that only poll, block or sleep do not count.
function instances:busy(except)
  local list = self.coroutines
  local t, busy = self:time(), loop.BUSY
  for i = 1, #list do
    local rec = list[i]
    if rec ~= except and (rec.ran or 0) >= busy and rec.state.status == 1 and rec.sleep < t then return true end
  end
  return false
end

function instances:run()
  while true do
    local left, resumed = self:step()
    if not left or left == 0 then return end
    if resumed == 0 then C.lumoUvSleep(1) end
  end
end

-- Class functions, for the running coroutine.

function loop.thread() return current end

function loop.current() return current and current.loop end

-- Whether a record of the running loop other than the running one is busy (see busy): work meant for idle time,
-- a warm-up, waits then rather than share the frames with a long job.
function loop.othersBusy()
  local l = current and current.loop
  return l ~= nil and l:busy(current)
end

function loop.block(rec)
  rec.state.status = 0
  return yield()
end

function loop.unblock(rec) rec.state.status = 1 end

function loop.yield() return yield() end

function loop.sleep(n)
  current.sleep = current.loop:time() + n
  return yield()
end

function loop.sleepTo(t)
  current.sleep = t
  return yield()
end

function loop.time() return current.loop:time() end

function loop.sleepThread(ms) C.lumoUvSleep(ms) end

return loop
