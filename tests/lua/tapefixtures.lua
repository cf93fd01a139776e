-- Shared by the tape tests.
local fixtures = {}

-- EXPECTED-edges.txt: "length count flags" per line; 16 and 32 fix the level of the pulse (low, high).
function fixtures.expectedEdges(text)
  local files, cur = {}, nil
  for line in text:gmatch("[^\n]+") do
    local name = line:match("^file (%S+)")
    if name then
      cur = {}
      files[name] = cur
    elseif line == "end" then
      cur = nil
    elseif cur and line:match("^%d") then
      local len, n, flags = line:match("^(%d+) (%d+) (%d+)")
      cur[#cur + 1] = { tonumber(len), tonumber(n), tonumber(flags) }
    end
  end
  return files
end

-- What the readers add by design: the 945 T-state tail of a standard-speed block and the closing pause of
-- 139776 after the last block of a TZX image. The set-level block 0x2B is not interpreted, so only durations
-- and alternation are compared after it.
local EXTRAS = {
  ["zero-tail.pzx"] = {},
  ["no-pilot-gdb.tzx"] = { closing = true, anyLevel = true },
  ["raw-data-block.tzx"] = { closing = true },
  ["trailing-pause-block.tzx"] = { closing = true, at = 3242, d = 945 },
}

-- Compares the pulses ({level, length} lists from pulsesOf(name)) of every file of EXPECTED-edges.txt with its
-- edges; returns the number of files checked. With `closingLow`, the closing pause must also be low.
function fixtures.checkEdges(t, text, pulsesOf, closingLow)
  local checked = 0
  for name, edges in pairs(fixtures.expectedEdges(text)) do
    local got = pulsesOf(name)
    local x = EXTRAS[name]
    if x.closing then
      local p = table.remove(got)
      t.eq(p[2], 139776, name .. ": closing pause")
      if closingLow then t.eq(p[1], 0, name .. ": closing pause low") end
    end
    if x.at then t.eq(table.remove(got, x.at)[2], x.d, name .. ": tail") end
    local i, still = 0, false
    for _, e in ipairs(edges) do
      local len, n, flags = e[1], e[2], e[3]
      if len == 0 then
        still = true -- a zero-length edge: the next pulse may keep the level
      else
        for k = 1, n do
          i = i + 1
          local p = got[i]
          t.ok(p, string.format("%s: pulse %d missing", name, i))
          t.eq(p[2], len, string.format("%s: pulse %d", name, i))
          if k == 1 and not x.anyLevel then
            if flags % 32 >= 16 then t.eq(p[1], 0, string.format("%s: pulse %d low", name, i)) end
            if flags % 64 >= 32 then t.eq(p[1], 1, string.format("%s: pulse %d high", name, i)) end
          end
          if i > 1 and not still then
            t.eq(p[1], 1 - got[i - 1][1], string.format("%s: pulse %d alternates", name, i))
          end
          still = false
        end
      end
    end
    t.eq(#got, i, name .. ": no further pulses")
    checked = checked + 1
  end
  return checked
end

-- Records one standard-speed block holding `bytes` (a pause after it) onto a tape whose deck records, as the
-- machine's output would have stepped it.
function fixtures.recordBlock(tape, bytes)
  local C = require("ffi").C
  local F = require("kvo.devices.storage.tape.format")
  local plan = F.plan("test")
  local b = plan:block()
  plan:standard(b, bytes, F.TAIL)
  plan:run(b, 3500000, 1)
  local rb = tape.handle.recBlock
  rb.index, rb.tsize = 0, 0
  for _, r in ipairs(F.runs(b)) do C.kvoTapeBlockAppend(rb, r[2], r[1]) end
end

return fixtures
