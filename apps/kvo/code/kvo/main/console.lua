-- The program's console part: the command lines it answers without a display (see __bootConsole).
return function(args) return require("kvo.startup").console(args) end
