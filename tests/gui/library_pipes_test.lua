-- The library window started with a data folder a user could have made by mistake: "options.lson" a named pipe,
-- and "machines.lson" listing a named pipe and one machine file twice. The window comes up with the default
-- settings (the pipe kept aside with a line saying why), the pipe's tile saying why it does not open beside the
-- machine's, the library file as it was; the pipe's "Close" takes it out of the library file. Nothing waits on a pipe: should
-- anything open one, a process opens it again and again from a minute on, and the checks fail instead of the run
-- hanging.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
ffi.cdef [[
char *mkdtemp(char *template);
]]

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

if not tm:romAvailable() then
  print("SKIPPED: no firmware " .. tm.ROM)
  gui.outq:push("quit", "77")
  return
end

local home = gui.home("pipes")

local startup = require("kvo.startup")
startup.globals()
noShader = true
local File = require("lumo.io.file")
local lson = require("lumo.data.lson")
local Main = require("kvo.controller.main")
local arch = require("kvo.architectures")
local settings = require("kvo.settings")
local folder = assert(settings.folder())

-- A named pipe with its deadline (the process that opens it a minute later, stopped at the end).
local watchers = {}
local function fifo(path)
  check(os.execute("mkfifo '" .. path .. "'") == 0, "cannot make the named pipe %s", path)
  local p = io.popen(("sh -c 'sleep 60; while [ -p \"$0\" ]; do exec 3<>\"$0\"; exec 3<&-; sleep 0.2; done' '%s'" ..
    " </dev/null >/dev/null 2>&1 & echo $!"):format(path))
  watchers[#watchers + 1] = tonumber(p:read("*l"))
  p:close()
end

-- A 48K machine file, listed twice after a named pipe; the settings file a named pipe.
local maker = Main.make { folder = folder, noUpdateCheck = true }
local m48 = assert(maker:createAt(select(2, arch.find("zx48k")), home .. "/Box.kvo")).path
fifo(home .. "/pipe.kvo")
check(settings.write(folder.machines, { home .. "/pipe.kvo", m48, m48 }), "library file written")
fifo(folder.options)

local lines = {}
local print0 = print
print = function(...)
  lines[#lines + 1] = table.concat({ ... }, " ")
  print0(...)
end

local win = Main.window { noIntro = true, noUpdateCheck = true }
local ctl = gui.stepInUpdate(win.controller)

gui.steps(function()
  gui.frameWait("the tiles", function() return not ctl.machinesPending end)
  gui.frames(5)
  print = print0
  check(win.titleText == "Kestova", "title %s", tostring(win.titleText))
  check(ctl.options.iconScale == 1, "the default settings")
  local notice = ("Unreadable file (Is a named pipe (FIFO), not a regular file) %s kept as %s.bad")
    :format(folder.options, folder.options)
  check(lines[1] == notice, "the notice: %s", tostring(lines[1]))
  check(File.kind(folder.options .. ".bad") == "other", "the pipe kept aside")
  -- the pipe keeps its tile with the reason, and its line: only the user's Close takes an entry out
  local views = ctl.mainLayer.grid.views
  check(#views == 2, "two tiles, not %d", #views)
  check(views[1].machine.unavailable and not views[2].machine.unavailable, "the pipe's tile says why it does not open")
  local listed = lson.decode(tostring(File.load(folder.machines)))
  check(#listed == 3 and listed[1] == home .. "/pipe.kvo" and listed[2] == m48, "the library file: %s",
    lson.encode(listed))

  -- The tile's "Close" (a right click, the context menu's third entry): the library file lists nothing.
  local xdo = gui.xdotool("Kestova")
  local s = win:scale()
  local tile = ctl.mainLayer.grid.views[1]
  local tx, ty = tile:screenCoords(tile.w / 2, 60)
  xdo(string.format("mousemove --window WIN %d %d click 3", math.floor(tx * s), math.floor(ty * s)))
  gui.frameWait("the context menu", function() return ctl.mainLayer.menu.modal end)
  gui.frames(20)
  local menu = ctl.mainLayer.menu
  local cx, cy = menu:screenCoords(100, 50)
  xdo(string.format("mousemove --window WIN %d %d click 1", math.floor(cx * s), math.floor(cy * s)))
  gui.frameWait("the tile closed", function() return #ctl.mainLayer.grid.views == 1 end)
  listed = lson.decode(tostring(File.load(folder.machines)))
  for _, p in ipairs(listed) do check(p == m48, "the library file after Close: %s", lson.encode(listed)) end
  check(#listed >= 1, "the library file after Close: %s", lson.encode(listed))

  for _, pid in ipairs(watchers) do os.execute("kill " .. pid .. " 2>/dev/null") end
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
