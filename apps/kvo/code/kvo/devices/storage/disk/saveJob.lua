-- Saving changed floppy disks back to their files, for machines with a disk controller: a controller job that
-- every second looks at each drive and, when its disk is dirty while the controller's head is unloaded, copies
-- the disk's cells under the lock (the machine does not run meanwhile) and clears the dirty marks, then encodes
-- the image from the copy and writes the file after unlocking. A failed write marks the disk dirty again (the next turn tries again) and shows the
-- reason once; a read-only disk (write-protected, or a member of a ZIP archive) is never written.
--
--   local job = require("kvo.devices.storage.disk.saveJob")
--   job.start(controller, function() return upd765, { [0] = diskA, [1] = diskB } end)
--   job.saveDrive(controller, upd765, disk)   -- one drive now; true, false (nothing to do) or nil and a message
local File = require("lumo.io.file")
local bit = require("bit")
local withLock = require("kvo.controller.lock").withLock

local band = bit.band
local format, tostring = string.format, tostring

local M = {}

M.PERIOD = 1        -- seconds between two looks
M.HEAD_LOADED = 2   -- the controller's `control` bit: a command is using the disk
M.LOCKED = 0.0005   -- seconds the copy under the lock may take, for `pace`

-- Whether a disk's image may be written to its file.
local function writable(disk)
  if disk.readOnly or disk.noWrite then return false end
  if not disk.path then return false end
  return disk.handle.wp == 0
end
M.writable = writable

-- Marks of the tracks changed since the last save (taken and cleared together, under the lock).
local function takeMarks(disk)
  local h = disk.handle
  local marks = {}
  for t = 0, h.tracks - 1 do
    if h.index[t].dirty ~= 0 then
      marks[#marks + 1] = t
      h.index[t].dirty = 0
    end
  end
  h.dirty = 0
  return marks
end

local function putMarks(disk, marks)
  local h = disk.handle
  for _, t in ipairs(marks) do h.index[t].dirty = 1 end
  h.dirty = 1
end

-- Saves one drive's disk when it is dirty and the controller idle. Under the lock only the cells are copied
-- and the marks taken; the image is encoded from the copy and written after unlocking. True when written;
-- false when there was nothing to write (clean, busy or read-only); nil and the message when the encoding or
-- the write failed (the disk is dirty again and the file as it was).
--
-- `pace`, when given, is called before the lock (with the seconds the copy may take) and between tracks while the
-- image is encoded from the copy (a task passes one that yields when its slice is spent, so that a whole changed
-- disk does not hold up a frame), and the file is then written on libuv's thread pool while the task waits
-- (File.saveInTask).
function M.saveDrive(ctl, upd765, disk, pace)
  if not disk or disk.handle == nil then return false end
  local marks
  if disk.reserveCells and disk.handle.dirty ~= 0 then disk:reserveCells(pace) end
  -- (the copy under the lock starts a slice of its own)
  if pace then pace(M.LOCKED) end
  withLock(ctl, function()
    local h = disk.handle
    if h.dirty == 0 or band(upd765.control, M.HEAD_LOADED) ~= 0 then return end
    if not writable(disk) then
      h.dirty = 0
      return
    end
    if disk.freezeCells then disk:freezeCells() end
    marks = takeMarks(disk)
  end)
  if not marks then return false end
  local frozen = disk.freezeCells ~= nil
  local ok, bytes, commit = pcall(disk.imageBytes, disk, pace)
  if frozen then disk:thawCells() end
  if not ok or not bytes then
    withLock(ctl, function() putMarks(disk, marks) end)
    return nil, ok and commit or tostring(bytes)
  end
  -- (a paced save runs in a task: the file is written off the thread meanwhile)
  local saved, _, msg = (pace and File.saveInTask or File.save)(disk.path, bytes)
  if not saved then
    withLock(ctl, function() putMarks(disk, marks) end)
    return nil, format("cannot write %s: %s", tostring(disk.path), tostring(msg))
  end
  commit()
  for _, t in ipairs(marks) do
    if disk.tracks and disk.tracks[t + 1] then disk.tracks[t + 1].dirty = false end
  end
  return true
end

-- The job: drives() returns the controller record and the disks by drive (0, 1). A failure's message shows
-- once until that disk saves again.
function M.start(ctl, drives)
  local failed = setmetatable({}, { __mode = "k" })
  local function turn()
    local upd765, disks = drives()
    if upd765 == nil or not disks then return end
    for unit = 0, 1 do
      local d = disks[unit]
      if d then
        local ok, err = M.saveDrive(ctl, upd765, d)
        if ok then
          failed[d] = nil
        elseif ok == nil and not failed[d] then
          failed[d] = true
          if type(ctl) == "table" and ctl.message then
            ctl:message { text = "Error saving disk.", subtext = err, icon = "floppy", color = "#a00" }
          end
        end
      end
    end
  end
  if type(ctl) == "table" and ctl.addJob then return ctl:addJob(turn, M.PERIOD), turn end
  return nil, turn
end

return M
