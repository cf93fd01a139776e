-- Releasing the payloads of window messages that no window will handle: the keys typed, the pointer moved, the
-- files dropped or a file dialog's answer while the program ends. Used by the application thread after "quit" and
-- by the main thread for what reached the application's queue after that thread stopped reading it.
local ffi = require("ffi")
require("lumo.interfaces.array")
require("brx.interfaces.window")
local C = ffi.C

local M = {}

local single = {
  keyDown = true, keyUp = true,
  mouseMove = true, mouseDown = true, mouseUp = true, mouseWheel = true,
  mouseLeaveWindow = true, mouseEnterWindow = true,
}

local function free(p)
  if p ~= nil then C.lumoFree(p) end
end

-- Releases what one message `e` carries (its payloads as popped).
function M.release(e, data, data2)
  if single[e] then
    free(data)
  elseif e == "text" and data ~= nil then
    free(ffi.cast("brxTextEvent*", data).text)
    free(data)
  elseif e == "filesDrop" and data ~= nil then
    local a = ffi.cast("lumoArrayS*", data)
    local items = ffi.cast("char**", a.data)
    for i = 0, a.i / a.d - 1 do free(items[i]) end
    C.lumoArrayFree(a)
  elseif (e == "openPath" or e == "savePath" or e == "selectFolderPath") and data ~= nil then
    -- (a dialog's answer that came after the window ended: a dialog outlives a window destroyed meanwhile)
    free(ffi.cast("brxFileEvent*", data).path)
    free(data)
  elseif e == "gameDeviceMsg" then
    free(data2)
  end
end

-- Pops every message still queued in `q` (a brx.thread.queue) and releases its payloads.
function M.drain(q)
  for _ = 1, 100000 do
    local e, _, _, data, data2 = q:pop()
    if not e then return end
    M.release(e, data, data2)
  end
end

return M
