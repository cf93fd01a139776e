-- The disassembly list and its rows without a window: row texts (the last four bytes of a long instruction,
-- padding, no blank after an operand-less mnemonic), the ".asm" lines against their golden file, the change
-- check (memory, breakpoints, a block without debug bytes), in-place assembly and its failure, the gutter,
-- the CPU window's stack at the top of memory and its flags, the machine's memory getters and the autoLines
-- count, the rows' texts drawn as one, and the Disassembly View panel's saved layout loaded back.
local t = require("testing")
t.textViews()
local Dis = require("kvo.view.device.cpu.z80.disassembler")
local Line = require("kvo.view.device.cpu.z80.disline")
local Z80Window = require("kvo.window.device.cpu.z80")
local zxt = require("zxspectrum")

-- A 64 KB block over a table, with debug bytes unless `noDebug`.
local function block(bytes, noDebug)
  local mem, dbg = {}, {}
  for i = 0, 65535 do mem[i], dbg[i] = 0, 0 end
  for i, b in ipairs(bytes or {}) do mem[0x8000 + i - 1] = b end
  local b = { name = "cpu", size = 65536, mem = mem, dbg = dbg,
    get = function(_, a) return mem[a % 65536] end, set = function(_, a, v) mem[a % 65536] = v end }
  if not noDebug then
    b.getD = function(_, a) return dbg[a % 65536] end
    b.setD = function(_, a, v) dbg[a % 65536] = v end
  end
  return b
end

local function machineOf(b) return { getBlock = function(_, name) if name == "cpu" then return b end end } end

local function list(b, n, options)
  local o = { left = 0, top = 0, w = 400, h = 600, textSize = 20,
    data = { machine = machineOf(b), address = { block = "cpu", address = 0x8000 }, n = n or 4 } }
  for k, v in pairs(options or {}) do o[k] = v end
  local l = Dis.new(o)
  l:layout(400, 600)
  return l
end

local function row(l, i) return l.bound[l:itemAt(i)] end

t.case("row texts: address, the last four bytes, padding and the instruction", function()
  local l = list(block({ 0xDD, 0xDD, 0x21, 0x34, 0x12, 0x3E, 0x05, 0x00, 0xDD, 0x36, 0xFE, 0x07 }), 4)
  local want = {
    { "8000 dd 21 34 12 ", "ld ix,#1234" },
    { "8005 3e 05       ", "ld a,#05" },
    { "8007 00          ", "nop" },
    { "8008 dd 36 fe 07 ", "ld (ix-2),#07" },
  }
  for i, w in ipairs(want) do
    local r = row(l, i)
    t.eq({ r.addressLabel.text, r.instLabel.text }, w, "row " .. i)
  end
  t.eq(l:count(), 4)
  -- the row at the listing's start is tinted, also when the rows come back from the pool
  local b = block({ 0x00, 0x00, 0x00 })
  local hl = list(b, 3, { highlightPC = true })
  for _, start in ipairs({ 0x8000, 0x8001 }) do
    hl:updateData { machine = machineOf(b), address = { block = "cpu", address = start }, n = 3 }
    hl:layout(400, 600)
    t.eq({ row(hl, 1).tint, row(hl, 2).tint, row(hl, 1).data.pc }, { "#3fff", nil, start })
  end
  local plain = list(block({ 0x3E, 0x05 }), 1, { bytes = false })
  t.eq(row(plain, 1).addressLabel.text, "8000 ")
end)

t.case("a listing decoded again: rows kept or taken back show memory, breakpoints and the start as they are", function()
  local b = block({ 0x00, 0x00, 0x00, 0x00 })
  local l = list(b, 3, { highlightPC = true })
  local m = l.description.machine
  local function show(start)
    l:updateData { machine = m, address = { block = "cpu", address = start }, n = 3 }
    l:layout(400, 600)
    local out = {}
    for i = 1, 3 do
      local r = row(l, i)
      out[i] = string.format("%s|%s|%s|%s", r.addressLabel.text, r.instLabel.text, tostring(r.tint),
        tostring(r.hasBreakpoint))
    end
    return out
  end
  local first = row(l, 2)
  t.eq(show(0x8001)[1], "8001 00          |nop|#3fff|false", "the start's tint moves to the kept row")
  t.ok(row(l, 1) == first, "the row of #8001 is kept")
  b.mem[0x8002], b.mem[0x8003] = 0x3E, 0x07
  t.eq(show(0x8001), { "8001 00          |nop|#3fff|false", "8002 3e 07       |ld a,#07|nil|false",
    "8004 00          |nop|nil|false" }, "changed bytes under a kept row")
  -- every row leaves the screen, then the listing comes back with memory and a breakpoint changed meanwhile
  show(0x9000)
  b.mem[0x8001] = 0x3C
  b.dbg[0x8002] = 1
  t.eq(show(0x8000), { "8000 00          |nop|#3fff|false", "8001 3c          |inc a|nil|false",
    "8002 3e 07       |ld a,#07|nil|true" }, "rows taken back after changes")
end)

t.case("a list in a window follows its start in place: kept rows move, new rows are laid out", function()
  -- 8000 nop, 8001 ld a,#07, 8003 nop, 8004 ld b,#02, 8006 nop...
  local b = block({ 0x00, 0x3E, 0x07, 0x00, 0x06, 0x02, 0x00, 0x00 })
  local l = list(b, 4, { highlightPC = true })
  local win = { mustLayout = false, dirty = false }
  l.parent = { getWindow = function() return win end }
  local m, ih = l.description.machine, l.itemHeight
  local cases = {
    { 0x8001, { "ld a,#07", "nop", "ld b,#02", "nop" } },
    { 0x8003, { "nop", "ld b,#02", "nop", "nop" } },
    { 0x8000, { "nop", "ld a,#07", "nop", "ld b,#02" } },
    { 0x8004, { "ld b,#02", "nop", "nop", "nop" } },
  }
  for _, c in ipairs(cases) do
    l:updateData { machine = m, address = { block = "cpu", address = c[1] }, n = 4 }
    local where = string.format("from %04x", c[1])
    t.eq(win.mustLayout, false, where .. ": the window is not laid out again")
    for i, text in ipairs(c[2]) do
      local r = row(l, i)
      local _, y = r.matrix:apply(0, 0)
      t.eq({ r.instLabel.text, r.y, y, r.w, r.instLabel.run.dirty, r.tint ~= nil },
        { text, (i - 1) * ih, (i - 1) * ih, l.w, false, i == 1 }, where .. ", row " .. i)
    end
  end
end)

t.case("the rows' texts are drawn as one mesh at the rows' places; an edited row draws itself", function()
  local ffi = require("ffi")
  local b = block({ 0x00, 0x3E, 0x07, 0x00, 0x06, 0x02 })
  local l = list(b, 4, { hasBackground = false })
  local draws
  local r = { push = function() end, pop = function() end, pushMask = function() end, popMask = function() end,
    draw = function(_, d) draws[#draws + 1] = d end }
  local function vertex(m, i)
    local v = ffi.cast("brxVertex*", ffi.C.lumoArrayItem(m.vertices.pt, i))
    return { v.x, v.y, v.ax, v.ay, v.u, v.v, v.r }
  end
  -- (the labels' program stands in for the one a label makes with the GL)
  local program = {}
  local function render()
    for i = 1, 4 do row(l, i).addressLabel.program, row(l, i).instLabel.program = program, program end
    draws = {}
    l:render(r)
  end
  for _, start in ipairs({ 0x8000, 0x8001, 0x8000 }) do
    l:updateData { machine = l.description.machine, address = { block = "cpu", address = start }, n = 4 }
    l:layout(400, 600)
    render()
    local where = string.format("from %04x", start)
    t.eq(#draws, 1, where .. ": every text in one draw")
    local all, at = draws[1], 0
    for i = 1, 4 do
      local v = row(l, i)
      local m = v:textMeshNow()
      t.ok(m:count() > 0 and v.y == (i - 1) * l.itemHeight, where .. ", row " .. i)
      local want = vertex(m, 0)
      for k, d in ipairs({ v.x, v.y, v.x, v.y }) do want[k] = ffi.new("float[1]", want[k] + d)[0] end
      t.eq(vertex(all, at), want, where .. ", row " .. i .. "'s first vertex at its place")
      at = at + m:count()
    end
    t.eq({ all:count(), all.program }, { at, program }, where .. ": the rows' vertices and no more")
  end
  local drawn = {}
  for i = 1, 4 do row(l, i).render = function() drawn[#drawn + 1] = i end end
  row(l, 2):makeEditor().visible = true
  render()
  t.eq({ drawn, #draws }, { { 1, 2, 3, 4 }, 0 }, "each row draws itself while one is edited")
end)

t.case("the .asm lines match the golden file", function()
  local b = block({ 0xF3, 0xAF, 0x11, 0xFF, 0xFF, 0xC3, 0xCB, 0x11, 0xDD, 0xCB, 0x05, 0xC6, 0x18, 0xFE, 0xED, 0xB0 })
  local lines = Dis.asmLines(machineOf(b), b, 0x8000, 7)
  local f = assert(io.open(t.root .. "/tests/lua/kvo/view/disassembly.asm", "rb"))
  local golden = f:read("*a")
  f:close()
  t.eq(table.concat(lines, "\n"), golden)
end)

t.case("change check: memory, breakpoints, and a block without debug bytes", function()
  local b = block({ 0x3E, 0x05, 0x00 })
  local l = list(b, 2)
  local r = row(l, 1)
  t.eq(r:check(), false)
  b.mem[0x8001] = 0x06
  t.eq(r:check(), true, "a changed operand byte")
  l:reload()
  l:layout(400, 600)
  r = row(l, 1)
  t.eq({ r:check(), r.instLabel.text }, { false, "ld a,#06" })
  b.dbg[0x8000] = 1
  t.eq(r:check(), true, "a breakpoint set")
  l:reload()
  l:layout(400, 600)
  t.eq({ row(l, 1).hasBreakpoint, row(l, 1):check(), row(l, 2).hasBreakpoint }, { true, false, false })
  local nd = block({ 0x3E, 0x05 }, true)
  local l2 = list(nd, 1)
  t.eq({ row(l2, 1).hasBreakpoint, row(l2, 1):check() }, { false, false })
  nd.mem[0x8000] = 0
  t.eq(row(l2, 1):check(), true)
end)

t.case("gutter and editing: breakpoints through the controller, assembly in place, locked rows", function()
  local m = zxt.new("spectrum48k")
  local stopped, toggled = false, {}
  m.controller = { debug = function() return stopped end,
    toggleBreakpoint = function(_, blk, a) toggled[#toggled + 1] = blk .. ":" .. a end }
  local cpu = m:getBlock("cpu")
  for a = 0x8000, 0x8003 do cpu.set(m, a, 0) end
  local errors = {}
  local delegate = { onError = function(_, msg) errors[#errors + 1] = msg or false end }
  local l = Dis.new { left = 0, top = 0, w = 400, h = 600, textSize = 20, breakpointsLive = false, delegate = delegate,
    data = { machine = m, address = { block = "cpu", address = 0x8000 }, n = 4 } }
  l:layout(400, 600)
  local win = { focus = function(w, v) w.focusView = v end }
  function l:getWindow() return win end
  -- the gutter: no live breakpoints, so only while stopped
  row(l, 1):postMouseDown(1, 5, 5)
  t.eq(#toggled, 0)
  stopped = true
  row(l, 1):postMouseDown(1, 5, 5)
  t.eq(table.concat(toggled, " "), "cpu:32768")
  -- editing: ld a,5 written, the editor moves on to the next row
  local r = row(l, 1)
  r:postMouseDown(1, 300, 5)
  t.ok(r.editor.visible and win.focusView == r.editor, "the editor opened")
  r:assembleText("ld a,5")
  t.eq({ cpu.get(m, 0x8000), cpu.get(m, 0x8001), errors[#errors] }, { 0x3E, 0x05, false })
  l:layout(400, 600)
  t.eq(row(l, 1).instLabel.text, "ld a,#05")
  t.ok(win.focusView == row(l, 2).editor, "the next row is edited")
  -- a failing assembly leaves memory and reports the error
  row(l, 2):assembleText("ld q,q")
  t.eq(cpu.get(m, 0x8002), 0)
  t.ok(type(errors[#errors]) == "string", "an error message")
  -- a ROM row refuses editing while the list is locked
  local rl = Dis.new { left = 0, top = 0, w = 400, h = 600, textSize = 20,
    data = { machine = m, address = { block = "cpu", address = 0 }, n = 2 } }
  rl:layout(400, 600)
  function rl:getWindow() return win end
  t.eq({ row(rl, 1).locked, row(rl, 1):edit() }, { true, false })
  rl.lock = false
  rl:reload()
  rl:layout(400, 600)
  t.eq(row(rl, 1):edit(), true)
  local noEdit = Dis.new { left = 0, top = 0, w = 400, h = 600, noEdit = true,
    data = { machine = m, address = { block = "cpu", address = 0x8000 }, n = 1 } }
  noEdit:layout(400, 600)
  t.eq(row(noEdit, 1):edit(), false)
end)

t.case("CPU window: the stack at the top of memory, the flags; autoLines counts", function()
  local mem = {}
  for i = 0, 65535 do mem[i] = 0 end
  mem[0xFFFF], mem[0], mem[1], mem[2] = 0x34, 0x12, 0x78, 0x56
  local g = { get = function(_, a) return mem[a] end, mask = 0xFFFF }
  local s = Z80Window.stack(nil, g, 0xFFFF)
  t.eq({ #s, s[1], s[2], s[3] }, { 11, { 0xFFFF, 0x1234 }, { 0x0001, 0x5678 }, { 0x0003, 0 } })
  local f = Z80Window.flags(0x81)
  t.eq({ f[1][2], f[2][2], f[8][2], f[8][1] }, { true, false, true, "C" })
  t.eq({ Z80Window.label("a"), Z80Window.label("ap"), Z80Window.label("afp"), Z80Window.label("sp"),
    Z80Window.label("ixl") }, { "A", "A'", "AF'", "SP", "IXL" })
  t.eq({ Dis.autoLines(0), Dis.autoLines(21), Dis.autoLines(22), Dis.autoLines(230), Dis.autoLines(440) },
    { 1, 1, 2, 11, 21 })
end)

t.case("memory getters over the Spectrum blocks", function()
  local m = zxt.new("spectrum128k")
  local cpu, rom = m:getGetterMemory("cpu"), m:getGetterMemory("rom1")
  t.eq({ cpu.mask, rom.mask, m:getGetterMemory("nosuch") }, { 0xFFFF, 0x3FFF, nil })
  m:getBlock("ram0").set(m, 5, 0x42)
  t.eq(m:getGetterMemory("ram0").get(m, 5), 0x42)
  t.ok(m:getGetterMemoryDebug("cpu") ~= nil and m:getGetterMemoryDebug("rom0") == nil)
  m:getBlock("cpu").setD(m, 0x1234, 1)
  t.eq(m:getGetterMemoryDebug("cpu").get(m, 0x1234), 1)
  t.eq(table.concat(m:getMemoryBlocks(), " "), "cpu ram0 ram1 ram2 ram3 ram4 ram5 ram6 ram7 rom0 rom1")
end)

t.case("the Disassembly View panel: its saved layout loads back the same", function()
  local DisPanel = require("kvo.layers.panels.debugger.dis")
  local b = block({ 0x00 })
  local m = machineOf(b)
  function m.getMemoryBlocks() return { "cpu" } end
  local function panel() return DisPanel.new { controller = { machine = m }, w = 600, h = 500 } end
  local fresh = panel():save()
  t.eq({ fresh.address, fresh.count, fresh.block }, { "#0000", "#10000", "cpu" })
  for _, s in ipairs({ { address = "#0", count = "#10" }, { address = "#8000", count = "16" } }) do
    local q = panel()
    q:load(s)
    local saved = q:save()
    local r = panel()
    r:load(saved)
    t.eq(r:save(), saved, s.address)
  end
  local q = panel()
  q:load { address = "#0", count = "16" }
  t.eq({ q:save().address, q:save().count }, { "#0000", "#0010" })
end)

t.case("Disassembly View: the block list follows devices attached and removed, and rows follow memory", function()
  local DisPanel = require("kvo.layers.panels.debugger.dis")
  local b = block({ 0x3E, 0x05 })
  local m = machineOf(b)
  m.devices = {}
  function m.getMemoryBlocks(self)
    local names = { "cpu" }
    for _, d in ipairs(self.devices) do names[#names + 1] = d.block end
    return names
  end
  local p = DisPanel.new { controller = { machine = m }, w = 600, h = 500 }
  p:load { address = "#8000", count = "4" }
  p.list:layout(590, 445)
  local function blocksAfter(updates)
    for _ = 1, updates do p:update(0.02) end
    local names = {}
    for i, e in ipairs(p.blocks.data) do names[i] = e.name end
    return table.concat(names, " ")
  end
  t.eq(blocksAfter(11), "cpu")
  m.devices[1] = { block = "rom1" }
  t.eq(blocksAfter(11), "cpu rom1", "a device attached")
  m.devices[2] = { block = "rom2" }
  table.remove(m.devices, 1)
  t.eq(blocksAfter(11), "cpu rom2", "one attached and one removed: the same count")
  m.devices = {}
  t.eq(blocksAfter(11), "cpu", "the list of devices replaced")
  t.eq(row(p.list, 1).instLabel.text, "ld a,#05")
  b.mem[0x8001] = 0x07
  t.eq(blocksAfter(10), "cpu")
  t.eq(row(p.list, 1).instLabel.text, "ld a,#05", "checked every eleventh update")
  blocksAfter(1)
  p.list:layout(590, 445)
  t.eq(row(p.list, 1).instLabel.text, "ld a,#07", "a changed byte under a row")
end)
