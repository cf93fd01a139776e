-- The console driver without colours: ink and paper write only their text, and a reset writes nothing.
local ansi = require("lumo.io.console.drivers.ansi")

local none = ansi:derive("lumo.io.console.drivers.none")
local instances = none.instances

function instances:ink(c, str) return self:write(str) end

function instances:paper(c, str) return self:write(str) end

function instances:reset() return self end

function instances:name() return "None" end

return none
