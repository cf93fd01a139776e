-- Seeds of the debugger layout target: saved layouts as the workspace writes them, and damaged ones. Writes into
-- arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local P = "kvo.layers.panels.debugger."
fuzz.writeSeeds(assert(arg[1], "usage: debuggersnap.lua FOLDER"), {
  ["leaf.lson"] = "{ class : '" .. P .. "z80regs' }",
  ["empty.lson"] = "{ splitted : false }",
  ["split.lson"] = "{ splitted : true, mode : 'horizontal', point : 0.4, one : { class : '" .. P .. "z80regs' }, "
    .. "two : { splitted : true, mode : 'vertical', point : 0.5, one : { class : '" .. P .. "mem' }, "
    .. "two : { class : '" .. P .. "monitor', data : { monitorView : 'previous' } } } }",
  ["bad.lson"] = "{ splitted : true, mode : 'diagonal', point : 7, one : { class : 'os' }, "
    .. "two : { class : 'kvo.no.such.module', data : 5 } }",
})
