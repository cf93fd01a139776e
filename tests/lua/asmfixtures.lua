-- Stand-ins for the assembler's tests: a shell whose terminal records its prints, a machine whose "mem" block
-- records its bytes, and folders of small files.
--
--   local fx = require("asmfixtures")
--   local shell = fx.shell(dir)        -- terminal.calls = { {colour, text}, ... }; io starts in dir (optional)
--   fx.printed(shell)                  -- every printed text, joined
local t = require("testing")
local IO = require("kvo.io")

local format, concat = string.format, table.concat

local M = {}

function M.hex(s)
  local out = {}
  for i = 1, #s do out[i] = format("%02X", s:byte(i)) end
  return concat(out, " ")
end

-- A machine stand-in with one block "mem" (also its default deployment block); `mem` holds what was written.
function M.machine()
  local mem = {}
  local block = { name = "mem", size = 65536, set = function(_, a, v) mem[a % 65536] = v end,
    get = function(_, a) return mem[a % 65536] or 0 end }
  local m = { mem = mem, defaultDeployBlock = function() return "mem" end }
  function m:getBlock(name) return name == "mem" and block or nil end
  function m:setM(a, v, name)
    assert(name == "mem", "block " .. tostring(name))
    block.set(self, a, v)
  end
  return m
end

function M.shell(dir)
  local calls = {}
  local terminal = { calls = calls }
  function terminal:printc(colour, fmt, ...)
    calls[#calls + 1] = { colour, select("#", ...) > 0 and format(fmt, ...) or fmt }
  end
  local shell = { terminal = terminal, machine = M.machine() }
  if dir then
    shell.io = IO.new(false, {})
    assert(shell.io:changePath("sys@" .. dir))
  end
  return shell
end

-- Forgets what the terminal printed so far.
function M.clear(shell)
  local calls = shell.terminal.calls
  for k = #calls, 1, -1 do calls[k] = nil end
end

-- An absolute path for a folder (the file system's relative paths start at the home folder).
function M.absolute(dir)
  if dir:sub(1, 1) == "/" then return dir end
  local p = io.popen("cd '" .. dir .. "' && pwd")
  local abs = p:read("*l")
  p:close()
  return abs
end

function M.printed(shell)
  local out = {}
  for _, c in ipairs(shell.terminal.calls) do out[#out + 1] = c[2] end
  return concat(out)
end

-- A new folder holding the files {name = bytes}.
function M.folder(files)
  local dir = t.tmpdir()
  for name, bytes in pairs(files) do
    local f = assert(io.open(dir .. "/" .. name, "wb"))
    f:write(bytes)
    f:close()
  end
  return dir
end

return M
