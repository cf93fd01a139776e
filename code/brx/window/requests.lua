-- The window requests the main thread serves for the application thread. The boot loop pops (name,
-- sub-message, window id, first pointer, second pointer) from the application thread's queue and calls
-- handlers[name](wid, submsg, arg1, arg2); the first pointer is the brxWindow. Names without a handler are
-- dropped.
local ffi = require("ffi")
local C = require("brx.interfaces.window")
require("brx.interfaces.window.dialogs")

local function win(p) return ffi.cast("brxWindow*", p) end

-- Size-limit requests carry a brxWindowPoint from lumoAlloc as second pointer; the handler releases it.
local function withPoint(native)
  return function(wid, submsg, w, point)
    if point ~= nil then
      local p = ffi.cast("brxWindowPoint*", point)
      native(win(w), p.x, p.y)
      C.lumoFree(point)
    end
  end
end

local handlers = {
  createWindow = function(wid, submsg, w) C.brxWindowCreate(win(w)) end,
  fullscreen = function(wid, submsg, w) C.brxWindowToggleFullScreen(win(w)) end,
  minimize = function(wid, submsg, w) C.brxWindowMinimize(win(w)) end,
  maximize = function(wid, submsg, w) C.brxWindowMaximize(win(w)) end,
  title = function(wid, submsg, w) C.brxWindowTitle(win(w), submsg or "") end,
  minSize = withPoint(C.brxWindowMinimunSize),
  maxSize = withPoint(C.brxWindowMaximunSize),
  show = function(wid, submsg, w) C.brxWindowShow(win(w)) end,
  hide = function(wid, submsg, w) C.brxWindowHide(win(w)) end,
  captureMouse = function(wid, submsg, w) C.brxWindowBeginCapture(win(w), 0) end,
  captureMouseEx = function(wid, submsg, w) C.brxWindowBeginCapture(win(w), 1) end,
  releaseMouse = function(wid, submsg, w) C.brxWindowEndCapture(win(w)) end,
  beginDrag = function(wid, submsg, w) C.brxWindowBeginDragging(win(w)) end,
  registerDropFiles = function(wid, submsg, w) C.brxWindowRegisterDropFileTarget(win(w)) end,
  -- The dialog request (second pointer) stays the sender's; the answer comes back as a window message.
  openPanel = function(wid, submsg, w, d) C.brxOpenDialog(win(w), ffi.cast("brxDialogS*", d)) end,
  savePanel = function(wid, submsg, w, d) C.brxSaveDialog(win(w), ffi.cast("brxDialogS*", d)) end,
  selectFolderPanel = function(wid, submsg, w) C.brxSelectFolderDialog(win(w)) end,
}

return handlers
