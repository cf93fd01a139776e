-- The assembler over any source text: assemble, resolve, deploy, and read the sections back. The directives that
-- read files find a small folder of the target's own (an included source, a binary); deployment copies between
-- sections (the shell stand-in has no machine, so a memory target is refused with its message). Template markers
-- are taken out of the input first: template code is a build script's code, run as written, not outside data. So
-- are the directives that write files, tapes and disks or mount drives (they would write anywhere on the host):
-- they become "nolist", which is accepted and ignored.
local fuzz = require("fuzz")
local IO = require("kvo.io")
local Asm = require("kvo.devices.cpu.z80.assembler")

local terminal = {}
function terminal:printc() end

local inc = fuzz.tempFile(" db 1,2\n if 0\n db 3\n endif\nincluded: dw $\n", "inc.asm")
fuzz.tempFile("\1\2\3\4\5\6\7\8", "data.bin")
local folder = inc:match("^(.*)/[^/]*$")
local io_ = IO.new(false, {})
assert(io_:changePath("sys@" .. folder))
-- the files as the sources name them: "inc.asm" and "data.bin"
local prefix = inc:match("([^/]*)inc%.asm$")
local shell = { terminal = terminal, io = io_ }

local function plain(s)
  local before
  repeat
    before = s
    s = s:gsub("##", "#"):gsub("{#", "{"):gsub("{=", "{")
  until s == before
  return s
end

local WRITERS = { "createtape", "createdisk", "tapeblock", "file", "mount", "umount" }

local function caseless(word) return (word:gsub("%a", function(c) return "[" .. c:lower() .. c:upper() .. "]" end)) end

function fuzzRun(s)
  s = plain(s)
  for _, w in ipairs(WRITERS) do s = s:gsub("%f[%w_.]" .. caseless(w) .. "%f[^%w_]", "nolist") end
  s = s:gsub('"inc%.asm"', '"' .. prefix .. 'inc.asm"'):gsub('"data%.bin"', '"' .. prefix .. 'data.bin"')
  local a = Asm.new({ cmdM = shell })
  a:assemble(s, 0, "fuzz.asm")
  a:resolve()
  a:deploy(shell)
  for _, sec in ipairs(a.sections) do a:sectionBytes(sec) end
end
