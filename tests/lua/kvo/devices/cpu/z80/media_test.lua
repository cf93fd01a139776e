-- The assembler's media directives against the outside tools: tapes read by tzxlist (TAP, TZX) and by the deck's
-- own decoder (CSW), disks by dskid, an AMSDOS file by cpmls with its header read back here.
local t = require("testing")
local ffi = require("ffi")
local File = require("lumo.io.file")
local Asm = require("kvo.devices.cpu.z80.assembler")
local tapeblock = require("kvo.assembler.directives.tapeblock")
local fx = require("asmfixtures")

local format = string.format

local function need(...)
  for _, tool in ipairs({ ... }) do
    if t.sh("command -v " .. tool) == "" then error(tool .. " is not installed (tools/setup.sh installs it)", 0) end
  end
end

-- Assembles, resolves and deploys in a shell over `dir`: the assembler, or nil and the error.
local function deploy(src, dir)
  local shell = fx.shell(dir)
  local a = Asm.new({ cmdM = shell })
  local ok, err = pcall(function()
    a:assemble(src, 0, "media.asm")
    a:resolve()
    a:deploy(shell)
  end)
  if not ok then return nil, err == "" and a.lastError or err, shell end
  return a, nil, shell
end

local LOADER = {
  -- header block: flag, type, the name and four spaces, length 3, start 40000, 32768, checksum
  "00 03 4C 4F 41 44 45 52 20 20 20 20 03 00 40 9C 00 80 4D",
  -- data block: flag, the bytes, checksum
  "FF 01 02 03 FF",
}

t.case("tapeblock: the LOADER code block byte for byte, a program without a line, tzxlist reads TAP and TZX", function()
  need("tzxlist")
  local dir = t.tmpdir()
  local a, err = deploy(format([[
 org 40000,code
 db 1,2,3
 org 30000,prog
 db 10,20
 createtape sys@%s/t.tap, t1
 createtape sys@%s/T.TZX, t2
 tapeblock code, t1, zx, code, LOADER, 40000
 tapeblock prog, t1, zx, program, prog
 tapeblock code, t2, ZX, Code, LOADER, 40000
 tapeblock prog, t2, zx, raw]], dir, dir), dir)
  t.ok(a, err)
  local tap = t.readFile(dir .. "/t.tap")
  t.eq({ fx.hex(tap:sub(3, 21)), fx.hex(tap:sub(24, 28)) }, LOADER)
  t.eq({ tap:byte(1), tap:byte(22) }, { 19, 5 }, "TAP lengths")
  -- a program block without a line: p1 32768 (no auto-start), p2 the program's length
  t.eq(fx.hex(tapeblock.header("program", "prog", 2, 32768)), "00 00 70 72 6F 67 20 20 20 20 20 20 02 00 00 80 02 00 8A")
  t.eq(fx.hex(tap:sub(31, 49)), "00 00 70 72 6F 67 20 20 20 20 20 20 02 00 00 80 02 00 8A")

  local list = t.sh("tzxlist " .. dir .. "/t.tap")
  t.ok(list:find('Bytes: "LOADER    " CODE  40000, 3', 1, true) and list:find('Program: "prog      "', 1, true), list)
  local _, n = list:gsub("Checksum: 0x%x+ %(PASS%)", "")
  t.eq(n, 4, list)
  list = t.sh("tzxlist " .. dir .. "/T.TZX")
  local blocks = {}
  for len in list:gmatch("Block type 0x10 %(Standard Speed Data%)\n[^\n]*\n  Block length: (%d+) bytes") do
    blocks[#blocks + 1] = tonumber(len)
  end
  t.eq(blocks, { 19, 5, 4 }, list)
  t.ok(list:find("Pause length: 199%d ms"), "two seconds of pause")
  t.removeTree(dir)
end)

t.case("tapeblock into a CSW tape: the deck decodes its pulses into the same blocks", function()
  local dir = t.tmpdir()
  local a, err = deploy(format(" org 40000,code\n db 1,2,3\n createtape sys@%s/t.csw, t\n" ..
    " tapeblock code, t, zx, code, LOADER, 40000", dir), dir)
  t.ok(a, err)
  local Csw = require("kvo.devices.storage.tape.decoders.csw")
  local Tap = require("kvo.devices.storage.tape.decoders.tap")
  local csw = Csw.new(File.load(dir .. "/t.csw"), dir .. "/t.csw")
  local back = Tap.createNew(dir .. "/back.tap")
  -- as a recording: the deck's data decoder over the CSW's pulses
  back.handle.recBlock = csw.handle.head
  back:extractBlocks(nil)
  back.handle.recBlock = nil
  assert(back:save())
  local tap = t.readFile(dir .. "/back.tap")
  t.eq({ fx.hex(tap:sub(3, 21)), fx.hex(tap:sub(24, 28)) }, LOADER)
  t.removeTree(dir)
end)

t.case("createdisk: the four formats as dskid reads them; HFE as the disk reader reads it", function()
  need("dskid")
  local dir = t.tmpdir()
  local formats = { { "data", 193 }, { "system", 65 }, { "ibm", 1 }, { "plus3", 1 } }
  local lines = {}
  for _, f in ipairs(formats) do lines[#lines + 1] = format(" createdisk sys@%s/%s.dsk, %s", dir, f[1], f[1]:upper()) end
  lines[#lines + 1] = format(" createdisk sys@%s/p3.hfe, plus3", dir)
  local a, err, shell = deploy(table.concat(lines, "\n"), dir)
  t.ok(a, err)
  t.ok(fx.printed(shell):find(format("  Disk sys@%s/data.dsk created.\n", dir), 1, true), fx.printed(shell))
  for _, f in ipairs(formats) do
    local out = t.sh(format("dskid '%s/%s.dsk' 2>/dev/null", dir, f[1]))
    t.ok(out:find("Extended .DSK driver", 1, true), out)
    t.eq({ out:match("Cylinders:%s+(%d+)"), out:match("Heads:%s+(%d+)"), out:match("First sector:%s+(%d+)") },
      { "40", "1", tostring(f[2]) }, f[1])
  end
  -- every formatted track holds the format's sectors, by the disk reader; the three tracks after them none
  local Dsk = require("kvo.devices.storage.disk.decoder.dsk")
  local Hfe = require("kvo.devices.storage.disk.decoder.hfe")
  local images = { { Dsk, "data.dsk", 0xC1, 0xC9 }, { Dsk, "system.dsk", 0x41, 0x49 }, { Dsk, "ibm.dsk", 1, 8 },
                   { Dsk, "plus3.dsk", 1, 9 }, { Hfe, "p3.hfe", 1, 9 } }
  for _, c in ipairs(images) do
    local img = c[1].new(File.load(dir .. "/" .. c[2]), dir .. "/" .. c[2])
    local want = {}
    for r = c[3], c[4] do want[#want + 1] = r end
    for _, tr in ipairs({ 0, 39 }) do
      local ids = {}
      for _, e in ipairs(img:readTrack(tr, 0)) do ids[#ids + 1] = e.R end
      table.sort(ids)
      t.eq(ids, want, c[2] .. " track " .. tr)
    end
    t.eq(#img:readTrack(40, 0), 0, c[2] .. " track 40 unformatted")
  end
  t.removeTree(dir)
end)

t.case("file: an AMSDOS file on a data disk, listed by cpmls, its header read back", function()
  need("cpmls", "cpmcp")
  local dir = t.tmpdir()
  local a, err = deploy(format(" createdisk sys@%s/d.dsk, data", dir), dir)
  t.ok(a, err)
  local Drive = require("kvo.fs.drive.hfe")
  local drive = assert(Drive.new(t.readFile(dir .. "/d.dsk"), "a", dir .. "/d.dsk"))
  local shell = fx.shell(dir)
  shell.io:addFilesystem("a", drive)
  local asm = Asm.new({ cmdM = shell })
  asm:assemble(" org #4000,code\nstart: db 1,2,3,4,5\n file code, a@LOADER.BIN, amsdos, start, start+2\n" ..
    " file code, a@PLAIN.BIN\n section empty, 0\n file empty, a@EMPTY.BIN, amsdos", 0, "f.asm")
  asm:resolve()
  asm:deploy(shell)
  t.ok(fx.printed(shell):find("  File a@LOADER.BIN writed sucessfully (133 bytes)\n", 1, true), fx.printed(shell))
  local list = t.sh(format("cpmls -f cpcdata -T edsk '%s/d.dsk'", dir))
  t.ok(list:find("loader.bin") and list:find("plain.bin") and list:find("empty.bin"), list)
  local got = dir .. "/got.bin"
  t.sh(format("cpmcp -f cpcdata -T edsk '%s/d.dsk' 0:loader.bin '%s'", dir, got))
  local h = t.readFile(got)
  t.ok(h and #h >= 133, "cpmcp read the file back")
  local b = function(i) return h:byte(i + 1) end
  local w = function(i) return b(i) + 256 * b(i + 1) end
  t.eq({ b(0), h:sub(2, 9), h:sub(10, 12), b(18), w(21), w(24), w(26), w(64), b(66) },
    { 0, "LOADER  ", "BIN", 2, 0x4000, 5, 0x4002, 5, 0 })
  local sum = 0
  for i = 0, 66 do sum = sum + b(i) end
  t.eq(w(67), sum % 65536, "the checksum")
  t.eq(h:sub(129, 133), "\1\2\3\4\5")
  t.sh(format("cpmcp -f cpcdata -T edsk '%s/d.dsk' 0:plain.bin '%s'", dir, got))
  t.eq(t.readFile(got):sub(1, 5), "\1\2\3\4\5", "without amsdos: the bytes alone")
  t.removeTree(dir)
end)

t.case("media directives: messages at pass 1 and at deployment", function()
  local dir = t.tmpdir()
  local cases = {
    { " createtape", "Invalid path ." }, { " createtape nodrive@/x.tap, t", "Invalid path nodrive@/x.tap." },
    { " createtape sys@%s/x.cas, t", "Invalid extension \"cas\"." },
    { " createtape sys@%s/x, t", "Invalid extension \"\"." }, { " createtape sys@%s/x.tap", "Id missing." },
    { " createdisk sys@%s/x.img, data", "Invalid extension img." },
    { " createdisk sys@%s/x.dsk, amiga", "not yet implemented." },
    { " tapeblock", "section missing." }, { " tapeblock code", "tape ID missing." },
    { " tapeblock code, nosuch", "unknown tape \"nosuch\"." },
    { " createtape sys@%s/t.tap, t\n tapeblock code, t", "type missing." },
    { " createtape sys@%s/t.tap, t\n tapeblock code, t, msx", "unknown block type \"msx." },
    { " createtape sys@%s/t.tap, t\n tapeblock code, t, zx", "zx block type missing." },
    { " createtape sys@%s/t.tap, t\n tapeblock code, t, zx, basic", "unknown zx tape block." },
    { " createtape sys@%s/t.tap, t\n tapeblock code, t, zx, code", "block name missing." },
    { " createtape sys@%s/t.tap, t\n tapeblock code, t, zx, code, n, (", "Invalid line or address." },
    { " file", "Section name mising." }, { " file code", "Path missing." },
    { " mount nodrive@/x.dsk, b", "Invalid path \"nodrive@/x.dsk\"." }, { " mount sys@/x.dsk", "Name missing." },
    { " umount", "Name missing." },
  }
  for _, c in ipairs(cases) do
    local src = " org 0,code\n nop\n" .. (c[1]:gsub("%%s", dir))
    local a, err = deploy(src, dir)
    t.eq({ a, err }, { nil, (c[2]:gsub("%%s", dir)) }, src)
  end
  local failures = {
    { " createtape sys@%s/t.tap, t\n tapeblock nosuch, t, zx, raw", "Section nosuch unknown" },
    { " file nosuch, x.bin", "Section nosuch unknown" },
    { " file code, nodrive@/x.bin", "Error creating file: nodrive@/x.bin" },
    { " mount sys@%s/nosuch.dsk, b", "Failed to mount sys@%s/nosuch.dsk in b" },
    { " umount b", "Drive b not mounted" },
  }
  for _, c in ipairs(failures) do
    local a, err = deploy(" org 0,code\n nop\n" .. (c[1]:gsub("%%s", dir)), dir)
    t.eq({ a, err }, { nil, (c[2]:gsub("%%s", dir)) }, c[1])
  end
  t.removeTree(dir)
end)
