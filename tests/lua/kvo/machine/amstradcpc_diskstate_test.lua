-- A CPC 6128 whose state was taken in the middle of a disk operation comes back with its disk turning: the BASIC
-- `save` typed before runs on, or at least a CAT after it works, and the disk system never says the disc is
-- missing. (The restored controller had its motor stopped while the disk system, which keeps the motor running
-- for a while after each access, took it as running: "Drive A: disc missing" until the motor timed out.) The
-- state is taken at moments of the save, and restored the two ways the program does: from the machine file the
-- library opens (the window had written it while the save ran, and the program was then killed) and from a
-- state file.
local t = require("testing")
local bit = require("bit")
local cpc = require("cpc")
local mf = require("mediafixtures")
local lson = require("lumo.data.lson")

local band = bit.band

-- Moments of a save, as the floppy controller shows them at a frame's end.
local MOMENTS = {
  { name = "the motor running up, no command yet",
    at = function(u) return band(u.control, 1) ~= 0 and u.status == 0x80 and u.led == 0 end },
  { name = "a command in progress", at = function(u) return band(u.status, 0x10) ~= 0 end },
  { name = "the head loaded between commands",
    at = function(u) return band(u.control, 2) ~= 0 and band(u.status, 0x10) == 0 end },
}

-- The ways a state comes back.
local RESTORES = {
  { name = "the machine file",
    -- (the records as the file holds them)
    take = function(m) return lson.decode(lson.encode { snapshot = m:saveSnapshot(), media = m:saveMedia() }) end,
    put = function(m, s)
      m.snapshot, m.media = s.snapshot, s.media
      m:load()
    end },
  { name = "a state file",
    take = function(m, path)
      t.eq({ m:saveState(path) }, { true })
      return path
    end,
    put = function(m, path) t.eq({ m:loadState(path) }, { true }) end },
}

-- Whether a screen line matches a pattern (lower case); the line. "$last" matches the last line written.
local function line(m, pattern)
  local rows = cpc.screenText(m)
  if pattern == "$last ready" then
    for i = #rows, 1, -1 do
      if rows[i] ~= "" then return rows[i]:lower() == "ready" and rows[i] or nil end
    end
    return nil
  end
  for _, l in ipairs(rows) do
    if l:lower():match(pattern) then return l end
  end
end

-- Runs until a line matches `pattern`, failing at once when the disk system reports a fault.
local function runUntil(m, pattern, frames, what)
  for _ = 1, frames / 5 do
    m:runFrames(5)
    local fault = line(m, "missing") or line(m, "retry") or line(m, "fail")
    t.ok(not fault, what .. ": " .. tostring(fault) .. "\n" .. table.concat(cpc.screenText(m), "\n"))
    if line(m, pattern) then return true end
  end
  t.ok(false, what .. ": no " .. pattern .. " after " .. frames .. " frames\n" .. table.concat(cpc.screenText(m), "\n"))
end

-- Runs the machine a frame at a time until the controller is at the moment (at most `limit` frames).
local function stepTo(m, at, limit)
  local u = m.handle.upd765
  for _ = 1, limit do
    if at(u) then return true end
    m:runFrames(1)
  end
  return false
end

-- A rig closed once, at the latest when the case ends.
local function rigOnce() return mf.closeOnce(cpc.rig("cpc6128")) end

local dir = t.tmpdir()
t.cleanup(function() t.removeTree(dir) end)

for _, r in ipairs(RESTORES) do
  t.case("a state taken while BASIC saves to disk, restored from " .. r.name .. ": the disk is found", function()
    t.textViews()
    for i, mo in ipairs(MOMENTS) do
      local what = r.name .. ", " .. mo.name
      local dsk = mf.newDisk(string.format("%s/%s%d", dir, r.name:gsub(" ", ""), i))
      local a = rigOnce()
      local m = a.machine
      m:runFrames(100)
      t.eq(m:loadMedia(dsk), true)
      t.eq(m.disks[0].handle.wp, 0, what .. ": the disk writable")
      m:typeCommand('10 print "kestova"\\n')
      m:typeCommand('save "k1"\\n')
      t.ok(stepTo(m, mo.at, 600), what .. ": the moment not reached")
      local s = r.take(m, string.format("%s/state%d.kvostate", dir, i))
      a:close()
      -- a new machine, as the program started again
      local b = rigOnce()
      local m2 = b.machine
      r.put(m2, s)
      t.ok(m2.disks[0] and m2.handle.upd765.disk[0] == m2.disks[0].handle, what .. ": the disk in drive A")
      runUntil(m2, "$last ready", 1500, what .. ": the save")
      m2:typeCommand("cat\\n")
      runUntil(m2, "^k1 *%.bas", 1500, what .. ": CAT")
      b:close()
    end
  end)
end
