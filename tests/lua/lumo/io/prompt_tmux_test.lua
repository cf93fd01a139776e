-- The raw-mode prompt on a real terminal: tmux runs a script that prompts, and the test types into it.
local t = require("testing")
local ffi = require("ffi")

ffi.cdef("int getpid(void);")

local sh = t.sh

local function sleep(s) os.execute("sleep " .. s) end

t.case("arrows, history, Ctrl-C and UTF-8 typed into a terminal", function()
  require("lumo.color")
  t.ok(sh("tmux -V"):match("^tmux"), "tmux is not installed (tools/setup.sh installs it)")
  local exe = sh("readlink /proc/" .. ffi.C.getpid() .. "/exe"):gsub("%s+$", "")
  local dir = os.tmpname()
  os.remove(dir)
  os.execute("mkdir -p " .. dir)
  local script, out = dir .. "/prompt.lua", dir .. "/out.txt"
  local f = assert(io.open(script, "w"))
  f:write([[
local console = require("lumo.io.console")
local ffi = require("ffi")
local ctx = { history = {} }
local results = {}
for i = 1, 4 do
  local line = console.prompt("p> ", ctx)
  results[#results + 1] = line == nil and "<nil>" or string.format("%q", line)
end
results[#results + 1] = "raw=" .. ffi.C.lumoTtyIsRaw()
local f = assert(io.open(arg[1], "w"))
f:write(table.concat(results, "\n"), "\nend\n")
f:close()
]])
  f:close()
  local sock = "kvo-prompt-" .. ffi.C.getpid()
  local tmux = "tmux -L " .. sock .. " "
  os.execute(tmux .. "new-session -d -x 80 -y 24 '" .. exe .. " " .. script .. " " .. out .. "'")
  local function keys(...)
    local k = {}
    for i = 1, select("#", ...) do k[i] = "'" .. select(i, ...) .. "'" end
    os.execute(tmux .. "send-keys -t 0 " .. table.concat(k, " "))
    sleep(0.2)
  end
  local function literal(s)
    os.execute(tmux .. "send-keys -t 0 -l '" .. s .. "'")
    sleep(0.2)
  end
  -- Keys are typed only once the n-th prompt shows: typed earlier (a slow start under a loaded machine) they
  -- would reach the terminal before it is in raw mode.
  local function prompts(n)
    for _ = 1, 150 do
      local screen = sh(tmux .. "capture-pane -p -t 0 2>/dev/null") or ""
      local _, count = screen:gsub("p>", "")  -- (the pane drops trailing blanks)
      if count >= n then return end
      sleep(0.1)
    end
  end
  prompts(1)
  literal("hello")
  keys("Left", "Left", "X", "Enter")  -- helXlo
  prompts(2)
  keys("Up", "Right", "BSpace", "Enter") -- history: helXlo, end, delete -> helXl
  prompts(3)
  literal("añ€b")
  keys("Left", "BSpace", "Enter") -- añb
  prompts(4)
  literal("gone")
  keys("C-c")
  local text
  for _ = 1, 50 do
    local r = io.open(out, "r")
    if r then
      text = r:read("*a")
      r:close()
      if text:find("end\n", 1, true) then break end
    end
    sleep(0.1)
  end
  os.execute(tmux .. "kill-server 2>/dev/null")
  os.execute("rm -rf " .. dir)
  t.eq(text, '"helXlo"\n"helXl"\n"añb"\n<nil>\nraw=0\nend\n')
end)
