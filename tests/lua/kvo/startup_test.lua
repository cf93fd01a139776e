local t = require("testing")
-- Machines made here keep their frames in the plain chain, which frees itself (the render chain belongs to a window).
require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
local fx = require("iofixtures")
local bootArgs = require("__bootArgs")
local startup = require("kvo.startup")

-- A console that keeps the text it is given (colours dropped).
local function recorder()
  local out = { text = {} }
  return setmetatable(out, { __index = function(_, name)
    return function(self, a, b)
      local s = name == "ink" and b or a
      if s ~= nil then self.text[#self.text + 1] = tostring(s) end
      return self
    end
  end })
end
local function textOf(out) return table.concat(out.text) end

t.case("arguments survive concatArgs and explitArgs unchanged", function()
  -- (a single empty argument joins to the same text as no argument at all: the one case the format cannot tell)
  local cases = { {}, { "", "" }, { "a", "b" }, { "~" }, { "\\" }, { "\\~" }, { "\\\\~" }, { "a~b", "c\\d", "" },
    { "~~", "\\\\", "~\\", "x" }, { "-b", "zx48k" } }
  math.randomseed(32)
  local alphabet = { "~", "\\", "a", " ", "-", "\\~", "\\\\~" }
  for _ = 1, 200 do
    local args = {}
    for i = 1, math.random(2, 5) do
      local parts = {}
      for j = 1, math.random(0, 6) do parts[j] = alphabet[math.random(#alphabet)] end
      args[i] = table.concat(parts)
    end
    cases[#cases + 1] = args
  end
  for _, args in ipairs(cases) do
    t.eq(bootArgs.explitArgs(bootArgs.concatArgs(args)), args, table.concat(args, "|"))
  end
end)

t.case("load: files, members, members of an archive inside an archive; nothing when missing; a bounded depth", function()
  local dir = t.tmpdir()
  fx.write(dir .. "/plain.txt", "plain")
  fx.zip(dir .. "/outer.zip", { ["a.txt"] = "member", ["inner.zip"] = { ["b.txt"] = "inner member" } })
  t.eq(startup.load(nil), nil)
  t.eq(tostring(startup.load(dir .. "/plain.txt")), "plain")
  t.eq(tostring(startup.load(dir .. "/outer.zip@:zip:@a.txt")), "member")
  t.eq(tostring(startup.load(dir .. "/outer.zip@:zip:@inner.zip@:zip:@b.txt")), "inner member")
  t.eq(startup.load(dir .. "/outer.zip@:zip:@none.txt"), nil)
  t.eq(startup.load(dir .. "/absent.txt"), nil)
  -- a chain of ten archives, each holding only the next
  local chain = { ["x.txt"] = "bottom" }
  for _ = 1, 9 do chain = { ["n.zip"] = chain } end
  fx.zip(dir .. "/chain.zip", chain)
  local path = dir .. "/chain.zip" .. string.rep("@:zip:@n.zip", 9) .. "@:zip:@x.txt"
  t.eq(startup.load(path), nil)
  local short = dir .. "/chain.zip" .. string.rep("@:zip:@n.zip", 9)
  t.eq(startup.load(short), nil, "nine levels are beyond the limit")
  local ok = dir .. "/chain.zip" .. string.rep("@:zip:@n.zip", 7)
  t.ok(startup.load(ok) ~= nil, "seven levels are read")
  t.removeTree(dir)
end)

t.case("the machine list: one row per present machine, identifier right-aligned in 16 characters", function()
  local out = recorder()
  startup.list(out)
  local text = textOf(out)
  t.eq(text:sub(1, 21), "Available machines:\n\n")
  local rows = {}
  for line in text:sub(22):gmatch("[^\n]+") do rows[#rows + 1] = line end
  local leaves = require("kvo.architectures").leaves()
  t.eq(#rows, #leaves)
  t.eq(rows[1], "            cpc464: Amstrad CPC 464")
  t.ok(text:find("\n        cpc6128@fr: Amstrad CPC 6128 French\n", 1, true))
  t.ok(text:find("\n             zx16k: Zx Spectrum 16k\n", 1, true))
  t.ok(text:find("\n              hx10: Toshiba Hx-10p Pal\n             hx10d: Toshiba Hx-10d Ntsc\n"
    .. "             hx10s: Toshiba Hx-10s Ntsc\n", 1, true))
  t.ok(text:find("\n           smsntsc: SEGA MASTER SYSTEM\n", 1, true))
  for _, r in ipairs(rows) do t.ok(r:sub(1, 2) == "  " and r:sub(18, 21):match("^%S: %S$"), r) end
  t.ok(text:find("\n             zx48k: Zx Spectrum 48k\n", 1, true))
  t.ok(text:find("\n       pentagon128: Zx Spectrum Pentagon 128\n", 1, true))
end)

t.case("help lists the five options in order with their texts", function()
  local out = recorder()
  startup.help(out, startup.options({}))
  local text = textOf(out)
  local pos = 1
  for _, want in ipairs({ " -help (-h):\n    Shows information about the available options.\n",
    " -nocolor (-nc):\n    Disable colors in the terminal.\n",
    " -list (-li):\n    List the available machines and their machine id's.\n",
    " -boot (-b):\n    Boot the emulator in standalone mode.\n    The machine doesn't save the state in this mode.\n"
      .. "    EXAMPLE: Kestova -b cpc464 ;boots a temporal cpc464\n",
    " -noshader (-ns):\n    Disable the shader in the output view of the emulation.\n"
      .. "    Useful when running kvo in low end machines\n" }) do
    local a, b = text:find(want, pos, true)
    t.ok(a == pos, want)
    pos = (b or pos) + 1
  end
end)

t.case("boot: the first class of the identifier, made in boot mode, goes to the window maker with the fast boot", function()
  local got
  local m = startup.boot("zx16k", function(machine, callback) got = { machine, callback } return "window" end,
    recorder())
  t.ok(m)
  t.eq(got[1], m)
  t.eq(m._class.name, "kvo.machine.zxspectrum.spectrum16k")
  t.eq(m.mode, "boot")
  local fast = 0
  m.bootFast = function() fast = fast + 1 end
  local ctrl = {}
  got[2](ctrl)
  t.eq({ ctrl.noreset, fast }, { true, 1 })

  local out = recorder()
  t.eq(startup.boot("nosuch", function() error("no window for an unknown machine") end, out), nil)
  local text = textOf(out)
  t.eq(text:sub(1, 46), "Machine nosuch unknown.\n\nAvailable machines:\n\n")
end)

t.case("console: help and the list are answered before any display, every other command line is not", function()
  -- arguments -> answered (exit status) and a line the output holds
  local cases = {
    { { "-h" }, 0, " -list (-li):" },
    { { "-nc", "-li" }, 0, "             zx48k: Zx Spectrum 48k" },
    { { "-b", "zx48k", "-li" }, 0, "Available machines:" },
    { { "-b", "zx48k" }, nil },
    { {}, nil },
    { { "-ns" }, nil },
  }
  for _, c in ipairs(cases) do
    local out = recorder()
    local status = startup.console(c[1], out)
    local name = table.concat(c[1], " ")
    t.eq(status, c[2], name)
    if c[3] then
      t.ok(textOf(out):find(c[3], 1, true), name .. ": " .. c[3])
      t.ok(textOf(out):find("Kestova", 1, true), name .. ": the banner")
    else
      t.eq(textOf(out), "", name .. ": nothing printed")
    end
  end
  -- the program's console part, as the boot runs it on the main state
  local answer = require("kvo.main.console")
  t.eq(type(answer), "function")
  require("lumo.io.console").setDriver()
end)

t.case("run: help and list end with 0, an unknown machine with 1; the globals are made", function()
  local function run(args)
    local status
    startup.run(args, { exit = function(s) status = s end, makeWindow = function() return true end,
      startWindow = function() return true end })
    return status
  end
  t.eq(run({ "-h" }), 0)
  t.eq(run({ "-li" }), 0)
  t.eq(run({ "-nc", "-b", "nosuch" }), 1)
  t.eq(run({ "-ns" }), nil)
  t.eq(noShader, true)
  t.eq({ __version.major, __version.minor, __version.revision, __version.build }, { 2, 1, 2, 19324 })
  t.eq(type(__version.date), "string")
  t.ok(#__version.date > 0, "the build date")
  t.ok(ROMVAULT ~= nil)
  t.eq({ ls(1, 4), rs(16, 4), bnot(0), bxor(5, 1), bor(4, 1), band(6, 3) }, { 16, 1, -1, 4, 5, 2 })
  t.eq(load, startup.load)
  t.eq(type(initFonts), "function")
  t.eq(type(initAtlas), "function")
  t.eq(inverseTable({ { name = "a", class = "x" } }).a.class, "x")
  require("lumo.io.console").setDriver()
end)
