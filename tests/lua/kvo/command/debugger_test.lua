-- The machine and debugger commands over the running 48K test machine with a real emulation controller: the
-- hold, stepping, step over, breakpoints, the state stack, power and reset, the z80 state table, dis and trace, and
-- a batch file's golden transcript.
local t = require("testing")
local ffi = require("ffi")
local tm = require("testmachine")
local shelltest = require("shelltest")
local Emulation = require("kvo.controller.emulation")
local C = ffi.C

ffi.cdef("int usleep(unsigned int usec);")

-- A shell over a booted, running test machine whose controller is the emulation window's without its window.
local function setup()
  local rig, m = tm.booted()
  local ctl = Emulation.make { machine = m }
  ctl.handle = rig.handle
  ctl.audio = { play = function() C.brxAudioDevicePlay(rig.audio) end, stop = function() C.brxAudioDeviceStop(rig.audio) end }
  m.controller = ctl
  local sh = shelltest.new { machine = m, controller = ctl }
  ctl.audio:play()
  ctl:start(true)
  t.cleanup(function() rig:close() end)
  return sh, ctl, m
end

-- Runs the typed line until the shell is idle, giving the emulation real time between loop steps.
local function exec(sh, line, seconds)
  sh:clear()
  sh:type(line)
  for _ = 1, (seconds or 3) * 1000 do
    if not sh.cmdM.thread or sh.cmdM.waiting then return sh:text() end
    sh:step()
    C.usleep(1000)
  end
  error("the command did not end: " .. line)
end

local function waitFor(f, what)
  for _ = 1, 3000 do
    if f() then return end
    C.usleep(1000)
  end
  error("timed out waiting for " .. what)
end

local function poke(m, address, bytes)
  for i, b in ipairs(bytes) do m:setM((address + i - 1) % 65536, b) end
end

local function ipc(m) return tonumber(m.handle.z80.ipc) end

-- Holds the machine and puts the processor at pc.
local function at(sh, ctl, m, pc)
  if not ctl:debug() then exec(sh, "stop") end
  exec(sh, ("z80 pc=#%x"):format(pc))
  t.eq(ipc(m), pc)
end

t.case("run, stop, step and tick: the hold, the refusals and one step per empty line", function()
  local sh, ctl, m = setup()
  for _, line in ipairs({ "step", "s", "over", "tick" }) do
    t.eq(exec(sh, line), "ERROR: Machine running\n\n", line)
  end
  t.eq(exec(sh, "run"), "\n  The emulation is already running.\n\n")
  t.eq(exec(sh, "stop"), "\n  Emulation stopped.\n\n")
  t.eq(ctl:debug(), true)
  t.eq(exec(sh, "st"), "\n  The emulation is already stopped.\n\n")
  -- NOP, NOP, LD HL,#1234, JR $
  poke(m, 0x8000, { 0x00, 0x00, 0x21, 0x34, 0x12, 0x18, 0xFE })
  at(sh, ctl, m, 0x8000)
  local text = exec(sh, "step")
  t.eq(ipc(m), 0x8001)
  t.ok(text:find("┃#8001 nop             ┃", 1, true), text)
  exec(sh, "")
  t.eq(ipc(m), 0x8002)
  exec(sh, "")
  t.eq({ ipc(m), tonumber(m.handle.z80.r.hl) }, { 0x8005, 0x1234 })
  -- a tick is one step of the native entry: the time moves, the instruction is not over
  poke(m, 0x8005, { 0x21, 0x78, 0x56 })
  local k = m:kvoMachine()
  local t0 = k.time
  exec(sh, "tick")
  t.ok(k.time > t0, "the time moved")
  t.eq(tonumber(m.handle.z80.r.hl), 0x1234, "LD HL not finished after one tick")
  for _ = 1, 20 do exec(sh, "") end
  t.eq(tonumber(m.handle.z80.r.hl), 0x5678, "empty lines went on ticking")
  -- a refused step leaves the machine as it was
  exec(sh, "z80 pc=#8000")
  exec(sh, "power off")
  local fp = tm.fingerprint(m)
  t.eq(exec(sh, "step"), "ERROR: Machine running\n\n")
  t.eq(exec(sh, ""), "", "the refusal ended the continuation")
  t.eq(tm.fingerprint(m), fp)
  exec(sh, "power on")
  t.eq(ctl:power(), true)
  exec(sh, "stop")
  t.eq(exec(sh, "run"), "\n  Emulation running.\n\n")
  t.eq(ctl:debug(), false)
  waitFor(function() return ctl:running() end, "the machine running")
end)

t.case("over: CALL, RST, a CALL across #ffff, a CALL not taken, other opcodes; Ctrl+C keeps it running", function()
  local sh, ctl, m = setup()
  -- #8000 CALL #9000; #8003 JR $; #8010 RST #38; #8011 JR $; #8020 XOR A; CALL NZ,#9000; #8024 JR $; #9000 RET
  poke(m, 0x8000, { 0xCD, 0x00, 0x90, 0x18, 0xFE })
  poke(m, 0x8010, { 0xFF, 0x18, 0xFE })
  poke(m, 0x8020, { 0xAF, 0xC4, 0x00, 0x90, 0x18, 0xFE })
  poke(m, 0x9000, { 0xC9 })
  -- #fffe CALL #f300 (its high byte is the ROM's first byte, #f3); #f300 RET
  poke(m, 0xFFFE, { 0xCD, 0x00 })
  poke(m, 0xF300, { 0xC9 })
  t.eq(m:getM(0), 0xF3)
  local cases = { { 0x8000, 0x8003 }, { 0x8010, 0x8011 }, { 0xFFFE, 0x0001 }, { 0x8020, 0x8021 } }
  for _, c in ipairs(cases) do
    at(sh, ctl, m, c[1])
    local text = exec(sh, "over")
    t.eq(ipc(m), c[2], ("over at #%04x"):format(c[1]))
    t.eq(ctl:debug(), true)
    t.eq(m.handle.cpuD[c[2]], 0, "the one-shot is gone")
    t.ok(text:find(("┃#%04x "):format(c[2]), 1, true), text)
  end
  -- the conditional call is not taken: an empty line steps over it all the same
  exec(sh, "")
  t.eq(ipc(m), 0x8024)
  -- a call that never comes back: Ctrl+C ends the wait, the machine runs on with the one-shot in place
  poke(m, 0x9100, { 0x18, 0xFE })
  poke(m, 0x8030, { 0xCD, 0x00, 0x91 })
  at(sh, ctl, m, 0x8030)
  sh:clear()
  sh:type("over")
  for _ = 1, 20 do
    sh:step()
    C.usleep(1000)
  end
  t.ok(sh.cmdM.thread, "over waits")
  sh.cmdM:cancel()
  t.eq(sh.cmdM.thread, nil)
  t.eq({ ctl:debug(), ctl:power() }, { false, true })
  t.eq(m.handle.cpuD[0x8033], 2)
  t.eq(exec(sh, "run"), "\n  The emulation is already running.\n\n")
end)

t.case("break: list, add, one-shots, removal, and refusals that change nothing", function()
  local sh, ctl, m = setup()
  t.eq(exec(sh, "break"), "Breakpoints:\n\nBreakpoint list empty\n\n")
  t.eq(exec(sh, "break cpu:#1234"), "Breakpoint added at address cpu:#1234\n\n")
  exec(sh, "b #1234")
  exec(sh, "b 0x5000")
  t.eq(exec(sh, "break"), "Breakpoints:\n\n 1: cpu:#1234\n 2: cpu:#1234\n 3: cpu:#5000\n\n")
  t.eq(exec(sh, "break -o #18003"), "Breakpoint added at address cpu:#8003\n\n")
  t.eq(m.handle.cpuD[0x8003], 2)
  local function debugBytes() return { m.handle.cpuD[0x10], m.handle.cpuD[0x1234], m.handle.cpuD[0x5000] } end
  local cases = {
    { "break rom:#10", 'ERROR: Invalid block "rom", breakpoints only allowed in the cpu block\n\n' },
    { "break nope:1", 'ERROR: Invalid block "nope", breakpoints only allowed in the cpu block\n\n' },
    { "break #12x", 'ERROR: Invalid Address "#12x"\n\n' },
    { "break -r 4", "ERROR: Invalid breakpoint index\n\n" },
    { "break -r x", "ERROR: Invalid breakpoint index\n\n" },
    { "break -r", "ERROR: Invalid breakpoint index\n\n" },
  }
  for _, c in ipairs(cases) do
    local before = { #ctl:breakpoints(), debugBytes() }
    t.eq(exec(sh, c[1]), c[2], c[1])
    t.eq({ #ctl:breakpoints(), debugBytes() }, before, c[1])
  end
  t.eq(exec(sh, "break -r 0x1 -x"), "Breakpoint #1 removed succesfully\n\n")
  t.eq(exec(sh, "break"), "Breakpoints:\n\n 1: cpu:#1234\n 2: cpu:#5000\n\n")
  t.eq(exec(sh, "break -x"), "All breakpoints removed\n\n")
  t.eq({ #ctl:breakpoints(), debugBytes() }, { 0, { 0, 0, 0 } })
  -- a one-shot stops the running loop once; a listed breakpoint every pass
  poke(m, 0x8000, { 0x00, 0x00, 0x00, 0x18, 0xFB })
  at(sh, ctl, m, 0x8000)
  exec(sh, "run")
  waitFor(function() return ctl:debug() end, "the one-shot")
  t.eq(ipc(m), 0x8003)
  ctl:checkBreak()   -- (the window's per-frame update)
  t.eq(m.handle.cpuD[0x8003], 0)
  exec(sh, "b #8001")
  exec(sh, "run")
  for i = 1, 2 do
    waitFor(function() return ctl:debug() end, "the breakpoint")
    t.eq(ipc(m), 0x8001)
    t.eq(m.handle.cpuD[0x8001], 1)
    if i == 1 then exec(sh, "run") end
  end
  exec(sh, "break -x")
  exec(sh, "run")
  C.usleep(20000)
  t.eq(ctl:debug(), false, "runs on with no breakpoint")
end)

t.case("push, pop and stack; power; reset forgets the one-shots", function()
  local sh, ctl, m = setup()
  exec(sh, "stop")
  t.eq(exec(sh, "stack"), "State stack empty.\n\n")
  m:setM(0x8000, 1)
  t.eq(exec(sh, "push"), "State pushed\n")
  m:setM(0x8000, 2)
  exec(sh, "pu")
  m:setM(0x8000, 3)
  local times = { m.stateStack[1].time, m.stateStack[2].time }
  t.eq(exec(sh, "ss"), ("   1: T:%s\n   2: T:%s\n\n"):format(times[1], times[2]))
  t.eq(exec(sh, "stack 1"), "State 1 loaded\n\n")
  t.eq({ m:getM(0x8000), #m.stateStack }, { 1, 2 })
  t.eq(exec(sh, "stack 0"), "Unknown state\n\n")
  t.eq(exec(sh, "stack 3"), "Unknown state\n\n")
  t.eq(exec(sh, "pop"), "State Poped\n")
  t.eq(m:getM(0x8000), 2)
  exec(sh, "po")
  t.eq(m:getM(0x8000), 1)
  t.eq(exec(sh, "pop"), "State stack is empty\n")
  -- power
  t.eq(exec(sh, "power"), "ERROR: Syntax error: power on|off\n\n")
  for _, c in ipairs({ { "power OFF", false }, { "power yes", true }, { "pow off", false }, { "power 1", true } }) do
    local text = exec(sh, c[1])
    t.eq(text, c[2] and "\n  Machine power on.\n\n" or "\n  Machine power off.\n\n", c[1])
    t.eq(ctl:power(), c[2], c[1])
  end
  -- a one-shot, then reset: gone
  exec(sh, "stop")
  exec(sh, "break -o #9000")
  t.eq(exec(sh, "reset"), "\n  Machine reseted\n\n")
  t.eq({ m.handle.cpuD[0x9000], next(ctl.breakpointsOneShoot) }, { 0, nil })
  t.eq(exec(sh, "reset -h"), "\n  Machine hard reseted.\n\n")
end)

t.case("z80: registers set and truncated, refusals, the stack column wrapping and a 64-bit time", function()
  local sh, ctl, m = setup()
  exec(sh, "stop")
  local r = m.handle.z80.r
  exec(sh, "z80 a=300 bc=#12345 h'=1+2 ix=-1 sp=#ffff pc=#8000")
  t.eq({ r.a, r.bc, r.hp, r.ix, r.sp, tonumber(m.handle.z80.ipc) }, { 44, 0x2345, 3, 0xFFFF, 0xFFFF, 0x8000 })
  local cases = {
    { "z80 a=1 q=2", 'ERROR: Invalid register "q"\n\n', 1 },
    { "z80 a=5 b", 'ERROR: Invalid parameter "b"\n\n', 5 },
    { "z80 a=6 b=1=2", 'ERROR: Invalid parameter "b=1=2"\n\n', 6 },
    { "z80 a=7 b=nosuch", 'ERROR: Invalid expression "nosuch"\n\n', 7 },
  }
  for _, c in ipairs(cases) do
    t.eq(exec(sh, c[1]), c[2], c[1])
    t.eq(r.a, c[3], "the earlier parameters applied: " .. c[1])
  end
  -- the stack column: SP = #ffff reads its word across the wrap
  m:setM(0xFFFF, 0x34)
  poke(m, 0x8000, { 0x21, 0x34, 0x12 })
  local km = m:kvoMachine()
  km.time = ffi.cast("uint64_t", 2) ^ 40 + 7
  local text = exec(sh, "z80")
  local lines = {}
  for l in text:gmatch("[^\n]+") do lines[#lines + 1] = l end
  t.eq(#lines, 15)
  t.eq(lines[1], "┏━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━┓")
  t.eq(lines[2], ("┃AF: #07%02x┃AF': #%02x%02x┃#ffff #f334┃#8000 ld hl,#1234     ┃"):format(r.f, r.ap, r.fp))
  t.ok(lines[3]:find("┃#0001 #", 1, true), lines[3])
  t.ok(lines[8]:find("┃PC: #8000┃SP : #ffff┃#000b #", 1, true), lines[8])
  t.ok(lines[14]:find("┃T:     1099511627783┃", 1, true), lines[14])
  -- values shown before are in ink5, changed ones in ink0
  local Theme = require("kvo.theme")
  local ink5, ink0 = shelltest.hex(Theme.palette().ink5), shelltest.hex(Theme.palette().ink0)
  -- the colour and text of the two characters after a mark
  local function colourAfter(mark)
    local text, colours = "", {}
    for _, run in ipairs(sh:runs()) do
      for i = 1, #run[2] do colours[#text + i] = run[1] end
      text = text .. run[2]
    end
    local _, e = text:find(mark, 1, true)
    return colours[e + 1], text:sub(e + 1, e + 2)
  end
  local function colourOfA() return colourAfter("AF: #") end
  exec(sh, "z80")
  t.eq({ colourOfA() }, { ink5, "07" })
  exec(sh, "z80 a=8")
  t.eq({ colourOfA() }, { ink0, "08" })
  t.eq(exec(sh, ""):match("┃AF: #08"), "┃AF: #08", "an empty line shows the table again")
end)

t.case("dis: the table, the continuation, the file lines and the refusals", function()
  local sh, ctl, m = setup()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  -- LD HL,#1234; DD DD 21 34 12 (LD IX,#1234 behind a repeated prefix); LD (IX-128),#ff; RET
  poke(m, 0x8000, { 0x21, 0x34, 0x12, 0xDD, 0xDD, 0x21, 0x34, 0x12, 0xDD, 0x36, 0x80, 0xFF, 0xC9 })
  local lines = {}
  for l in exec(sh, "dis CPU:#8000 3"):gmatch("[^\n]+") do lines[#lines + 1] = l end
  t.eq(lines, {
    "┏━━━━━┳━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓",
    "┃#8000┃21 34 12    ┃ld hl,#1234     ┃",
    "┃#8003┃dd dd 21 34 ┃ld ix,#1234     ┃",
    "┃#8008┃dd 36 80 ff ┃ld (ix-128),#ff ┃",
    "┗━━━━━┻━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛" })
  -- an empty line lists the next three
  lines = {}
  for l in exec(sh, ""):gmatch("[^\n]+") do lines[#lines + 1] = l end
  t.eq(lines[2], "┃#800c┃c9          ┃ret             ┃")
  -- only the first four bytes of a longer instruction; the widest text (16 columns) gets no padding
  poke(m, 0x9000, { 0xDD, 0xDD, 0x21, 0x34, 0x12, 0xDD, 0xCB, 0x80, 0x80 })
  lines = {}
  for l in exec(sh, "d #9001 2"):gmatch("[^\n]+") do lines[#lines + 1] = l end
  t.eq(lines[2], "┃#9001┃dd 21 34 12 ┃ld ix,#1234     ┃")
  local text = require("kvo.devices.cpu.z80.disassembler").one(string.char(0xDD, 0xCB, 0x80, 0x80))
  t.eq(#text, 16, text)
  t.eq(lines[3], ("┃#9005┃dd cb 80 80 ┃%s┃"):format(text))
  -- the file: no terminal output, the lines without inks
  t.eq(exec(sh, ("dis #8000 4 -o %s/d.asm"):format(dir)), "")
  t.eq(t.readFile(dir .. "/d.asm"), table.concat({
    "    ld hl,#1234     ;8000 21 34 12 ",
    "    ld ix,#1234     ;8003 dd dd 21 34 12 ",
    "    ld (ix-128),#ff ;8008 dd 36 80 ff ",
    "    ret             ;800c c9 " }, "\n"))
  t.eq(exec(sh, ""), "", "no continuation after a file")
  local cases = {
    { "dis", "ERROR: No address\n\n" },
    { "dis 8000 5 9", "ERROR: Syntax Error\n\n" },
    { "dis #zz", "ERROR: Invalid address '#zz'\n\n" },
    { "dis 0 1+1", "ERROR: Invalid limit '1+1'\n\n" },
    { "dis nope:0", "ERROR: Invalid Block 'nope'\n\n" },
    { "dis 8000 -o", "ERROR: Missing filename\n\n" },
    { "dis 8000 -o nodrive@/f.asm", 'ERROR: Error writing file "nodrive@/f.asm": Invalid Path\n\n' },
    { "dis 8000 -o " .. dir .. "/none/f.asm", ('ERROR: Error writing file "%s/none/f.asm": Invalid Path\n\n'):format(dir) },
  }
  for _, c in ipairs(cases) do t.eq(exec(sh, c[1]), c[2], c[1]) end
end)

t.case("trace: changed registers and flags, -a, the file, a breakpoint ends it, the refusals", function()
  local sh, ctl, m = setup()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  t.eq(exec(sh, "trace"), "ERROR: Number of steps missing\n\n")
  t.eq(exec(sh, "trace 1"):match("ERROR: Machine running\n\n$"), "ERROR: Machine running\n\n")
  -- DI; LD A,5; LD B,A; loop: DEC B; JR NZ,loop (uncontended RAM: fixed times)
  poke(m, 0x8000, { 0xF3, 0x3E, 0x05, 0x47, 0x05, 0x20, 0xFD })
  local function prepare()
    at(sh, ctl, m, 0x8000)
    exec(sh, "z80 af=0 bc=0 de=0 hl=0 af'=0 bc'=0 de'=0 hl'=0 ix=0 iy=0 sp=#c000")
    m.handle.z80.r.iff = 0
  end
  prepare()
  t.eq(exec(sh, "trace 0"), "")
  exec(sh, ("trace 6 -f %s/t.txt"):format(dir))
  t.eq(t.readFile(dir .. "/t.txt"), table.concat({
    "#8000 di              T:        0 iT:  4 ",
    "#8001 ld a,#05        T:        4 iT:  7 af: #0500 ",
    "#8003 ld b,a          T:       11 iT:  4 bc: #0500 ",
    "#8004 dec b           T:       15 iT:  4 af: #0502 bc: #0400 (N )",
    "#8005 jr nz,#8004     T:       19 iT: 12 ",
    "#8004 dec b           T:       31 iT:  4 bc: #0300 ",
    "" }, "\n"))
  t.eq(ipc(m), 0x8005)
  -- a file that cannot be written: the lines on the terminal, then the error
  prepare()
  local text = exec(sh, "trace 2 -f nodrive@/t.txt")
  t.ok(text:find("#8000 di              T:        0 iT:  4 \n#8001 ld a,#05        T:        4 iT:  7 af: #0500 \n" ..
    'ERROR: Error writing file "nodrive@/t.txt"', 1, true), text)
  prepare()
  exec(sh, ("trace 1 -a -f %s/a.txt"):format(dir))
  t.eq(t.readFile(dir .. "/a.txt"), "#8000 di              T:        0 iT:  4 af: #0000 bc: #0000 de: #0000 " ..
    "hl: #0000 afp: #0000 bcp: #0000 dep: #0000 hlp: #0000 ix: #0000 iy: #0000 sp: #c000 ()\n")
  -- the terminal: names with apostrophes, then an empty line traces on with the time counted from the start
  prepare()
  text = exec(sh, "trace 2 -a")
  t.ok(text:find("af': #0000 ", 1, true) and text:find("(S Z 5 H 3 P/V N C)", 1, true), text)
  text = exec(sh, "")
  t.ok(text:find("#8003 ld b,a          T:       11 iT:  4 af: #0500 bc: #0500 de:", 1, true), text)
  -- a listed breakpoint ends the trace there
  prepare()
  exec(sh, "b #8004")
  text = exec(sh, "trace 10")
  t.ok(text:find("\n\nBreakpoint 1 reached at #8004\n\n", 1, true), text)
  t.eq(ipc(m), 0x8004)
end)

-- A batch file over the running 48K: stop, a program poked in, the registers set, step, over a CALL, a breakpoint,
-- a trace into a file, run to the breakpoint. The transcript (the machine time in the register table aside) and
-- the trace file are the golden ones; the machine then stops at the breakpoint.
local BATCH_GOLDEN = [==[
>> stop

  Emulation stopped.

>> poke #8000 #f3 #cd #10 #80 #00 #18 #f9
POKE cpu:#8000=#f3
POKE cpu:#8001=#cd
POKE cpu:#8002=#10
POKE cpu:#8003=#80
POKE cpu:#8004=#00
POKE cpu:#8005=#18
POKE cpu:#8006=#f9
>> poke #8010 #3c #c9
POKE cpu:#8010=#3c
POKE cpu:#8011=#c9
>> z80 af=0 bc=0 de=0 hl=0 af'=0 bc'=0 de'=0 hl'=0 ix=0 iy=0 i=0 r=0 sp=#9000 pc=#8000
┏━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━┓
┃AF: #0000┃AF': #0000┃#9000 #0000┃#8000 di              ┃
┃BC: #0000┃BC': #0000┃#9002 #0000┃#8001 call #8010      ┃
┃DE: #0000┃DE': #0000┃#9004 #0000┃#8004 nop             ┃
┃HL: #0000┃HL': #0000┃#9006 #0000┃#8005 jr #8000        ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9008 #0000┃#8007 nop             ┃
┃IX: #0000┃IY : #0000┃#900a #0000┃#8008 nop             ┃
┃PC: #8000┃SP : #9000┃#900c #0000┃#8009 nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#900e #0000┃#800a nop             ┃
┃I: #00 R: #00 IM: 1 ┃#9010 #0000┃#800b nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9012 #0000┃#800c nop             ┃
┃ S Z 5 H 3 P/V N C  ┃#9014 #0000┃#800d nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9016 #0000┃#800e nop             ┃
┃T: @TIME@┃#9018 #0000┃#800f nop             ┃
┗━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━┛
>> step
┏━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━┓
┃AF: #0000┃AF': #0000┃#9000 #0000┃#8001 call #8010      ┃
┃BC: #0000┃BC': #0000┃#9002 #0000┃#8004 nop             ┃
┃DE: #0000┃DE': #0000┃#9004 #0000┃#8005 jr #8000        ┃
┃HL: #0000┃HL': #0000┃#9006 #0000┃#8007 nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9008 #0000┃#8008 nop             ┃
┃IX: #0000┃IY : #0000┃#900a #0000┃#8009 nop             ┃
┃PC: #8001┃SP : #9000┃#900c #0000┃#800a nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#900e #0000┃#800b nop             ┃
┃I: #00 R: #01 IM: 1 ┃#9010 #0000┃#800c nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9012 #0000┃#800d nop             ┃
┃ S Z 5 H 3 P/V N C  ┃#9014 #0000┃#800e nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9016 #0000┃#800f nop             ┃
┃T: @TIME@┃#9018 #0000┃#8010 inc a           ┃
┗━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━┛
>> over
┏━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━┓
┃AF: #0100┃AF': #0000┃#9000 #0000┃#8004 nop             ┃
┃BC: #0000┃BC': #0000┃#9002 #0000┃#8005 jr #8000        ┃
┃DE: #0000┃DE': #0000┃#9004 #0000┃#8007 nop             ┃
┃HL: #0000┃HL': #0000┃#9006 #0000┃#8008 nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9008 #0000┃#8009 nop             ┃
┃IX: #0000┃IY : #0000┃#900a #0000┃#800a nop             ┃
┃PC: #8004┃SP : #9000┃#900c #0000┃#800b nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#900e #0000┃#800c nop             ┃
┃I: #00 R: #04 IM: 1 ┃#9010 #0000┃#800d nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9012 #0000┃#800e nop             ┃
┃ S Z 5 H 3 P/V N C  ┃#9014 #0000┃#800f nop             ┃
┃━━━━━━━━━━━━━━━━━━━━┃#9016 #0000┃#8010 inc a           ┃
┃T: @TIME@┃#9018 #0000┃#8011 ret             ┃
┗━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━┛
>> break #8005
Breakpoint added at address cpu:#8005

>> trace 4 -f t.txt


Breakpoint 1 reached at #8005

>> run

  Emulation running.

]==]
local TRACE_GOLDEN = "#8004 nop             T:        0 iT:  4 \n\n\nBreakpoint 1 reached at #8005\n\n\n"

t.case("a batch of stop, z80, step, over, break, trace -f and run: the transcript and the trace file", function()
  local home = t.tmpdir()
  t.cleanup(function() t.removeTree(home) end)
  C.setenv("HOME", home, 1)
  local sh, ctl, m = setup()
  local lines = {
    "stop",
    -- DI; CALL #8010; NOP; JR #8000 / INC A; RET
    "poke #8000 #f3 #cd #10 #80 #00 #18 #f9",
    "poke #8010 #3c #c9",
    "z80 af=0 bc=0 de=0 hl=0 af'=0 bc'=0 de'=0 hl'=0 ix=0 iy=0 i=0 r=0 sp=#9000 pc=#8000",
    "step",
    "over",
    "break #8005",
    "trace 4 -f t.txt",
    "run",
  }
  local f = assert(io.open(home .. "/batch.txt", "wb"))
  f:write(table.concat(lines, "\n") .. "\n")
  f:close()
  m.handle.z80.r.iff = 0
  local text = exec(sh, "exec batch.txt", 10)
  waitFor(function() return ctl:debug() end, "the breakpoint")
  t.eq(ipc(m), 0x8005)
  t.eq((text:gsub("┃T:%s+%d+┃", "┃T: @TIME@┃")), BATCH_GOLDEN)
  t.eq(t.readFile(home .. "/t.txt"), TRACE_GOLDEN)
end)
