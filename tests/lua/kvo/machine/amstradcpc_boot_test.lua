-- The CPC fast boot: its frames through the warp loop (after the monitor's lock) end in the state and pictures
-- the plain frame loop reaches; a tape in the deck or an add-on board keeps every frame in the frame loop.
local t = require("testing")
local ffi = require("ffi")
local cpc = require("cpc")
local boottest = require("boottest")
local lson = require("lumo.data.lson")
local State = require("kvo.machine.amstradcpc.state")
local Machine = require("kvo.machine")

-- The saved-state fields, RAM, the cycle and frame counts, and the four pictures of the frame chain.
local function view(rig)
  local m = rig.machine
  local s = State.save(m, {})
  s.ram = nil
  local ch = m.chain.handle
  local v = { fields = lson.encode(s), iw = ch.iw, ir = ch.ir, time = tonumber(m.handle.machine.time),
    frame = m.handle.frame, swaps = tonumber(rig.handle.frame), video = tonumber(m.handle.machine.video - ch.buf) }
  for p = 0, m._ramPages - 1 do v["ram" .. p] = ffi.string(m.handle.ram[p], 16384) end
  for i = 0, 3 do v["picture" .. i] = ffi.string(ch.chain[i].buf, ch.w * ch.h * 4) end
  return v
end

t.case("fast boot: warp frames end in the frame loop's state and pictures", function()
  local booted = 0
  for _, cs in ipairs({ "cpc464", "cpc6128", "cpc6128plus" }) do
    local ok, fast = pcall(cpc.rig, cs)
    if ok then
      local plain = cpc.rig(cs)
      local warps = boottest.beside(fast, plain)
      t.eq(warps, plain.machine.delay - Machine.BOOT_DRAWN - cpc.class("cpc464").BOOT_LOCK, cs .. " warp frames")
      local a, b = view(fast), view(plain)
      for k, v in pairs(b) do t.ok(a[k] == v, cs .. " " .. k) end
      -- the monitor (its learnt line length too) and the pictures go on alike
      local ea, eb = tonumber(fast.machine.handle.epsilon), tonumber(plain.machine.handle.epsilon)
      t.ok(ea == eb, cs .. string.format(" epsilon %.9g, %.9g", ea, eb))
      fast.machine:runFrames(5)
      plain.machine:runFrames(5)
      a, b = view(fast), view(plain)
      for k, v in pairs(b) do t.ok(a[k] == v, cs .. " " .. k .. " five frames on") end
      fast:close()
      plain:close()
      booted = booted + 1
    end
  end
  if booted == 0 then t.skip("no built-in CPC firmware") end
  local m = cpc.new("cpc6128")
  m:reset(true)
  t.eq(m:warpMatchesFrame(), false, "before the monitor's lock")
  m:runFrames(3)
  t.eq(m:warpMatchesFrame(), true, "after it")
  m.handle.tape = ffi.cast("kvoTapeS*", m.handle)
  t.eq(m:warpMatchesFrame(), false, "a tape in the deck")
  m.handle.tape = nil
  m.handle.devices[3] = ffi.cast("void*", m.handle)
  t.eq(m:warpMatchesFrame(), false, "an add-on board")
  m.handle.devices[3] = nil
end)
