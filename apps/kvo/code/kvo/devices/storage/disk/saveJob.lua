-- Saving changed floppy disks back to their files, for machines with a disk controller: a controller job that
-- every second looks at each drive and, when its disk is dirty while the controller's head is unloaded, copies
-- the disk's cells under the lock (the machine does not run meanwhile) and clears the dirty marks, then encodes
-- the image from the copy and writes the file after unlocking. A failed write marks the disk dirty again (the
-- next turn tries again) and shows the reason once. Changes to a disk whose file is never written (a member of a
-- ZIP archive, one named by a file the user did not choose here, one inserted read-only: the disk's fileRefusal)
-- are refused with the reason, shown once. The drive's write protection (`wp`, the pop-up's switch) only keeps
-- the machine from writing the disk: changes it made before the switch was turned back on are still saved.
--
--   local job = require("kvo.devices.storage.disk.saveJob")
--   job.start(controller, function() return upd765, { [0] = diskA, [1] = diskB } end)
--   job.saveDrive(controller, upd765, disk)   -- one drive now; true, false (nothing to do) or nil and a message
local File = require("lumo.io.file")
local bit = require("bit")
local withLock = require("kvo.controller.lock").withLock
local Timer = require("brx.timer")
local Hfe = require("kvo.devices.storage.disk.decoder.hfe")

local band = bit.band
local format, tostring = string.format, tostring

local M = {}

M.PERIOD = 1        -- seconds between two looks
M.HEAD_LOADED = 2   -- the controller's `control` bit: a command is using the disk
M.LOCKED = 0.0002   -- seconds of copying per lock in a paced save (and `pace`'s reserve before each)

-- Why a disk's file is never written, or nil.
local function refusal(disk)
  if disk.fileRefusal then return disk:fileRefusal() end
  if disk.readOnly or disk.noWrite then return tostring(disk.noWrite or "the disk was inserted read-only") end
  return nil
end

-- Whether a disk's image may be written to its file (whatever its drive's protection now).
local function writable(disk)
  if refusal(disk) then return false end
  return disk.path ~= nil
end
M.writable = writable

-- Copies the cells of the tracks from `from` on (disk:freezeCells) and takes their change marks into `marks`
-- (taken and cleared together, under the lock). The next track to copy when `more` stopped the copy, false
-- when the disk's tracks changed since the copy began, nil once done.
local function freeze(disk, from, marks, more)
  local h = disk.handle
  local to = h.tracks
  if disk.freezeCells then
    local stop = disk:freezeCells(from, more)
    if stop == false then return false end
    to = stop or to
  end
  for t = from, to - 1 do
    if h.index[t].dirty ~= 0 then
      marks[#marks + 1] = t
      h.index[t].dirty = 0
    end
  end
  if to < h.tracks then return to end
  return nil
end

local function putMarks(disk, marks)
  local h = disk.handle
  for _, t in ipairs(marks) do h.index[t].dirty = 1 end
  h.dirty = 1
end

-- Saves one drive's disk when it is dirty and the controller idle. Under the lock only the cells are copied
-- and the marks taken (paced, a part of the tracks at a time, M.LOCKED seconds each, so the machine is never held
-- up long); the image is encoded from the copy and written after unlocking. True when written;
-- false when there was nothing to write (clean, busy or no file); nil and the message when the encoding
-- or the write failed (the disk is dirty again and the file as it was) or the disk's file is never written (the
-- changes stay in the drive: "Disk write-protected" and the reason).
--
-- `pace`, when given, is called before the lock (with the seconds the copy may take) and between tracks while the
-- image is encoded from the copy (a task passes one that yields when its slice is spent, so that a whole changed
-- disk does not hold up a frame), and the file is then written on libuv's thread pool while the task waits
-- (File.saveInTask).
function M.saveDrive(ctl, upd765, disk, pace)
  if not disk or disk.handle == nil then return false end
  local marks, nextTrack
  if disk.reserveCells and disk.handle.dirty ~= 0 then disk:reserveCells(pace) end
  -- (paced, the copy is made a part at a time, each under the lock and starting a slice of its own)
  local more, t0, refused
  if pace then
    pace(M.LOCKED)
    more = function() return Timer.time() - t0 < M.LOCKED end
  end
  withLock(ctl, function()
    t0 = Timer.time()
    local h = disk.handle
    if h.dirty == 0 or band(upd765.control, M.HEAD_LOADED) ~= 0 then return end
    if not writable(disk) then
      h.dirty = 0
      refused = refusal(disk)
      return
    end
    -- (cleared first: a write to a track already copied marks the disk again)
    h.dirty = 0
    marks = {}
    nextTrack = freeze(disk, 0, marks, more)
  end)
  if refused then return nil, format("%s: %s: not written to %s", Hfe.PROTECTED, refused, tostring(disk.path)) end
  if not marks then return false end
  while nextTrack do
    pace(M.LOCKED)
    withLock(ctl, function()
      -- (not while a command uses the disk: the part waits for the next slice)
      if band(upd765.control, M.HEAD_LOADED) ~= 0 then return end
      t0 = Timer.time()
      nextTrack = freeze(disk, nextTrack, marks, more)
    end)
  end
  local frozen = disk.freezeCells ~= nil
  if nextTrack == false then
    -- (tracks were made meanwhile: the next round copies them all again)
    disk:thawCells()
    withLock(ctl, function() putMarks(disk, marks) end)
    return false
  end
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
