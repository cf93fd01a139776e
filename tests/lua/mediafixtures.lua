-- Shared by the tests of the media files machines write (disk, tape and SD card images, machine and state files):
-- the rigs whose messages they read, the disks they write, another program of this build and the rerun as an
-- ordinary user that file modes need.
--
--   local mf = require("mediafixtures")
--   if mf.asOrdinaryUser() then return end    -- run as root: the file's cases again as uid 65534
--   local dir = mf.folder()                   -- a folder removed when the case ends
--   local dsk = mf.newDisk(dir .. "/work")    -- a formatted CPC data disk, made by the new-disk chooser's writer
--   t.eq(mf.fileOf(path), before)            -- the file byte for byte, the same file
--   local shown = mf.keepMessages(rig)        -- the messages the rig's controller shows, kept whole
--   local rig = mf.closeOnce(rig)             -- closed once, at the latest when the case ends
local ffi = require("ffi")
local t = require("testing")

pcall(ffi.cdef, [[
unsigned geteuid(void);
long readlink(const char *path, char *buf, size_t size);
]])
local C = ffi.C

local M = {}

-- The program's own executable, which runs a script file as kvolua does.
function M.program()
  local buf = ffi.new("char[4096]")
  local n = tonumber(C.readlink("/proc/self/exe", buf, 4096))
  assert(n > 0, "no /proc/self/exe")
  return ffi.string(buf, n)
end

-- Root writes any file whatever its mode. Run as root, registers one case that runs the calling test file again
-- as an ordinary user (uid 65534) and passes when every case passed there, and returns true: the file then
-- registers nothing else. False for any other user.
function M.asOrdinaryUser()
  if C.geteuid() ~= 0 then return false end
  local file = t.currentFile
  t.case("as an ordinary user", function()
    local setpriv = t.sh("command -v setpriv"):match("%S+")
    if not setpriv then t.skip("no setpriv: file modes cannot be tried while running as root") end
    local out, ok = t.exec({ setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", M.program(), arg[0],
      file })
    io.stdout:write(out)
    t.ok(ok and ("\n" .. out):find("\n%d+ passed, 0 failed"), "the cases as uid 65534")
  end)
  return true
end

-- A folder removed when the case ends.
function M.folder()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  return dir
end

-- The bytes and the identity (device and inode) of a file: equal for the same file, byte for byte as it was.
function M.fileOf(path) return { bytes = t.readFile(path), id = require("lumo.io.file").identity(path) } end

-- The new-disk chooser's formatting row titled `title`.
function M.button(title)
  for _, b in ipairs(require("kvo.layers.panels.device.disk.new").BUTTONS) do
    if b[1] == title then return b end
  end
end

-- A formatted disk (the chooser's row `title`, default "CPC-Data 178k", of the extended DSK format's second
-- size) made by the new-disk chooser's writer at `path` (".dsk" added). Its path.
function M.newDisk(path, title)
  local New = require("kvo.layers.panels.device.disk.new")
  local n = New.new {}
  n.format, n.size = New.FORMATS[2], New.SIZES[2]
  return assert(n:createDisk(path, M.button(title or "CPC-Data 178k")))
end

-- The messages the rig's controller shows, kept whole (a list, filled as they come); the controller is made the
-- machine's as the window's is, and reads disk images as the window's controller reads them.
function M.keepMessages(rig)
  local ctl = rig.controller
  ctl.machine = rig.machine
  local shown = {}
  ctl.message = function(_, o) shown[#shown + 1] = o end
  ctl.load = function(_, path) return require("kvo.startup").load(path) end
  return shown
end

-- The kept messages whose text is `text`, in order.
function M.messages(shown, text)
  local out = {}
  for _, o in ipairs(shown) do
    if o.text == text then out[#out + 1] = o end
  end
  return out
end

-- The rig, its close made to run once; closed at the latest when the case ends.
function M.closeOnce(rig)
  local close = rig.close
  function rig:close()
    if self.closed then return end
    self.closed = true
    close(self)
  end
  t.cleanup(function() rig:close() end)
  return rig
end

return M
