local t = require("testing")
local ffi = require("ffi")
local Data = require("lumo.data")
local Asm = require("kvo.devices.cpu.z80.assembler")
local P = require("kvo.devices.cpu.z80.assembler.parser")
local dasm = require("kvo.devices.cpu.z80.disassembler")

local format, concat = string.format, table.concat

local function hexOf(s)
  local out = {}
  for i = 1, #s do out[i] = format("%02X", s:byte(i)) end
  return concat(out, " ")
end

-- A shell stand-in whose terminal records the colour printing.
local function fakeShell()
  local calls = {}
  local terminal = { calls = calls }
  function terminal:printc(colour, fmt, ...) calls[#calls + 1] = { colour, format(fmt, ...) } end
  return { terminal = terminal, machine = { defaultDeployBlock = function() return "mem" end } }
end

-- Assembles and resolves; returns the first section's bytes, or nil, the error and the shell.
local function assemble(src, options)
  local shell = fakeShell()
  local opts = { cmdM = shell }
  for k, v in pairs(options or {}) do opts[k] = v end
  local a = Asm.new(opts)
  local ok, err = pcall(function()
    a:assemble(src, nil, "test.asm")
    a:resolve()
  end)
  if not ok then return nil, err, shell, a end
  return a.sections[1] and a:sectionBytes(a.sections[1]) or "", nil, shell, a
end

local function bytesOf(src)
  local b, err, shell = assemble(src)
  if not b then
    local printed = {}
    for _, c in ipairs(shell.terminal.calls) do printed[#printed + 1] = c[2] end
    error(format("%q did not assemble: %s %s", src, tostring(err), concat(printed)), 2)
  end
  return hexOf(b)
end

-- ---- expressions ----

t.case("expression values on signed 64 bits", function()
  local ctx = { lastLabel = "", symbol = function(_, n) return ({ five = 5LL })[n] end }
  local cases = {
    { "1+2*3", 7LL }, { "2*3&1", 2LL }, { "1+2<<3", 17LL }, { "2^^10", 1024LL }, { "-1>>60", 15LL },
    { "5==5", -1LL }, { "5!=5", 0LL }, { "3<5", -1LL }, { "3>=5", 0LL }, { "%101", 5LL }, { "&ff", 255LL },
    { "$ff", 255LL }, { "#ff", 255LL }, { "0xff", 255LL }, { "0b101", 5LL }, { "'A'", 65LL }, { '"a"', 97LL },
    { "5/0", -9223372036854775807LL - 1 }, { "5%0", -9223372036854775807LL - 1 }, { "-7/2", -3LL },
    { "-7%2", -1LL }, { "7 mod 4", 3LL }, { "0^^-1", 9223372036854775807LL }, { "2^^-1", 0LL },
    { "1^^-5", 1LL }, { "-1^^-1", -1LL }, { "6 AND 3", 2LL }, { "6 or 1", 7LL }, { "6 Xor 3", 5LL },
    { "6^3", 5LL }, { "~0", -1LL }, { "-(2+3)", -5LL }, { "+4", 4LL }, { "0x7fffffffffffffff+1", -9223372036854775807LL - 1 },
    { "0xffffffffffffffff", -1LL }, { "five*2", 10LL }, { "( 1 + 2 ) * 3", 9LL }, { "10-2-3", 5LL },
    { "1<<63>>63", 1LL },
  }
  for _, c in ipairs(cases) do
    local ev = P.fexpr(ctx, c[1])
    t.ok(ev, "parses: " .. c[1])
    local v = ev()
    t.ok(ffi.istype("int64_t", v), "an int64 value: " .. c[1])
    t.eq(tostring(v), tostring(c[2]), c[1])
  end
  t.eq(P.fexpr(ctx, "nosuch+1")(), nil, "undefined operand: undefined result")
  t.raises(function() P.fexpr(ctx, "-nosuch")() end, "Error in expression")
  t.eq(P.fexpr(ctx, "0FFh"), nil, "a suffix form is not a number")
  t.eq(tostring(P.expr(ctx, "3+4 rest")()), "7LL", "expr takes the longest expression at the start")
  t.eq(P.fexpr(ctx, "3+4 rest"), nil)
  t.eq(P.fexpr(ctx, "$")(), nil, "$ without a section is undefined outside the assembler")
  t.eq(tostring(P.fexpr({ asec = { org = 0x8000, i = 3 } }, "$+1")()), "32772LL")
  t.eq(P.str("'ab,c' x"), "ab,c")
  t.eq(P.strexp(ctx, ' "hi" '), "hi")
  t.eq(tostring(P.strexp(ctx, "five")()), "5LL")
  t.eq(P.ident(".loop+1"), ".loop")
  t.eq({ P.passign(" a = b + 1 ") }, { "a", "b + 1" })
  t.eq(P.isOpcode("LDIR"), true)
  t.eq(P.isOpcode("org"), false)
end)

-- ---- lines ----

t.case("line forms and encodings", function()
  local cases = {
    { "ld a,b", "78" }, { " LD A , B", "78" }, { "label: ld a,b ; c", "78" }, { "label ld a,b", "78" },
    { " nop", "00" }, { " foo\n nop", "00" }, { " jr $", "18 FE" }, { "x: jp x", "C3 00 80" },
    { " bit 3,(ix+5)", "DD CB 05 5E" }, { " set 7,(iy+2),a", "FD CB 02 FF" }, { " rlc (iy+1),b", "FD CB 01 00" },
    { " rst 56", "FF" }, { " ld (ix+1),5", "DD 36 01 05" }, { " jp (ix)", "DD E9" }, { " add b", "80" },
    { " add a,b", "80" }, { " sub a,5", "D6 05" }, { " ex hl,de", "EB" }, { " out (c),0", "ED 71" },
    { " in f,(c)", "ED 70" }, { " ld ixh,ixl", "DD 65" }, { " jr c,x\nx:", "38 00" }, { " ld a,(ix+-3)", "DD 7E FD" },
    { " ld (ix+200),a", "DD 77 C8" }, { " ld a,300", "3E 2C" }, { " im 2", "ED 5E" }, { " ex af,af'", "08" },
    { " call label+3\nlabel:", "CD 06 80" }, { " push hl", "E5" }, { "v = 5\n ld a,v", "3E 05" },
    { "v equ 5 ; five\n ld a,v", "3E 05" }, { " ld a,'x'", "3E 78" }, { " ld bc,$", "01 00 80" },
    { " ld hl,(#5c00)", "2A 00 5C" }, { " out (254),a\n in a,(#fe)", "D3 FE DB FE" }, { "1abc: nop", "00" },
    { " ld a,b ; c ; d", "78" }, { " sll (hl)", "CB 36" }, { " dec (iy+-2)", "FD 35 FE" },
  }
  for _, c in ipairs(cases) do t.eq(bytesOf("org #8000\n" .. c[1]), c[2], c[1]) end
  -- parsed records
  local recs = P.parse("start: ld a,b ; c\nx = 1+2\n\n jp lab")
  t.eq(#recs, 4)
  t.eq({ recs[1].type, recs[1].label, recs[1].op, recs[1].comment, recs[1].linen }, { "inst", "start", "ld", "; c", 1 })
  t.eq(recs[2].type, "expr")
  t.eq({ recs[2][1], recs[2][2] }, { "x", "1+2" })
  t.eq({ recs[4].op, recs[4].args[1] }, { "jp", "lab" })
  t.eq(P.parse(" foo")[1].label, "foo", "an indented word alone is a label")
end)

t.case("forward references, local labels, jr range, assignments", function()
  t.eq(bytesOf([[
 org 0
 ld a,(fwd)
 ld hl,fwd
 ld (fwd),a
 ld bc,(fwd)
 jp fwd
 call nz,fwd
 jr fwd
 djnz fwd
 ld (ix+d),n
 ld a,(iy+d)
 out (port),a
 ld a,n+d
d = 2
n equ 9
port = #fe
fwd: nop]]), "3A 22 00 21 22 00 32 22 00 ED 4B 22 00 C3 22 00 C4 22 00 18 0D 10 0B DD 36 02 09 FD 7E 02 D3 FE 3E 0B 00")
  t.eq(bytesOf([[
 org 0
main: nop
.loop: djnz .loop
 jr .loop
second: nop
.loop: jr .loop
 jr .loop]]), "00 10 FE 18 FC 00 18 FE 18 FC")
  -- a jr to 129 bytes after its own first byte has displacement 127; 130 is out of range
  t.eq(bytesOf("org 0\n jr t\nt = 129"), "18 7F")
  local b, err = assemble("org 0\n jr t\nt = 130")
  t.eq({ b, err }, { nil, "Jump out of range in line 2:  jr t" })
  t.eq(bytesOf("org 0\n jr t\nt = -126"), "18 80")
  -- a deferred assignment reads 0 in fix-ups recorded before its line
  t.eq(bytesOf("org 0\n ld a,v\nv = w\n ld b,v\nw = 7"), "3E 00 06 07")
  -- an assignment never changes the label in force, and may redefine a symbol
  t.eq(bytesOf("org 0\ng: nop\nx = 1\nx = 2\n.l: ld a,x\n jr .l"), "00 3E 02 18 FC")
end)

-- ---- errors ----

t.case("errors: texts, line numbers and the printed context", function()
  local stopped = {
    { "org 0\n ld a,b,c,d", "Too many operands in line 2:  ld a,b,c,d" },
    { "org 0\n ld a,(ix-3)", "Error in expression in line 2:  ld a,(ix-3)" },
    { "org 0\n ld a,-nosuch", "Error in expression in line 2:  ld a,-nosuch" },
    { "org 0\nx = -nosuch", "Error in expression in line 2: x = -nosuch" },
    { "org 0\n ld a,(b", "Invalid operand 2 \"(b\" in line 2:  ld a,(b" },
    { "org 0\n ld a,b\n@", "Syntax error in line 3: @" },
    { "org 0\n jr x\nx = 1000", "Jump out of range in line 2:  jr x" },
    { "org 0\n nop", "Directives not allowed here.", { nodirectives = true } },
  }
  for _, c in ipairs(stopped) do
    local b, err, shell = assemble(c[1], c[3])
    t.eq({ b, err }, { nil, c[2] }, c[1])
    t.eq(#shell.terminal.calls, 0, "stopped with the message alone: " .. c[1])
  end
  local lineErrors = {
    { "org 0\nx: nop\nx: nop", 3, "Symbol \"x\" already defined." },
    { "org 0\n rst 7", 2, "Unknown opcode \"rst\"  7" },
    { "org 0\n ld a,(ix)", 2, "Unknown opcode \"ld\"  a,(ix)" },
    { "org 0\n jr po,x\nx:", 2, "Unknown opcode \"jr\"  po,n" },
    { "org 0\n ld ixh,iyl", 2, "Unknown opcode \"ld\"  ixh,iyl" },
    { "org 0\n out (c),1", 2, "Unknown opcode \"out\"  (c)" },
    { "org 0\n bit 8,a", 2, "Unknown opcode \"bit\"  8,a" },
    { "org 0\n im 3", 2, "Invalid interrput mode" },
    { "org 0\n im later\nlater = 1", 2, "Invalid interrput mode" },
    { "org 0\n ld a", 2, "Invalid number of arguments" },
    { "org 0\n nop 1", 2, "Invalid number of arguments" },
    { "org 0\n macro x, y", 2, "Invalid directive \"macro\"." },
    { "org 0\n FOO 5", 2, "Invalid directive \"FOO\"." },
    { "org", 1, "Missing address in ORG directive.." },
    { "org later\nlater = 1", 1, "Error in the ORG expression \"later\"." },
    { " nop", 1, "No section to write to: an ORG directive must come first" },
    { "start:", 1, "No section to write to: an ORG directive must come first" },
    { " ld a,$", 1, "No section to write to: an ORG directive must come first" },
    -- a number past 64 bits, wherever it stands (a decimal one past the largest signed value)
    { "org 0\n ld a,99999999999999999999", 2, "The number 99999999999999999999 overflows 64 bits" },
    { "org 0\n ld hl,x\nx = 9223372036854775808", 3, "The number 9223372036854775808 overflows 64 bits" },
    { "org 0\n db 1,#1ffffffffffffffff", 2, "The number #1ffffffffffffffff overflows 64 bits" },
  }
  for _, c in ipairs(lineErrors) do
    local b, err, shell = assemble(c[1])
    t.eq({ b, err }, { nil, "" }, c[1])
    local calls = shell.terminal.calls
    t.eq(calls[1], { "red", "ERROR: " .. c[3] }, c[1])
    t.eq(calls[2], { "white", " In file \"test.asm\":\n" })
    local failing
    for k, call in ipairs(calls) do if call[1] == "yellow" then failing = { call[2], calls[k + 1][2] } end end
    local lineText = (c[1] .. "\n"):match(string.rep("[^\n]*\n", c[2] - 1) .. "([^\n]*)")
    t.eq(failing, { format("%4d: ", c[2]), lineText .. "\n" }, "the failing line: " .. c[1])
  end
  -- the context: two lines either side, the failing one in yellow and white
  local _, _, shell = assemble("org 0\n nop\n nop\n rst 7\n nop\n nop\n nop")
  t.eq(shell.terminal.calls, {
    { "red", "ERROR: Unknown opcode \"rst\"  7" }, { "white", " In file \"test.asm\":\n" },
    { "gold", "   2: " }, { "gray", " nop\n" }, { "gold", "   3: " }, { "gray", " nop\n" },
    { "yellow", "   4: " }, { "white", " rst 7\n" },
    { "gold", "   5: " }, { "gray", " nop\n" }, { "gold", "   6: " }, { "gray", " nop\n" },
  })
end)

t.case("sections: org, stores, and writes bounded by the real buffer", function()
  local _, aerr, _, a = assemble("org 100\n nop\n org 200, second, rom:5\nl2: nop\n org 300,third,7")
  t.eq(aerr, nil)
  t.eq(#a.sections, 3)
  t.eq({ a.sections[1].org, a.sections[1].i, a.sections[1].store }, { 100, 1, { block = "mem", address = 100 } })
  t.eq(a:getSection("second"), a.sections[2])
  t.eq(a.sections[2].store, { block = "rom", address = 5 })
  t.eq(a.sections[3].store, { block = "cpu", address = 7 })
  t.eq(tostring(a.symbols.l2), "200LL")

  -- a 4-byte section inside a 5-byte buffer: the fifth byte is a guard that must never change
  local a2 = Asm.new({ cmdM = fakeShell() })
  local whole = Data.new(5)
  ffi.fill(whole.bytes, 5, 0)
  whole.bytes[4] = 0xAA
  local sec = a2:newSection("small", 0x4000, nil, 4)
  sec.data = whole(0, 4)
  a2:setSection(sec)
  a2:assemble("v = #1234\n ld bc,v\n nop")
  a2:resolve()
  t.eq(sec.i, 4)
  t.eq({ whole.bytes[0], whole.bytes[1], whole.bytes[2], whole.bytes[3] }, { 0x01, 0x34, 0x12, 0x00 })
  local ok, err = pcall(function() a2:assemble(" nop") end)
  t.eq({ ok, err }, { false, "" })
  t.eq(a2.lastError, "Memory overflow")
  t.eq(a2:emitByte(1), false)
  t.eq(a2:emitByte(1, 4), false)
  t.eq(a2:emitWord(1, 3), false)
  t.eq(a2:emitLong(1, 1), false)
  t.eq(a2:emitWord(0x1234, 2), true, "the last two bytes take a word")
  t.eq(whole.bytes[4], 0xAA, "the guard byte after the buffer is unchanged")
  t.eq(sec.i, 4)
  local empty = a2:newSection("empty", 0, nil, 0)
  t.eq(a2:emitByte(1, 0, empty), false, "a section of size 0 takes nothing")
  -- offsets stop at 65535 whatever the buffer size
  local big = a2:newSection("big", 0, nil, 70000)
  t.eq(a2:emitByte(1, 65535, big), true)
  t.eq(a2:emitByte(1, 65536, big), false)
  t.eq(a2:emitWord(1, 65535, big), false)
  t.eq(a2:emitLong(-1, 65532, big), true)
  t.eq({ big.data.bytes[65532], big.data.bytes[65535] }, { 255, 255 })
end)

-- ---- against outside assemblers ----

local REG = { "b", "c", "d", "e", "h", "l", "a" }
local IMM8 = { "0", "127", "128", "255" }
local IMM16 = { "0", "127", "128", "255", "65535" }
local DISP = { "0", "127", "-128" }

-- Every documented form, each line a pair (our text, the outside tools' text).
local function documentedForms()
  local out = {}
  local function add(ours, theirs) out[#out + 1] = { ours, theirs or ours } end
  local function idx(x, d) return format("(%s+%s)", x, d), format("(%s%s%s)", x, d:sub(1, 1) == "-" and "" or "+", d) end
  for m in ("nop halt di ei exx daa cpl ccf scf ret rlca rrca rla rra rld rrd neg reti retn ldi ldir ldd lddr cpi " ..
            "cpir cpd cpdr ini inir ind indr outi otir outd otdr"):gmatch("%a+") do add(" " .. m) end
  for _, d in ipairs(REG) do
    for _, s in ipairs(REG) do add(format(" ld %s,%s", d, s)) end
    for _, n in ipairs(IMM8) do add(format(" ld %s,%s", d, n)) end
    add(format(" ld %s,(hl)", d)); add(format(" ld (hl),%s", d))
    for _, x in ipairs({ "ix", "iy" }) do
      for _, dd in ipairs(DISP) do
        local o, th = idx(x, dd)
        add(format(" ld %s,%s", d, o), format(" ld %s,%s", d, th))
        add(format(" ld %s,%s", o, d), format(" ld %s,%s", th, d))
      end
    end
  end
  for _, n in ipairs(IMM8) do
    add(" ld (hl)," .. n)
    for _, x in ipairs({ "ix", "iy" }) do
      for _, dd in ipairs(DISP) do local o, th = idx(x, dd); add(format(" ld %s,%s", o, n), format(" ld %s,%s", th, n)) end
    end
  end
  for _, nn in ipairs(IMM16) do
    for _, rr in ipairs({ "bc", "de", "hl", "sp", "ix", "iy" }) do
      add(format(" ld %s,%s", rr, nn)); add(format(" ld %s,(%s)", rr, nn)); add(format(" ld (%s),%s", nn, rr))
    end
    add(format(" ld a,(%s)", nn)); add(format(" ld (%s),a", nn))
    add(" jp " .. nn); add(" call " .. nn)
    for _, cc in ipairs({ "nz", "z", "nc", "c", "po", "pe", "p", "m" }) do
      add(format(" jp %s,%s", cc, nn)); add(format(" call %s,%s", cc, nn))
    end
  end
  for _, s in ipairs({ " ld a,(bc)", " ld a,(de)", " ld (bc),a", " ld (de),a", " ld a,i", " ld a,r", " ld i,a",
                       " ld r,a", " ld sp,hl", " ld sp,ix", " ld sp,iy", " ex de,hl", " ex af,af'", " ex (sp),hl",
                       " ex (sp),ix", " ex (sp),iy", " jp (hl)", " jp (ix)", " jp (iy)", " im 0", " im 1", " im 2" }) do
    add(s)
  end
  -- head followed by every 8-bit register, (hl) and the indexed forms
  local function onOperands(head)
    for _, r in ipairs(REG) do add(head .. r) end
    add(head .. "(hl)")
    for _, x in ipairs({ "ix", "iy" }) do
      for _, dd in ipairs(DISP) do local o, th = idx(x, dd); add(head .. o, head .. th) end
    end
  end
  for _, m in ipairs({ "add", "adc", "sub", "sbc", "and", "xor", "or", "cp" }) do
    local head = format(" %s %s", m, (m == "add" or m == "adc" or m == "sbc") and "a," or "")
    onOperands(head)
    for _, n in ipairs(IMM8) do add(head .. n) end
  end
  for _, m in ipairs({ "inc", "dec" }) do
    onOperands(" " .. m .. " ")
    for _, r in ipairs({ "bc", "de", "hl", "sp", "ix", "iy" }) do add(format(" %s %s", m, r)) end
  end
  for _, m in ipairs({ "rlc", "rrc", "rl", "rr", "sla", "sra", "srl" }) do onOperands(" " .. m .. " ") end
  for _, m in ipairs({ "bit", "res", "set" }) do
    for k = 0, 7 do onOperands(format(" %s %d,", m, k)) end
  end
  for _, rr in ipairs({ "bc", "de", "hl", "sp" }) do
    add(" add hl," .. rr); add(" adc hl," .. rr); add(" sbc hl," .. rr)
  end
  for _, x in ipairs({ "ix", "iy" }) do
    for _, rr in ipairs({ "bc", "de", x, "sp" }) do add(format(" add %s,%s", x, rr)) end
  end
  for _, rr in ipairs({ "bc", "de", "hl", "af", "ix", "iy" }) do add(" push " .. rr); add(" pop " .. rr) end
  -- relative jumps at the range ends, from address 1000 on (the line's own address is added below)
  for _, cc in ipairs({ "", "nz,", "z,", "nc,", "c," }) do add(" jr " .. cc .. "JR_TARGET") end
  add(" djnz JR_TARGET")
  for _, cc in ipairs({ "nz", "z", "nc", "c", "po", "pe", "p", "m" }) do add(" ret " .. cc) end
  for p = 0, 56, 8 do add(" rst " .. p) end
  for _, r in ipairs(REG) do add(format(" in %s,(c)", r)); add(format(" out (c),%s", r)) end
  for _, n in ipairs(IMM8) do add(format(" in a,(%s)", n)); add(format(" out (%s),a", n)) end
  return out
end

local function have(tool)
  local f = io.popen("command -v " .. tool .. " 2>/dev/null")
  local found = f:read("*l")
  f:close()
  return found
end

local function runTool(cmd, src)
  local dir = t.tmpdir()
  local w = assert(io.open(dir .. "/in.asm", "w"))
  w:write(src)
  w:close()
  os.execute(format(cmd .. " >/dev/null 2>&1", dir .. "/in.asm", dir .. "/out.bin"))
  local f = io.open(dir .. "/out.bin", "rb")
  local bytes = f and f:read("*a")
  if f then f:close() end
  t.removeTree(dir)
  return bytes
end

t.case("every documented form encodes as pasmo and z80asm encode it", function()
  local tools = { { "pasmo", "pasmo %s %s" }, { "z80asm", "z80asm -i %s -o %s" } }
  local forms = documentedForms()
  -- our bytes line by line (each at its own address, so relative jumps reach back 126 / forward 129)
  local ours, theirsSrc, lineOf = {}, { " org 1000" }, {}
  local addr = 1000
  for i, f in ipairs(forms) do
    local o, th = f[1], f[2]
    if o:find("JR_TARGET") then
      local target = tostring(addr + (i % 2 == 0 and 129 or -126))
      o, th = o:gsub("JR_TARGET", target), th:gsub("JR_TARGET", target)
    end
    local b = assert(assemble(format("org %d\n%s", addr, o)), o)
    for k = 1, #b do lineOf[#ours + k] = o end
    ours[#ours + 1] = b
    theirsSrc[#theirsSrc + 1] = th
    addr = addr + #b
  end
  local ourBytes = concat(ours)
  t.ok(#forms > 1000, "forms: " .. #forms)
  local ran = 0
  for _, tool in ipairs(tools) do
    if have(tool[1]) then
      local theirs = runTool(tool[2], concat(theirsSrc, "\n") .. "\n")
      t.ok(theirs, tool[1] .. " produced no output")
      for k = 1, math.max(#theirs, #ourBytes) do
        if theirs:byte(k) ~= ourBytes:byte(k) then
          error(format("%s differs at byte %d, line %q: ours %s, %s %s", tool[1], k - 1, lineOf[k] or "?",
            hexOf(ourBytes:sub(k, k + 3)), tool[1], hexOf(theirs:sub(k, k + 3))))
        end
      end
      ran = ran + 1
    end
  end
  t.eq(ran, #tools, "pasmo and z80asm (tools/setup.sh installs them)")
end)

-- ---- round trips with the disassembler ----

-- Encodings that assemble to a shorter or other canonical form: the ED duplicates of neg, retn, im and the
-- 16-bit loads of hl, and every DD/FD instruction that does not use the index register (the prefix is ignored).
local ED_DUPLICATES = {}
for _, op in ipairs({ 0x4C, 0x54, 0x5C, 0x64, 0x6C, 0x74, 0x7C, 0x55, 0x5D, 0x65, 0x6D, 0x75, 0x7D, 0x4E, 0x66,
                      0x6E, 0x76, 0x7E, 0x63, 0x6B }) do ED_DUPLICATES[op] = true end

local PAGE_BYTES = { [0] = {}, [256] = { 0xCB }, [512] = { 0xED }, [768] = { 0xDD }, [1024] = { 0xFD },
                     [1280] = { 0xDD, 0xCB, 0x85 }, [1536] = { 0xFD, 0xCB, 0x05 } }

t.case("every instruction position assembles back to its text", function()
  local start = 0x7FF0
  local checked = 0
  for pos = 0, 1791 do
    local e = dasm.opcodes[pos]
    local page = pos - pos % 256
    if e.mnemonic and e.mnemonic ~= "???" then
      for _, operands in ipairs({ { 0x85, 0x34, 0x12 }, { 0x05, 0xFF, 0x00 } }) do
        local b = {}
        for _, v in ipairs(PAGE_BYTES[page]) do b[#b + 1] = v end
        b[#b + 1] = pos % 256
        for _, v in ipairs(operands) do b[#b + 1] = v end
        local text, len = dasm.one(function(a) return b[a - start + 1] or 0 end, start)
        local src = format("org %d\n %s", start, (text:gsub("%((i[xy])%-", "(%1+-")))
        local got, err = assemble(src)
        t.ok(got, format("%q assembles (%s)", text, tostring(err)))
        local back = dasm.one(got, start)
        t.eq(back, text, format("position %d", pos))
        local orig = string.char(unpack(b, 1, len))
        if got ~= orig then
          local duplicate = (page == 512 and ED_DUPLICATES[pos % 256]) or
            ((page == 768 or page == 1024) and not text:find("i[xy]"))
          t.ok(duplicate, format("position %d: %q gives %s, not %s", pos, text, hexOf(got), hexOf(orig)))
        end
        checked = checked + 1
      end
    end
  end
  t.ok(checked > 3000, "positions checked: " .. checked)
end)

-- The ROM as a source: `org 0`, one instruction per line, `db` where the text does not give back its own bytes.
t.case("the 48K ROM disassembles into a source that assembles to the same bytes", function()
  local f = io.open(t.shared .. "/firmware/spectrum/48.rom", "rb")
  if not f then t.skip("no firmware: firmware/spectrum/48.rom") end
  local rom = f:read("*a")
  f:close()
  do
    local lines, asDb = { "org 0" }, 0
    local c = dasm.textClient(rom, 0)
    local consumed = 0
    while consumed < #rom do
      dasm.disN(c, 1)
      local l = c.lines[#c.lines]
      local text = l.text:gsub("%((i[xy])%-", "(%1+-")
      local own = string.char(unpack(l.bytes))
      local line = " " .. text
      if l.text == "???" or assemble(format("org %d\n%s", l.address, line)) ~= own
        or l.address + #l.bytes > #rom then
        local b = {}
        for i, v in ipairs(l.bytes) do b[i] = tostring(v) end
        line = " db " .. concat(b, ",")
        asDb = asDb + 1
      end
      lines[#lines + 1] = line
      consumed = consumed + #l.bytes
    end
    local got, aerr = assemble(concat(lines, "\n"))
    t.ok(got, tostring(aerr))
    t.eq(#got, #rom)
    t.ok(got == rom, "identical to the ROM")
    t.ok(asDb < 200, "most of the ROM is instructions; db lines: " .. asDb)
  end
end)
