-- Boot module of the main state (main thread). The process entry has opened the display and set the globals
-- `arg` and `main`; this starts the application thread, hands it the main module and the arguments, routes
-- every window event to it and serves its window requests until it asks to quit or fails. The exit status is
-- left in the global __exitStatus: the status "quit" carries (0 without one), 1 after "threadError".
local Timer = require("brx.timer")
Timer.trace("boot module runs")
do
  local ok, v = pcall(require, "jit.v")
  if ok then jitv = v end
end
-- `dbg`, and `__basepath`: the build's source folder, where the debugger reads the built-in modules' sources.
do
  local ffi = require("ffi")
  pcall(ffi.cdef, "const char *kvoSourceDir(void);")
  local ok, dir = pcall(function() return ffi.string(ffi.C.kvoSourceDir()) end)
  require("lumo.debugger").install(ok and dir or nil)
end
local C = require("brx.interfaces.window")
require("brx.interfaces.timer")
local Thread = require("brx.thread")
local bootArgs = require("__bootArgs")
local requests = require("brx.window.requests")

local app = Thread.new("__bootAppThread", "render", "loop", 0)
-- The pictures' decoding helpers, started before the driver's load: the application thread's first pictures would
-- otherwise start them while the driver loads, and a thread start waits for a library's load to end.
require("brx.interfaces.render.image").brxImagePrefetchHelpers()
-- (only now: a thread started while the GL driver loads can miss the driver's thread-local initial values)
C.brxWindowLoadDriver()
Timer.trace("application thread started")
app.outQueue:push("main", main or "")
app.outQueue:push("arg", bootArgs.concatArgs(arg or {}))
C.brxWindowRegisterQueue(app.outQueue.pt)

__exitStatus = 0
while true do
  C.brxWindowGetEvent()
  local msg, submsg, wid, arg1, arg2 = app.inQueue:pop()
  if msg == nil then
    C.brxWindowWaitEvent(app.inQueue.pt, 10)
  elseif msg == "quit" then
    __exitStatus = tonumber(submsg) or 0
    app:stop()
    break
  elseif msg == "threadError" then
    print("ERROR IN THE THREAD", submsg)
    print("Exiting")
    __exitStatus = 1
    app:stop()
    break
  else
    local handler = requests[msg]
    if handler then handler(wid, submsg, arg1, arg2) end
  end
end
-- Window events posted after the application thread stopped reading (a key released as the program ended) are
-- released here; from now on the window pump releases them itself.
C.brxWindowRegisterQueue(nil)
require("brx.window.events").drain(app.outQueue)
app:free()
if __exitStatus == 0 then print("App exit successfully") end
