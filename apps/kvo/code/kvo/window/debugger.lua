-- What the debugger's windows answer to the emulation controller alike: `show` and `hide` (the controller calls
-- them with no window, the window itself with its own), `close` (the window leaves the controller's debugger
-- windows), and the keys and actions they pass on to the controller.
--
--   require("kvo.window.debugger").into(I)     -- at the end of a window class: what it does not define itself
--   require("kvo.window.debugger").into(I, { "show", "hide" })     -- only these
local type, ipairs, rawget = type, ipairs, rawget

local M = {}

function M.show(self, win)
  if win == nil then self.window:show() end
end

function M.hide(self, arg)
  if type(arg) ~= "table" then self.window:hide(arg) end
end

function M.close(self) self.controller:dettachWindow(self) end
function M.keyCommand(self, data) return self.controller:keyCommand(data) end
function M.cmdAction(self, c) return self.controller:cmdAction(c) end

local NAMES = { "show", "hide", "close", "keyCommand", "cmdAction" }

-- Puts the shared methods (all, or those named) into a class's instances, keeping the ones the class defines itself.
function M.into(I, names)
  for _, k in ipairs(names or NAMES) do
    if rawget(I, k) == nil then I[k] = M[k] end
  end
  return I
end

return M
