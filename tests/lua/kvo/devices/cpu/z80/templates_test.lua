local t = require("testing")
local Asm = require("kvo.devices.cpu.z80.assembler")
local data = require("kvo.assembler.data")
local fx = require("asmfixtures")

local format = string.format

local function run(src, mode, shell, file)
  local a = Asm.new({ cmdM = shell or fx.shell() })
  return a:assemble(src, mode, file or "t.asm"), a
end

t.case("template text: code lines, blocks, values and the three modes", function()
  local cases = {
    { "## for i = 1, 3 do\n nop\n## end\n", " nop\n nop\n nop\n" },
    { " ld a,{= 2+3 =}\n", " ld a,5 \n", "a text piece after a value that starts a line gains a space" },
    { "a\n{# x = 1 #}\nb\n", "a\nb\n", "a line break after #} belongs to the code" },
    { "  org 0 ## -- a code line anywhere\nnext", "  org 0 next" },
    { "plain text ; # and #ff\n ld a,#ff", "plain text ; # and #ff\n ld a,#ff", "no markers: unchanged" },
    { "\nfirst", " \nfirst", "a leading line break gains a space" },
    { "{# for _, v in ipairs({7, 8}) do #}\n db {= v =}\n{# end #}\n", " db 7 \n db 8 \n" },
    { "## emit(' nop\\n') emitF(' db %d\\n', 4)\n", " nop\n db 4\n" },
  }
  for _, c in ipairs(cases) do t.eq(run(c[1], 1), c[2], c[3] or c[1]) end
  local chunk = run("a{= 1 =}\n## x()\n", 2)
  t.ok(chunk:find("emit(tostring( 1 ))", 1, true) and chunk:find("x()", 1, true), chunk)
  -- mode 0 assembles what the template emits
  local _, a = run("  org #8000\n## for i = 1, 3 do\n  db {= i * 2 =}\n## end\n", 0)
  a:resolve()
  t.eq(a:sectionBytes(), "\2\4\6")
end)

t.case("template environment: globals, files read and required, the interpreter's libraries", function()
  local dir = fx.folder({
    ["lib.lua"] = "LIBVALUE = 40\nreturn { twice = function(x) return 2 * x end }",
    ["part.ll"] = "## PARTSEEN = true\n db {= LIBVALUE + 2 =}\n",
    ["plain"] = " db 1\n",
    ["inc.asm"] = " db {= SHARED =}\n## SHARED = SHARED + 1\n",
    ["blob.bin"] = "\1\2\3",
  })
  local shell = fx.shell(dir)
  local a = Asm.new({ cmdM = shell })
  a:setGlobal("DEBUG=1")
  a:setGlobal(" FAST ")
  a:setGlobal("NAME = 'ab' .. 'c'")
  t.raises(function() a:setGlobal("=5") end, "Invalid expression =5")
  t.raises(function() a:setGlobal("x = (") end)
  -- template code runs before the text around it is assembled: the section exists beforehand
  a:setSection(a:newSection("s", 0, nil, 100))
  local src = table.concat({
    "## local lib = require('lib')",
    "## require('part')",
    "## require('plain')",
    "  db {= lib.twice(DEBUG) =}, {= FAST and 1 or 0 =}, {= #NAME =}",
    "  db {= PARTSEEN and 1 or 0 =}, {= type(os.time()) == 'number' and 1 or 0 =}, {= io.write and 1 or 0 =}",
    "  db {= bit.band(0xff, 0x0f) =}, {= require('ffi') == nil and 1 or 0 =}, {= require('lumo.string') and 1 =}",
    "## SHARED = 5",
    "## read('inc.asm')",
    '  include "inc.asm"',
    "## local f = file.read('blob.bin')",
    "  db {= f:length() =}, {= f[2] =}",
  }, "\n")
  a:assemble(src, 0, "main.asm")
  a:resolve()
  -- read() assembled inc.asm at once (05); the include line later, with SHARED one more (06)
  t.eq(fx.hex(a:sectionBytes()), "05 2A 01 02 01 03 01 01 01 0F 01 01 06 03 03")
  t.eq(rawget(_G, "SHARED"), nil, "template globals stay in the template environment")
  t.raises(function() run("## file.read('nosuch')\n", 1, fx.shell(dir)) end)
  t.removeTree(dir)
end)

t.case("template errors: the report with the template's lines", function()
  local shell = fx.shell()
  local src = " org 0\n nop\n## local x = 1\n## error('boom')\n nop\n nop\n nop"
  local ok, err = pcall(run, src, 0, shell, "bad.asm")
  t.eq({ ok, err }, { false, "" })
  t.eq(shell.terminal.calls, {
    { "red", "ERROR Running lua code for file " }, { "white", "bad.asm\n" }, { "red", "  bad.asm:4: boom\n" },
    { "gold", "   2: " }, { "gray", " nop\n" }, { "gold", "   3: " }, { "gray", "## local x = 1\n" },
    { "yellow", "   4: " }, { "white", "## error('boom')\n" },
    { "gold", "   5: " }, { "gray", " nop\n" }, { "gold", "   6: " }, { "gray", " nop\n" },
  })
  -- syntax errors of the template and of its Lua code stop with their message
  t.raises(function() run("a {# x = 1\n", 0) end, "Block end expected")
  t.raises(function() run("a {= 1\n", 0) end, "Expression end expected")
  t.raises(function() run("## if then\n", 0) end, "t.asm:1:")
  -- a line error inside a file read by template code is reported once, where it happened
  local dir = fx.folder({ ["bad.asm"] = " org 0\n ld a,(ix)\n" })
  shell = fx.shell(dir)
  ok, err = pcall(run, "## read('bad.asm')\n", 0, shell)
  t.eq({ ok, err }, { false, "" })
  t.eq(shell.terminal.calls[1], { "red", "ERROR: Unknown opcode \"ld\"  a,(ix)" })
  t.eq(shell.terminal.calls[2], { "white", " In file \"bad.asm\":\n" })
  t.removeTree(dir)
end)

t.case("console: the colour stays for later plain calls", function()
  local shell = fx.shell()
  run(table.concat({
    '## console.red("x")', '## console("y%d", 1)', '## console.printc("#00ff00", "g")("h")',
    '## console.printc(0xff0000ff, "r")', "## console.blue()('b')",
  }, "\n"), 1, shell)
  local got = {}
  for _, c in ipairs(shell.terminal.calls) do got[#got + 1] = { format("%d,%d,%d", c[1]:toRGB()), c[2] } end
  t.eq(got, { { "255,0,0", "x" }, { "255,0,0", "y1" }, { "0,255,0", "g" }, { "0,255,0", "h" },
    { "255,0,0", "r" }, { "0,0,255", "b" } })
end)

-- Every accessor wraps its index modulo the length (-1 is the last byte); an empty buffer fails clearly.
t.case("data wrapper: indexes wrap, an empty buffer fails", function()
  local d = data.new(4)
  d[-1] = 0x1ff
  d[4] = 7
  t.eq({ d[3], d[0], d[-4], d[8], d:length() }, { 255, 7, 7, 7, 4 })
  d:setWord(3, 0x1234)
  t.eq({ d[3], d[0], d:word(3), d:word(-1) }, { 0x34, 0x12, 0x1234, 0x1234 })
  d:setLong(-2, 0x89abcdef)
  t.eq({ d:long(2), d:long(-2), d[2], d[1] }, { 0x89abcdef, 0x89abcdef, 0xef, 0x89 })
  d:setChar(4, "AB")
  t.eq({ d:char(0), d:char(-4), d:string(0, 1), d:string(), d:string(-5, 99), d:string(3, 1) },
    { "A", "A", "A", d:string(0, 4), d:string(0, 4), "" })
  d[1e300] = 1
  d[2 ^ 53 + 2] = 2
  t.eq(d[2 ^ 53 + 2], 2, "far indexes wrap exactly")
  d[1] = -1
  t.eq(d[1], 255)
  t.raises(function() d[0 / 0] = 1 end, "Invalid data index")
  t.raises(function() return d[math.huge] end, "Invalid data index")
  t.raises(function() d[0] = "x" end, "Invalid byte value")
  local e = data.new(0)
  t.eq({ e:length(), e:string() }, { 0, "" })
  for _, f in ipairs({ function() return e[0] end, function() e[0] = 1 end, function() return e:char(0) end,
                       function() e:setChar(0, "a") end, function() return e:word(0) end,
                       function() e:setWord(0, 1) end, function() return e:long(0) end,
                       function() e:setLong(0, 1) end }) do
    t.raises(f, "Empty data buffer")
  end
  t.raises(function() data.new(-1) end, "Invalid data size")
  t.raises(function() data.new(1.5) end, "Invalid data size")
end)

-- PNG files written by python3 with zlib: rows filtered with the five filters in turn.
local PNG_WRITER = [[
import struct, sys, zlib
out = sys.argv[1]
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
def filt(rows, bpp):
    outr, prev = [], bytes(len(rows[0]))
    for y, r in enumerate(rows):
        f = y % 5; o = bytearray([f])
        for x in range(len(r)):
            a = r[x - bpp] if x >= bpp else 0; b = prev[x]; c = prev[x - bpp] if x >= bpp else 0
            p = [0, a, b, (a + b) // 2, paeth(a, b, c)][f]
            o.append((r[x] - p) & 255)
        outr.append(bytes(o)); prev = r
    return b"".join(outr)
def png(name, w, h, depth, ctype, rows, bpp, extra=b""):
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0)) + extra
    data += chunk(b"IDAT", zlib.compress(filt(rows, bpp))) + chunk(b"IEND", b"")
    open(out + "/" + name, "wb").write(data)
    return data
plte = chunk(b"PLTE", bytes(range(48)))
png("grey.png", 3, 2, 8, 0, [bytes([0, 100, 200]), bytes([50, 150, 250])], 1)
png("idx8.png", 5, 5, 8, 3, [bytes([(x * 7 + y * 3) % 16 for x in range(5)]) for y in range(5)], 1, plte)
def pack4(v): return bytes([(v[i] << 4) | (v[i + 1] if i + 1 < len(v) else 0) for i in range(0, len(v), 2)])
whole = png("idx4.png", 5, 6, 4, 3, [pack4([(x + y * 5) % 16 for x in range(5)]) for y in range(6)], 1, plte)
png("rgba.png", 2, 1, 8, 6, [bytes([1, 2, 3, 4, 255, 0, 128, 255])], 4)
open(out + "/short.png", "wb").write(whole[:60])
big = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 3, 0, 0, 0)) + plte
big += chunk(b"IDAT", zlib.compress(b"\0" * 1000)) + chunk(b"IEND", b"")
open(out + "/huge.png", "wb").write(big)
open(out + "/hugergba.png", "wb").write(big.replace(struct.pack(">BB", 8, 3), struct.pack(">BB", 8, 6), 1))
]]

t.case("loadImage: palette indexes of indexed PNGs, grey and RGBA pixels, bad files refused", function()
  local dir = t.tmpdir()
  local p = io.popen(format("python3 - '%s'", dir), "w")
  p:write(PNG_WRITER)
  p:close()
  t.ok(t.readFile(dir .. "/idx4.png"), "python3 wrote no PNG")
  local a = Asm.new({ cmdM = fx.shell(dir) })
  local env = a:templateEngine().context
  local function pixels(path, mode)
    local img = env.loadImage(path, mode)
    local out = {}
    for y = 0, img.h - 1 do
      for x = 0, img.w - 1 do out[#out + 1] = img.getPixel(x, y) end
    end
    return out, img
  end
  local idx8 = {}
  for y = 0, 4 do for x = 0, 4 do idx8[#idx8 + 1] = (x * 7 + y * 3) % 16 end end
  t.eq(pixels("idx8.png", "palette"), idx8)
  local idx4, img = {}, nil
  for y = 0, 5 do for x = 0, 4 do idx4[#idx4 + 1] = (x + y * 5) % 16 end end
  local got
  got, img = pixels("idx4.png", "palette")
  t.eq({ got, img.w, img.h }, { idx4, 5, 6 })
  t.eq(img:getPixel(1, 0), 1, "also called as a method")
  t.eq(pixels("grey.png", "palette"), { 0, 100, 200, 50, 150, 250 })
  t.eq(pixels("rgba.png"), { 1 + 2 * 256 + 3 * 65536 + 4 * 16777216, 255 + 128 * 65536 + 255 * 16777216 })
  t.raises(function() img.getPixel(5, 0) end, "X coord out of bounds")
  t.raises(function() img.getPixel(-1, 0) end, "X coord out of bounds")
  t.raises(function() img.getPixel(0, 6) end, "Y coord out of bounds")
  for _, bad in ipairs({ { "short.png", "palette" }, { "short.png" }, { "huge.png", "palette" }, { "huge.png" },
                         { "hugergba.png" }, { "nosuch.png" } }) do
    t.raises(function() env.loadImage(bad[1], bad[2]) end, format("Error reading image \"%s\"", bad[1]))
  end
  t.removeTree(dir)
end)

t.case("fastAssemble: one instruction into memory, nothing written when it fails", function()
  local shell = fx.shell()
  local mem = shell.machine.mem
  Asm.fastAssemble("ld a,5", "mem", 0x8000, shell)
  t.eq({ mem[0x8000], mem[0x8001], mem[0x8002] }, { 0x3E, 0x05, nil })
  Asm.fastAssemble(" jr $", "mem", 0x9000, shell)
  t.eq({ mem[0x9000], mem[0x9001] }, { 0x18, 0xFE })
  local failing = {
    { "## for i = 1, 9 do\nnop\n## end", "Memory overflow" },
    { " db 1", "Directives not allowed here." },
    { " ld a,(ix)", "Unknown opcode \"ld\"  a,(ix)" },
    { " jr far\nfar = 0", "Jump out of range in line 1:  jr far" },
  }
  for _, c in ipairs(failing) do
    local before = {}
    for k, v in pairs(mem) do before[k] = v end
    t.raises(function() Asm.fastAssemble(c[1], "mem", 0xA000, shell) end, c[2])
    t.eq(mem, before, "memory unchanged: " .. c[1])
  end
end)
