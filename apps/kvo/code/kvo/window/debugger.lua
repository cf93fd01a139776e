-- What the debugger's windows answer to the emulation controller alike: `show` and `hide` (the controller calls
-- them with no window, the window itself with its own), `close` (the window leaves the controller's debugger
-- windows; closeForReuse for the windows kept for the next one asked for), and the keys and actions they pass
-- on to the controller.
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

-- The `close` of a window class whose closed windows wait for reuse in its list `cls.closed`: the window leaves
-- the debugger windows of its machine's controller (machineOf(window) gives the machine) and joins the list once.
function M.closeForReuse(cls, machineOf)
  return function(self)
    local m = machineOf(self)
    local c = m and m.controller
    if c and c.dettachWindow then c:dettachWindow(self) end
    for _, w in ipairs(cls.closed) do
      if w == self then return end
    end
    cls.closed[#cls.closed + 1] = self
  end
end

local NAMES = { "show", "hide", "close", "keyCommand", "cmdAction" }

-- Puts the shared methods (all, or those named) into a class's instances, keeping the ones the class defines itself.
function M.into(I, names)
  for _, k in ipairs(names or NAMES) do
    if rawget(I, k) == nil then I[k] = M[k] end
  end
  return I
end

return M
