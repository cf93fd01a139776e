local t = require("testing")
local loop = require("lumo.loop")

-- A loop whose clock the test moves by hand.
local function newLoop(main)
  local l = loop.new(main or function() while true do coroutine.yield() end end)
  local now = 0
  l.clock = { elapsed = function() return now end }
  return l, function(v) now = v end
end

t.case("a loop needs a main function", function()
  for _, v in ipairs({ false, 1, "main", {} }) do
    t.raises(function() loop.new(v) end, "Main function missing")
  end
  local err = t.raises(function() loop.new() end, "Main function missing")
  t.ok(err:find("loop_test.lua", 1, true), "reported at the caller: " .. err)
end)

t.case("sleep holds a coroutine until the loop time has passed", function()
  local l, setTime = newLoop()
  local woke = {}
  l:add(function()
    loop.sleep(0.5)
    woke[#woke + 1] = loop.time()
  end)
  setTime(0.01)
  l:step() -- starts the sleeper (until 0.51)
  for _, now in ipairs({ 0.2, 0.5, 0.51 }) do
    setTime(now)
    l:step()
    t.eq(#woke, 0, "still asleep at " .. now)
  end
  setTime(0.52)
  l:step()
  t.eq(woke, { 0.52 })
end)

t.case("a blocked coroutine runs again only after unblock", function()
  local l, setTime = newLoop()
  local steps = 0
  local rec = l:add(function(self)
    loop.block(self)
    steps = steps + 1
  end)
  setTime(1)
  l:step()
  for i = 2, 5 do
    setTime(i)
    l:step()
  end
  t.eq(steps, 0)
  loop.unblock(rec)
  l:step()
  t.eq(steps, 1)
  t.eq(#l.coroutines, 1, "the ended coroutine was removed")
end)

t.case("a time-out resumes a pending wait with result -1 and no payload", function()
  local l, setTime = newLoop()
  local seen
  l:add(function(self)
    self.state.status = 0 -- pending, as a native operation leaves it
    self.timeout = loop.current():delay(1)
    coroutine.yield()
    seen = { result = self.state.result, payload = self.state.payload == nil, timeout = self.timeout }
  end)
  setTime(0.5)
  l:step()
  setTime(1.4)
  l:step()
  t.eq(seen, nil, "waiting until 1.5")
  setTime(1.6)
  l:step()
  t.eq(seen, { result = -1, payload = true, timeout = -1 })
end)

-- (a result expired away would be lost with what it holds: a lookup's list, a read's bytes, a connected stream)
t.case("a wait that completed by the time its time-out is seen gets its result", function()
  local l, setTime = newLoop()
  local seen, state
  l:add(function(self)
    self.state.status = 0
    self.timeout = loop.current():delay(1)
    state = self.state
    coroutine.yield()
    seen = { result = self.state.result, same = self.state == state, timeout = self.timeout }
  end)
  setTime(0.5)
  l:step()
  -- the native side completes it between two steps, the second past the time-out
  state.result, state.status = 7, 1
  setTime(1.6)
  l:step()
  t.eq(seen, { result = 7, same = true, timeout = -1 })
end)

t.case("coroutines added during a step run in the same step; thread and current name the running one", function()
  local l, setTime = newLoop()
  local order = {}
  local inner
  l:add(function(self)
    order[#order + 1] = "first"
    t.eq(loop.thread(), self)
    t.eq(loop.current(), l)
    inner = l:add(function(rec)
      order[#order + 1] = "added"
      t.eq(loop.thread(), rec)
    end)
    t.eq(loop.thread(), self, "restored after adding")
  end)
  setTime(1)
  local left, resumed = l:step()
  t.eq(order, { "first", "added" })
  t.eq({ left, resumed }, { 1, 3 })
  t.eq(loop.thread(), nil)
end)

t.case("a loop whose coroutines all ended steps to nothing; run returns", function()
  local l, setTime = newLoop(function() end)
  setTime(1)
  t.eq({ l:step() }, { 0, 1 })
  t.eq(select("#", l:step()), 0)
  local ran = 0
  local r = loop.new(function()
    ran = ran + 1
    loop.sleep(0.001)
    ran = ran + 1
  end)
  r:run()
  t.eq(ran, 2)
end)

t.case("a failing background coroutine is removed and reported; the loop goes on", function()
  local l, setTime = newLoop()
  local reports, ticks = {}, 0
  l.onError = function(msg, rec) reports[#reports + 1] = { msg = msg, rec = rec } end
  local bad = l:add(function()
    coroutine.yield()
    error("background failure")
  end)
  l:add(function()
    while true do
      ticks = ticks + 1
      coroutine.yield()
    end
  end)
  for i = 1, 3 do
    setTime(i)
    l:step()
  end
  t.eq(#reports, 1)
  t.eq(reports[1].rec, bad)
  t.ok(reports[1].msg:find("background failure", 1, true), reports[1].msg)
  t.ok(reports[1].msg:find("stack traceback", 1, true), "carries the traceback")
  t.eq(#l.coroutines, 2)
  t.eq(ticks, 3)
end)

t.case("an error in the main coroutine propagates with its traceback", function()
  local l = loop.new(function()
    coroutine.yield()
    error("main failure")
  end)
  l:step()
  local err = t.raises(function() l:step() end, "main failure")
  t.ok(err:find("stack traceback", 1, true), err)
  t.eq(#l.coroutines, 1, "the main record stays")
end)

t.case("the clock measures elapsed time and resets", function()
  local c = require("lumo.clock").new()
  loop.sleepThread(20)
  local e = c:elapsed()
  t.ok(e >= 0.015 and e < 5, "elapsed " .. e)
  c:reset()
  t.ok(c:elapsed() < e)
end)

t.case("busy: only another ready task that worked in its last slice counts", function()
  local now = 1
  local l = loop.new(function() while true do coroutine.yield() end end)
  l.clock = { elapsed = function() return now end }
  local mode = "work"
  local worker = l:add(function(rec)
    while true do
      if mode == "work" then
        now = now + 0.005
        coroutine.yield()
      elseif mode == "sleep" then
        now = now + 0.005
        loop.sleep(1)
      elseif mode == "block" then
        now = now + 0.005
        loop.block(rec)
      else
        coroutine.yield()
      end
    end
  end)
  l:add(function() while true do coroutine.yield() end end) -- a poller: never busy
  t.eq(l:busy(l.main), false, "nothing has run yet")
  l:step()
  t.eq(l:busy(l.main), true, "the worker spent its slice and is ready")
  t.eq(l:busy(worker), false, "the one asking is left out")
  mode = "poll"
  l:step()
  t.eq(l:busy(l.main), false, "a slice that only looked and yielded is not work")
  for _, m in ipairs({ "sleep", "block" }) do
    mode = "work"
    l:step()
    mode = m
    l:step()
    t.eq(l:busy(l.main), false, "worked, then " .. m)
  end
end)

t.case("othersBusy: asked from a record, about the other records of its loop", function()
  local now = 1
  local seen = {}
  local l = loop.new(function()
    while true do
      seen.main = loop.othersBusy()
      coroutine.yield()
    end
  end)
  l.clock = { elapsed = function() return now end }
  l:add(function()
    while true do
      seen.worker = loop.othersBusy()
      now = now + 0.005
      coroutine.yield()
    end
  end)
  t.eq(loop.othersBusy(), false, "outside any record")
  l:step()
  t.eq({ seen.main, seen.worker }, { false, false }, "nothing had worked yet")
  l:step()
  t.eq({ seen.main, seen.worker }, { true, false }, "the worker's slice counts for the main record, not for itself")
end)
