-- kvo.machine over the test machine class (the native 48K): boot, typing, gamepads, jumps, memory blocks, the
-- command registry, the state stack, withLock and the device checks.
local t = require("testing")
local ffi = require("ffi")
local tm = require("testmachine")
local Machine = require("kvo.machine")
local Device = require("kvo.device")
local withLock = require("kvo.controller.lock").withLock
local C = ffi.C

ffi.cdef("int usleep(unsigned int usec);")

local booted, fingerprint = tm.booted, tm.fingerprint

t.case("boots the 48K ROM and types PRINT 2+2", function()
  local rig, m = booted()
  local screen = tm.screenText(m)
  t.ok(screen[24]:find("1982 Sinclair Research Ltd", 1, true), "start-up line: " .. screen[24])
  -- "p" in keyword mode is PRINT; "+" is Symbol Shift + K
  m:typeCommand("p2+2\\n")
  screen = tm.screenText(m)
  t.eq(screen[1]:sub(1, 2), "4 ")
  t.ok(screen[24]:find("0 OK, 0:1", 1, true), "report line: " .. screen[24])
  rig:close()
end)

t.case("host keys as a US keyboard types them: Shift with a symbol key gives the symbol", function()
  local rig, m = booted()
  -- each entry: the host keys held together (HID usages, pressed in order); 225 is the left Shift
  local P, SHIFT, QUOTE, COMMA, DOT, SLASH, SEMI, MINUS, EQUALS, ENTER = 19, 225, 52, 54, 55, 56, 51, 45, 46, 40
  local TWO = 31
  local keys = { { P }, { SHIFT, QUOTE }, { SHIFT, COMMA }, { SHIFT, DOT }, { SHIFT, SLASH }, { SHIFT, SEMI },
    { SHIFT, MINUS }, { SHIFT, EQUALS }, { SHIFT, QUOTE }, { SEMI }, { TWO }, { SHIFT, EQUALS }, { TWO },
    { ENTER } }
  m:runFrames(1)
  for _, k in ipairs(keys) do
    m:downKey(k)
    m:runFrames(5)
    m:upKey(k)
    m:runFrames(5)
  end
  -- PRINT "<>?:_+";2+2
  local screen = tm.screenText(m)
  t.eq(screen[1]:sub(1, 8), "<>?:_+4 ")
  t.ok(screen[24]:find("0 OK, 0:1", 1, true), "report line: " .. screen[24])
  rig:close()
end)

t.case("typeCommand: escapes, skipped characters and the key and frame sequence", function()
  local m = tm.new()
  local log = {}
  m.asciiTable = { [97] = "A", [10] = "ENTER", [1] = "UP", [2] = "DOWN", [3] = "LEFT", [4] = "RIGHT" }
  m.runFrames = function(_, n) log[#log + 1] = "frames " .. n end
  m.downKey = function(_, k) log[#log + 1] = "down " .. k end
  m.upKey = function(_, k) log[#log + 1] = "up " .. k end
  m:typeCommand("a?\\u\\d\\l\\r\\n")
  local want = { "frames 1" }
  for _, k in ipairs({ "A", "UP", "DOWN", "LEFT", "RIGHT", "ENTER" }) do
    for _, e in ipairs({ "down " .. k, "frames 5", "up " .. k, "frames 5" }) do want[#want + 1] = e end
  end
  t.eq(log, want)
  -- the base class has no keyboard
  t.raises(function() Machine.instances.downKey(m, "A") end, "Not implemented")
end)

t.case("gamepad: pause clicks the chrome, layouts by device, changeGamepadConfig cycles", function()
  local m = tm.new()
  local clicks, calls = 0, {}
  local ctl = tm.controller(nil)
  ctl.chrome = { pause = { click = function() clicks = clicks + 1 end } }
  m.controller = ctl
  m.gamepadConfigs = {
    { name = "Kempston", fire1 = function(v, d) calls[#calls + 1] = { "kempston", v, d } end },
    { name = "Cursor", fire1 = function(v, d) calls[#calls + 1] = { "cursor", v, d } end },
  }
  m:gamepad("pause", 1, 3)
  m:gamepad("pause", 0, 3)
  t.eq(clicks, 1)
  t.eq(calls, {})
  m:gamepad("fire1", 1, 3)
  m:gamepad("left", 1, 3)           -- no function in the layout: nothing
  t.eq(calls, { { "kempston", 1, 3 } })
  t.eq(m.gamepads[3].index, 0)
  m:changeGamepadConfig(3)
  m:gamepad("fire1", 0, 3)
  m:changeGamepadConfig(3)
  m:changeGamepadConfig(5)          -- a device without a layout starts at the first
  t.eq(calls[2], { "cursor", 0, 3 })
  t.eq(m.gamepads[3].index, 0)
  t.eq(ctl.messages, { "Gamepad attached to Cursor", "Gamepad attached to Kempston", "Gamepad attached to Kempston" })
end)

t.case("jump and loadBin through blocks", function()
  local rig, m = booted()
  local pc = function() return m.handle.z80.r.pc end
  t.eq({ m:jump("rom:10") }, { false, "Only can jump to a cpu address." })
  t.eq({ m:jump("x y") }, { false, "Invalid address x y" })
  for _, c in ipairs({ { 0x8000, 0x8000 }, { "0x9000", 0x9000 }, { ffi.new("uint64_t", 0xA000), 0xA000 },
    { { block = "cpu", address = 0x1B000 }, 0xB000 } }) do
    t.eq(m:jump(c[1]), true)
    t.eq(pc(), c[2], tostring(c[1]))
  end
  t.eq({ m:loadBin("nope:5", "ab") }, { false, "Unknown address nope:5" })
  -- LD A,42 ; HALT at 0x8000, then run it
  t.eq(m:loadBin(0x8000, "\62\42\118", true), true)
  t.eq({ m:getM(0x8000), m:getM(0x8001), m:getM(0x8002) }, { 62, 42, 118 })
  t.eq(pc(), 0x8000)
  m:runFrames(1)
  t.eq(bit.rshift(m.handle.z80.r.af, 8), 42)
  rig:close()
end)

t.case("memory blocks: the search order, masking, unmapped pages and unknown blocks", function()
  local function block(name, size, tag)
    return { name = name, size = size, get = function(_, a) return tag .. ":" .. a end }
  end
  local D1 = Device:derive("testdevice.blocks1")
  D1.instances.mblocks = { x = block("x", 16, "d1"), y = block("y", 16, "d1") }
  local D2 = Device:derive("testdevice.blocks2")
  D2.instances.mblocks = { x = block("x", 16, "d2") }
  local M = tm:derive("testmachine.blocks")
  M.instances.mblocks = { cpu = Machine.cpuBlock(), x = block("x", 16, "m"), z = block("z", 4, "m") }
  local m = M.new()
  m.devices = { D1.new(), D2.new() }
  t.eq(m:getBlock("x").get(m, 1), "d2:1")     -- the last device attached first
  t.eq(m:getBlock("y").get(m, 17), "d1:1")    -- every access modulo the size
  t.eq(m:getBlock("z").get(m, 6), "m:2")
  t.eq(m:getBlock("w"), nil)
  local all = m:getBlock()
  t.eq({ all.x.get(m, 0), all.y.get(m, 0), all.z.get(m, 0), all.cpu.size }, { "d2:0", "d1:0", "m:0", 65536 })
  t.raises(function() m:getM(0, "w") end, "Unknown block")
  t.raises(function() m:setM(0, 1, "w") end, "Unknown block")
  -- a class without blocks
  local Bare = Machine:derive("testmachine.bare")
  t.raises(function() Bare.new():getBlock("cpu") end, "declares no memory blocks")

  -- the "cpu" block over the native pages and debug bytes
  m:configure()
  local h = m.handle
  m:setM(0x18001, 0x5A)                        -- 0x8001
  t.eq(h.ram[1][1], 0x5A)
  local page = h.bank[2]
  h.bank[2] = nil
  t.eq(m:getM(0x8001), 255)
  m:setM(0x8001, 7)                            -- nothing to write to
  h.bank[2] = page
  t.eq(m:getM(0x8001), 0x5A)
  local cpu = m:getBlock("cpu")
  cpu.setD(m, 0x1FFFF, 3)
  t.eq({ h.cpuD[0xFFFF], cpu.getD(m, 0xFFFF) }, { 3, 3 })
  -- per-block accessors over native arrays
  local get, set = Machine.getMBlock("ram", 2, 16384), Machine.setMBlock("ram", 2, 16384)
  set(m, 0x4005, 9)
  t.eq({ h.ram[2][5], get(m, 5) }, { 9, 9 })
end)

t.case("the command registry: duplicates ignored, sorted by name, registerCommands skips missing modules", function()
  local m = tm.new()
  m.commands, m.acommands, m.commandList = {}, {}, {}   -- without the shell's built modules
  local ls, ls2, cd = { name = "ls", abr = "l" }, { name = "ls", abr = "x" }, { name = "cd", abr = "l" }
  m:registerCommand(ls)
  m:registerCommand(ls2)
  m:registerCommand(cd)
  t.eq({ m.commandList[1], m.commandList[2], #m.commandList }, { cd, ls, 2 })
  t.eq({ m.commands.ls, m.acommands.l, m.acommands.x }, { ls, cd, nil })
  m:unregisterCommand(cd)
  t.eq({ m.commandList, m.commands.cd, m.acommands.l }, { { ls }, nil, nil })

  local help, clear = { name = "help", abr = "h" }, { name = "clear", abr = "cls" }
  package.preload["kvo.command.help"] = function() return help end
  package.preload["kvo.command.clear"] = function() return clear end
  package.loaded["kvo.command.help"], package.loaded["kvo.command.clear"] = nil, nil
  local m2 = tm.new()
  t.eq({ m2.commands.help, m2.commands.clear, m2.acommands.cls }, { help, clear, clear })
  for i = 2, #m2.commandList do t.ok(m2.commandList[i - 1].name < m2.commandList[i].name, "sorted by name") end
  package.preload["kvo.command.clear"] = function() error("broken module") end
  package.loaded["kvo.command.clear"] = nil
  t.raises(function() tm.new() end, "broken module")
  package.preload["kvo.command.help"], package.preload["kvo.command.clear"] = nil, nil
  package.loaded["kvo.command.help"], package.loaded["kvo.command.clear"] = nil, nil
  t.eq(#Machine.COMMANDS, 41)
end)

t.case("the state stack: push, pop, stateLoad and their bounds", function()
  local rig, m = booted()
  t.eq(m:popState(), false)
  local before = fingerprint(m)
  m:pushState()
  t.ok(m.stateStack[1].time:match("^%d+$"), "time as decimal text")
  m:typeCommand("p\\n")
  t.ok(fingerprint(m).ram ~= before.ram)
  t.eq({ m:stateLoad(0), m:stateLoad(2), m:stateLoad("1") }, { false, false, false })
  t.eq(m:stateLoad(1), true)
  t.eq(fingerprint(m), before)
  t.eq(#m.stateStack, 1)
  m:runFrames(3)
  t.eq(m:popState(), true)
  t.eq(fingerprint(m), before)
  t.eq({ #m.stateStack, m:popState() }, { 0, false })
  rig:close()
end)

t.case("withLock: results, errors raised again and the lock free on every path", function()
  local rig, m = booted()
  t.eq({ withLock(rig.controller, function(a, b) return a + b, "x" end, 2, 3) }, { 5, "x" })
  t.eq({ withLock(nil, function(a) return a end, 4) }, { 4 })
  local obj = { why = "table error" }
  local ok, err = pcall(withLock, rig.handle, function() error(obj) end)
  t.eq({ ok, err == obj }, { false, true })
  t.raises(function() withLock(rig.controller, error, "plain error", 0) end, "plain error")
  -- The audio callback takes the same lock: the machine runs only when the lock was released.
  local frame = tonumber(rig.handle.frame)
  C.kvoEmulationControllerStart(rig.handle)
  for _ = 1, 200 do
    if tonumber(rig.handle.frame) > frame + 5 then break end
    C.usleep(10000)
  end
  C.kvoEmulationControllerPowerOff(rig.handle)
  t.ok(tonumber(rig.handle.frame) > frame + 5, "the audio thread ran the machine")
  rig:close()
end)

t.case("kvo.device check texts and base behaviour", function()
  local A = Device:derive("testdevice.checkA")
  A.instances.name, A.instances.slot = "Alpha", "expansion"
  local B = Device:derive("testdevice.checkB")
  B.instances.name, B.instances.slot = "Beta", "expansion"
  local N = Device:derive("testdevice.checkN")
  N.instances.name = "NoFirmware"
  function N:romAvailable() return false end
  local m = { devices = {} }
  t.eq({ A:check(m) }, { true })
  t.eq({ N:check(m) }, { false, "Firmware for device NoFirmware not available" })
  m.devices[1] = A.new()
  t.eq({ A:check(m) }, { false, "Device Alpha already connected" })
  t.eq({ B:check(m) }, { false, "Device Beta incompatible with Alpha" })
  local d = A.new({ value = 3 })
  t.eq({ d.value, d:save(), d:saveSnapshot(), d:translate() }, { 3, { class = "testdevice.checkA" }, {}, nil })
end)

t.case("tapeLCDInfo, debuggerPanels and the base hooks", function()
  local m = tm.new()
  local out = {}
  local line = {}
  function line:gold(s) out[#out + 1] = s return self end
  function line:printc(_, f, ...) out[#out + 1] = string.format(f, ...) return self end
  m:tapeLCDInfo(line)
  m.tapePanel = { tape = { size = function() return 3500000 * 3725 + 10 end, pos = function() return 10 end } }
  m:tapeLCDInfo(line)
  t.eq(out, { "NO TAPE", "TAPE ", "-1:02:05" })
  local names, views = {}, {}
  for i, p in ipairs(m:debuggerPanels()) do
    names[i] = p.name
    views[i] = p.options and p.options.monitorView or ""
  end
  t.eq(names, { "Z80 Registers", "Z80 Disassembly", "Memory", "Disassembly", "Monitor Raster",
    "Monitor Raster & Previous", "Monitor Last Frame", "Terminal" })
  t.eq(views, { "", "", "", "", "actual", "previous", "last", "" })
  t.eq({ m:cpufreq(), m:framesSec(), m:defaultDeployBlock(), m:debugEnabled(), m:joyEmu() }, { 0, 50, "cpu", false, 0 })
  t.eq({ m:size() }, { 320, 240 })
  t.eq({ m.chain.w, m.chain.h, m.mode, m.delay, m.audioFrec }, { 364, 288, "normal", 200, 109375 })
  t.eq(m:snapDecoders().ext, { "kvostate" })
  t.eq(m.io.machine, m)
end)

t.case("machines make their frame chain through the one factory", function()
  local Chain = require("kvo.machine.chain")
  local Native = require("kvo.machine.chain.native")
  local made = {}
  local old = Chain.use({ new = function(w, h, sx, sy)
    made[#made + 1] = { w, h, sx, sy }
    return Native.new(w, h, sx, sy)
  end })
  local m = tm.new({ sx = 2 })
  Chain.use(old)
  t.eq(made, { { 364, 288, 2, 1 } })
  t.eq({ m.chain.w, m.chain.sx }, { 364, 2 })
  t.raises(function() Native.new(0, 10) end, "bad frame size")
end)
