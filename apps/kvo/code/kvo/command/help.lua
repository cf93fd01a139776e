-- help: the registered commands with their short descriptions, or one command's help text.
local Help = require("kvo.command"):derive("kvo.command.help")

Help.name = "help"
Help.abr = "h"
Help.shortDescription = "Shows help for the available commands"

function Help:help()
  return "#Shows help\n\n  ##Options\n\n  -- help: Shows a list of available **commands**\n" ..
    "  -- help <<command>>: Shows specific help for the __command__\n  "
end

function Help:action(cmdM, opt, param)
  local t, m = cmdM.terminal, cmdM.machine
  local word = param[1]
  if word then
    local c = m.commands[word] or m.acommands[word]
    if not c then
      t:red("Unknown command\n")
    elseif type(c.help) ~= "function" then
      t:red('No help for command "%s"\n', c.name)
    else
      cmdM:minimd(c:help())
    end
    return
  end
  t:ink6("\n %d ", #m.commandList):ink3("available commands:\n\n")
  for _, c in ipairs(m.commandList) do
    t:ink7("  %10s ", c.name):ink4("- "):ink1("%-8s", "(" .. tostring(c.abr) .. ")"):ink4(": ")
      :dark("%s\n", tostring(c.shortDescription))
  end
  t:ink7("\nYou can evaluate expression in the terminal with"):ink4(" = "):ink3("expression\n\n")
  t:ink0("Examples:\n"):dark("=9+5*2\n"):dark("=(#f<<4) & #c0\n\n")
end

return Help
