-- The base of every shell command. A command is a class that is never instantiated: the class table itself is
-- registered on the machine (registerCommand) and called by the command manager, so every operation gets the
-- class as `self`.
--
--   local Hello = require("kvo.command"):derive("kvo.command.hello")
--   Hello.name, Hello.abr, Hello.shortDescription = "hello", "hi", "Says hello"
--   function Hello:args() return { n = 1 } end            -- option "-n" takes one term
--   function Hello:action(cmdM, opt, param)
--     cmdM.terminal:ink3("hello %s\n", param[1] or "world")
--     if opt.n then return tonumber(opt.n.args[1]) end      -- a state: each empty line calls continue
--   end
--   function Hello:continue(cmdM, n) ... return n - 1 end   -- nothing (or false) ends the continuation
--   function Hello:help() return "#Says hello\n\n  -- hello: ...\n  " end
--
-- `action` (and `continue`) fail by raising an error whose message is the text to show. The values `action`
-- returns are the continuation state when the first one is true; `continue` gets them unpacked after cmdM and
-- returns the next state the same way. A command whose `lock` is true runs `action` and `continue` while the
-- emulation controller is locked, and must then never wait for input or yield.
local Command = require("lumo.class").new("kvo.command")

local EMPTY = setmetatable({}, { __newindex = function() error("kvo.command: the empty options table is shared", 2) end })

-- option name -> number of terms that follow it as its arguments
function Command:args() return EMPTY end

function Command:lock() return false end

return Command
