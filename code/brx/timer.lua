-- The monotonic clock, sleeping, and timed "works" that the application thread's frame loop ticks.
--
--   local timer = Timer.new()
--   local dt, total = timer:tick()
--   Timer.addWork("blink", function(key) ... end, 0.5, 0)   -- every 0.5 s, forever (r = 0)
--   Timer.doWorks(dt)                                        -- once per frame
local ffi = require("ffi")
local class = require("lumo.class")
require("brx.interfaces.timer")
local C = ffi.C

local Timer = class.new("lumo.timer")
local I = Timer.instances

-- key -> {t = accumulated seconds, func, p = period in seconds, r = remaining repeats (0 = forever)}
Timer.works = {}

function I:init()
  self.start = C.brxTimerGetTime()
  self.lastTick = self.start
  return self
end

-- Seconds since the previous tick, seconds since start.
function I:tick()
  local now = C.brxTimerGetTime()
  local dt = now - self.lastTick
  self.lastTick = now
  return dt, now - self.start
end

function I:elapsed() return C.brxTimerGetTime() - self.start end

function I:elapsedFromTick() return C.brxTimerGetTime() - self.lastTick end

function I:reset()
  self.start = C.brxTimerGetTime()
end

function Timer.sleep(ms) C.brxTimerSleep(ms) end

local moduleTimer = Timer.new()

-- The launch trace (KVO_TRACE_LAUNCH, see brxTimerTrace). While it is on, the module loads of this state are
-- timed, each without the loads it makes itself (nor the main module, whose chunk runs the program): a step's
-- line says how many there were since the step before and how long they took.
Timer.tracing = C.brxTimerTracing() ~= 0
local loads, loadTime = 0, 0

function Timer.trace(step)
  if not Timer.tracing then return end
  if loads > 0 then
    step = string.format("%s (%d module loads before it: %.1f ms)", step, loads, loadTime * 1000)
    loads, loadTime = 0, 0
  end
  C.brxTimerTrace(step)
end

if Timer.tracing then
  local plain, inner = require, { 0 } -- (the time of the loads inside each load under way)
  function require(name)
    if package.loaded[name] or name == rawget(_G, "main") then return plain(name) end
    local t = C.brxTimerGetTime()
    inner[#inner + 1] = 0
    local ok, m = pcall(plain, name)
    local spent = C.brxTimerGetTime() - t
    local own = spent - inner[#inner]
    inner[#inner] = nil
    inner[#inner] = inner[#inner] + spent
    loads, loadTime = loads + 1, loadTime + own
    if not ok then error(m, 0) end
    return m
  end
end

-- Seconds since this module was first loaded.
function Timer.time() return moduleTimer:elapsed() end

function Timer.addWork(key, func, p, r)
  Timer.works[key] = { t = 0, func = func, p = tonumber(p) or 1, r = tonumber(r) or 1 }
end

function Timer.removeWork(key) Timer.works[key] = nil end

function Timer.elapsedWork(key)
  local w = Timer.works[key]
  if w then return C.brxTimerGetTime() - w.t end
end

-- Advances every work by dt seconds. A work fires at most once per call, when its accumulated time exceeds its
-- period. Works added during the call start with the next one; works removed during the call do not fire.
function Timer.doWorks(dt)
  local works = Timer.works
  local keys, n = {}, 0
  for k in pairs(works) do
    n = n + 1
    keys[n] = k
  end
  for i = 1, n do
    local key = keys[i]
    local w = works[key]
    if w then
      w.t = w.t + dt
      if w.t > w.p then
        w.t = w.t - w.p
        w.func(key)
        if w.r > 0 then
          w.r = w.r - 1
          if w.r == 0 and works[key] == w then works[key] = nil end
        end
      end
    end
  end
end

return Timer
