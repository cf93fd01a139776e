local t = require("testing")
local Loop = require("lumo.loop")
local Machine = require("kvo.machine")
local shelltest = require("shelltest")
local tm = require("testmachine")

-- The test machine with a 16 KB block "ram" of its own besides "cpu".
local Blocks = tm:derive("testmachine.blocks")
local store = {}
Blocks.instances.mblocks = {
  cpu = Machine.cpuBlock(),
  ram = { name = "ram", size = 16384, get = function(_, a) return store[a] or 0 end,
    set = function(_, a, v) store[a] = v end },
}

local function shell()
  for k in pairs(store) do store[k] = nil end
  require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
  local sh = shelltest.new { machine = Blocks.new() }
  return sh, sh.machine
end

local function bytes(m, block, from, n)
  local b, out = m:getBlock(block), {}
  for i = 0, n - 1 do out[#out + 1] = b.get(m, (from + i) % b.size) end
  return out
end

t.case("mem: rows, counts, decimal, wrapping, continuation and refusals", function()
  local sh, m = shell()
  for i = 0, 31 do store[i] = 65 + i end
  store[16383] = 0x2a
  sh:exec("mem ram:0")
  local lines = {}
  for l in sh:text():gmatch("[^\n]+") do lines[#lines + 1] = l end
  t.eq(lines, {
    "┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓",
    "┃#00000000┃41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50┃ABCDEFGHIJKLMNOP┃",
    "┃#00000010┃51 52 53 54 55 56 57 58 59 5a 5b 5c 5d 5e 5f 60┃QRSTUVWXYZ[\\]^_`┃",
    "┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛" })
  sh:clear()
  sh:exec("m -d RAM:#3ff0 20")
  lines = {}
  for l in sh:text():gmatch("[^\n]+") do lines[#lines + 1] = l end
  t.eq({ lines[2], lines[3] }, {
    "┃000016368┃  0   0   0   0   0   0   0   0   0   0   0   0   0   0   0  42┃...............*┃",
    "┃000000000┃ 65  66  67  68                                                ┃ABCD            ┃" })
  t.eq(#lines[1], #"┏━━━━━━━━━┳" + 63 * 3 + #"┳━━━━━━━━━━━━━━━━┓", "63 columns in the middle")
  -- each empty line dumps the next count bytes with the same options
  sh:clear()
  sh:exec("")
  t.ok(sh:text():find("┃000000004┃ 69  70", 1, true), sh:text())
  local cases = {
    { "mem", "ERROR: Address missing\n\n" },
    { "mem 0 1 2", "ERROR: Syntax error\n\n" },
    { "mem ram:x", 'ERROR: Invalid address "ram:x"\n\n' },
    { "mem 0 1+1", 'ERROR: Invalid limit "1+1"\n\n' },
    { "mem ram:0 16385", 'ERROR: Invalid limit "16385"\n\n' },
    { "mem nope:0", "ERROR: Invalid address block 'nope'\n\n" },
  }
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), c[2], c[1])
  end
end)

t.case("mem gives the event loop turns while it prints a whole block", function()
  local sh = shell()
  local turns = 0
  sh.loop:add(function() while true do turns = turns + 1; Loop.yield() end end)
  sh:exec("mem ram:0 16384")
  t.ok(turns >= 3, "other tasks ran: " .. turns)
  local _, rows = sh:text():gsub("\n┃#", "")
  t.eq(rows, 1024)
end)

t.case("the terminal keeps a bounded scrollback: the newest lines of a long dump, the oldest dropped", function()
  local sh = shell()
  t.eq(sh.term.maxLines, 10000, "the documented default")
  sh.term.maxLines = 1000
  sh:exec("mem 0 #10000")
  local data = sh.term.data
  t.ok(#data <= 1000 + require("brx.view.terminal").DROP, "lines kept: " .. #data)
  t.ok(#data >= 1000, "lines kept: " .. #data)
  -- the last row of the dump is there, the first is gone, and the lines are numbered from 1 again
  t.ok(sh:text():find("┃#0000fff0┃", 1, true), "the last row")
  t.ok(not sh:text():find("┃#00000000┃", 1, true), "the first row dropped")
  for i, line in ipairs(data) do
    if line.__index ~= i then t.eq(line.__index, i, "line numbers") break end
  end
end)

-- The resident set of the process, in bytes.
local function rss()
  local f = assert(io.open("/proc/self/statm"))
  local _, resident = f:read("*n", "*n")
  f:close()
  return resident * 4096
end

t.case("dis of a million instructions: the last 10,000 rows, bounded memory, the loop served, Ctrl+C at once", function()
  local sh = shell()
  local term = sh.term
  local turns = 0
  sh.loop:add(function() while true do turns = turns + 1; Loop.yield() end end)
  -- "ram" reads 0 everywhere: a NOP at every address, instruction i at (i - 1) % 16384
  collectgarbage()
  local before, peak = rss(), 0
  sh:type("dis ram:0 1000000")
  for _ = 1, 1e6 do
    if not sh.cmdM.thread then break end
    sh:step()
    peak = math.max(peak, rss())
  end
  t.ok(not sh.cmdM.thread, "the listing ended")
  t.ok(peak - before < 256 * 2 ^ 20, ("the process grew by %d MB"):format((peak - before) / 2 ^ 20))
  t.ok(turns >= 100, "other tasks ran meanwhile: " .. turns)
  t.ok(#term.data <= term.maxLines + require("brx.view.terminal").DROP, "lines kept: " .. #term.data)
  local rows = {}
  for a in sh:text():gmatch("\n┃#(%x+)┃00          ┃nop             ┃") do rows[#rows + 1] = a end
  t.eq(#rows, 10000, "the rows kept")
  t.eq({ rows[1], rows[#rows] }, { "1b30", "023f" }, "instructions 990,001 to 1,000,000")
  t.ok(sh:text():find("┃#023f┃00          ┃nop             ┃\n┗", 1, true), "the footer after the last row")
  -- Ctrl+C in the middle of another: the task is dropped at once and prints nothing more
  sh:clear()
  sh:type("dis ram:0 1000000")
  sh:step(5)
  t.ok(sh.cmdM.thread, "still listing after five turns of the loop")
  term:ctrlKey({ keyName = "C" })
  t.ok(not sh.cmdM.thread, "dropped")
  local text = sh:text()
  t.ok(text:find("Command Canceled ^C", 1, true), text:sub(-200))
  sh:step(5)
  t.eq(sh:text(), text, "nothing printed after the Ctrl+C")
end)

t.case("dis -o writes its file as the lines are made: bounded memory, the same lines, Ctrl+C leaves the old file", function()
  local sh = shell()
  local dir = t.tmpdir()
  local file = dir .. "/d.asm"
  collectgarbage()
  local before, peak = rss(), 0
  sh:type(("dis ram:0 1000000 -o %s"):format(file))
  for _ = 1, 1e7 do
    if not sh.cmdM.thread then break end
    sh:step()
    peak = math.max(peak, rss())
  end
  t.ok(not sh.cmdM.thread, "the listing ended")
  t.eq(sh:text():match("ERROR[^\n]*"), nil, "no error")
  -- (the whole listing as lines held at once came to over 150 MB)
  t.ok(peak - before < 48 * 2 ^ 20, ("the process grew by %d MB"):format((peak - before) / 2 ^ 20))
  local f = assert(io.open(file, "rb"))
  local d = f:read("*a")
  f:close()
  local lines = {}
  for l in (d .. "\n"):gmatch("([^\n]*)\n") do lines[#lines + 1] = l end
  t.eq(#lines, 1000000, "a line per instruction, none empty at the end")
  t.eq({ lines[1], lines[16385], lines[#lines] },
    { "    nop             ;0000 00 ", "    nop             ;0000 00 ", "    nop             ;023f 00 " })
  -- Ctrl+C in the middle of a second listing over the file: the file stays as it was, no temporary is left
  sh:clear()
  sh:type(("dis ram:0 1000000 -o %s"):format(file))
  sh:step(5)
  t.ok(sh.cmdM.thread, "still writing after five turns of the loop")
  sh.term:ctrlKey({ keyName = "C" })
  t.ok(not sh.cmdM.thread, "dropped")
  f = assert(io.open(file, "rb"))
  t.ok(f:read("*a") == d, "the old file unchanged")
  f:close()
  local names = {}
  for n in io.popen("ls -A " .. dir):lines() do names[#names + 1] = n end
  t.eq(names, { "d.asm" }, "nothing else in the folder")
end)

t.case("a dump prints a slice per frame of its terminal, and goes on unseen after MAX_WAIT", function()
  local Manager = require("kvo.commandManager")
  local slice, wait = Manager.SLICE, Manager.MAX_WAIT
  t.cleanup(function() Manager.SLICE, Manager.MAX_WAIT = slice, wait end)
  Manager.SLICE, Manager.MAX_WAIT = -1, 1e9 -- a slice per row, no end to the wait for a frame
  local sh = shelltest.new { machine = Blocks.new() }
  local term = sh.term
  term:layout(term.w, term.h)
  local function rows() return select(2, sh:text():gsub("\n┃#", "")) end
  sh:type("mem ram:0 256")
  sh:step(3)
  t.eq(rows(), 1, "one row, then the task waits for the terminal's next frame")
  for k = 2, 4 do
    term:layout(term.w, term.h)
    sh:step(3)
    t.eq(rows(), k, "a row per frame")
  end
  Manager.MAX_WAIT = -1 -- a terminal that is not drawn: after one more frame the task goes on at every turn
  term:layout(term.w, term.h)
  sh:step(3)
  t.eq(rows(), 7)
  t.ok(sh:run())
  t.eq(rows(), 16)
end)

t.case("poke, fill and copy: bytes written, wrapping, the lock, refusals before any write", function()
  local sh, m = shell()
  sh:exec("poke ram:#3fff #1234 0 1-1")
  t.eq(sh:text(), "POKE ram:#3fff=#34\nPOKE ram:#0000=#12\nPOKE ram:#0001=#00\nPOKE ram:#0002=#00\n")
  t.eq(bytes(m, "ram", 0x3fff, 4), { 0x34, 0x12, 0, 0 })
  sh:clear()
  sh:exec("p -q #8000 #41")
  t.eq({ sh:text(), bytes(m, "cpu", 0x8000, 1) }, { "", { 0x41 } })
  local taken = sh.controller.taken
  sh:exec("fill ram:0 16384 1 2")
  t.eq({ sh.controller.taken, sh.controller.locks }, { taken + 1, 0 }, "fill runs under the lock")
  t.eq(bytes(m, "ram", 16380, 5), { 1, 2, 1, 2, 1 }, "the whole block, its last byte too")
  sh:clear()
  sh:exec("f #9000 4 #ff")
  t.eq(sh:text(), 'Memory from "cpu:#9000-#9004" filled with #ff bytes\n\n')
  sh:clear()
  sh:exec("fill #FF00 #100 #AA")
  t.eq(sh:text(), 'Memory from "cpu:#ff00-#10000" filled with #aa bytes\n\n')
  t.eq(bytes(m, "cpu", 0xfeff, 3), { 0, 0xaa, 0xaa }, "from the address")
  t.eq(bytes(m, "cpu", 0xfffe, 2), { 0xaa, 0xaa }, "up to the block's last byte")
  -- overlapping copies, both ways
  for i = 0, 15 do m:getBlock("cpu").set(m, 0x4000 + i, i + 1) end
  sh:exec("copy #4000 #4001 16")
  t.eq(bytes(m, "cpu", 0x4000, 17), { 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 })
  sh:exec("c #4001 #4000 16")
  t.eq(bytes(m, "cpu", 0x4000, 16), { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 })
  local cases = {
    { "poke", "ERROR: Invalid address\n\n" },
    { "poke ram:0", "ERROR: Missing numbers\n\n" },
    { "poke nope:0 1", "ERROR: Invalid block 'nope'\n\n" },
    { "poke ram:0 1 2+", "ERROR: Invalid expression '2+'\n\n" },
    { "fill ram:0 16385 1", "ERROR: Memory overflow, Data too big.\n\n" },
    { "fill ram:#3fff 2 1", "ERROR: Memory overflow, Data too big.\n\n" },
    { "fill ram:0 4 256", 'ERROR: Invalid Byte "256"\n\n' },
    { "fill ram:0 4", "ERROR: Missing fill byte\n\n" },
    { "fill ram:0 x 1", "ERROR: Invalid Size\n\n" },
    { "fill nope:0 4 1", "ERROR: Unknown address\n\n" },
    { "copy", "ERROR: The source address is missing\n\n" },
    { "copy ram:0", "ERROR: The detination address is missing\n\n" },
    { "copy ram:0 ram:1", "ERROR: The bytes count is missing\n\n" },
    { "copy ram:0 ram:1 #7fffffffffff", "ERROR: Invalid Size\n\n" },
    { "copy nope:0 ram:1 4", "ERROR: Invalid source block 'nope'\n\n" },
  }
  local before = bytes(m, "ram", 0, 8)
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), c[2], c[1])
  end
  t.eq(bytes(m, "ram", 0, 8), before, "nothing written by a refused command")
  t.eq(sh.controller.locks, 0)
end)

t.case("search: bytes, strings, no items, the next match, no match", function()
  local sh, m = shell()
  for i, c in ipairs({ 0x41, 0x42, 0x43, 0x41, 0x42 }) do store[0x100 + i - 1] = c end
  sh:exec("search ram:0 #41 #42")
  t.ok(sh:text():find("\nByte sequence #41 #42 found at ram:#0100\n\n", 1, true), sh:text())
  t.ok(sh:text():find("┃#000000f0┃", 1, true) and sh:text():find("┃#00000110┃", 1, true), "rows around the match")
  t.eq(sh:colorOf("41"), shelltest.hex(require("kvo.theme").palette().ink2))
  sh:clear()
  sh:exec("")
  t.ok(sh:text():find("found at ram:#0103", 1, true), sh:text())
  sh:clear()
  sh:exec("")
  t.eq(sh:text(), "\nBytes #41 #42 not found from address ram:#0105\n\n")
  sh:clear()
  sh:exec('se -s ram:0 "A\194B"')
  t.ok(sh:text():find("Byte sequence #41 #42 found at ram:#0100", 1, true), "characters above 127 dropped")
  sh:clear()
  sh:exec("search ram:#20")
  t.ok(sh:text():find("Byte sequence found at ram:#0020", 1, true), sh:text())
  sh:clear()
  sh:exec("search ram:0 x+")
  t.eq(sh:text(), 'ERROR: Invalid expression "x+"\n\n')
end)

t.case("save and load: files through the shell's drives, bounded counts", function()
  local sh, m = shell()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  for i = 0, 15 do store[i] = 0x30 + i end
  sh:exec("save " .. dir .. "/out.bin ram:#3ffe 4")
  t.eq(sh:text(), ("4 bytes writed to file '%s/out.bin' succesfully\n\n"):format(dir))
  t.eq(t.readFile(dir .. "/out.bin"), "\0\0" .. "01")
  sh:clear()
  sh:exec("load " .. dir .. "/out.bin #a000")
  t.eq(sh:text(), "4 bytes file loaded at address cpu:#a000\n\n")
  t.eq(bytes(m, "cpu", 0xa000, 4), { 0, 0, 0x30, 0x31 })
  local cases = {
    { "save", "ERROR: Missing file\n\n" },
    { "save f.bin ram:0 2+2", "ERROR: Invalid size\n\n" },
    { "save f.bin ram:0 #ffffffff", "ERROR: Invalid size\n\n" },
    { "save f.bin nope:0 4", "ERROR: Unknown address\n\n" },
    { "save nodrive@/f.bin ram:0 4", 'ERROR: Error writing file "nodrive@/f.bin": Invalid Path\n\n' },
    { "load " .. dir .. "/out.bin", "ERROR: Syntax error\n\n" },
    { "load " .. dir .. "/none.bin 0", ('ERROR: Error loading file "%s/none.bin": Invalid Path\n\n'):format(dir) },
    { "l -q " .. dir .. "/out.bin nope:0", "ERROR: Unknown address\n\n" },
  }
  for _, c in ipairs(cases) do
    sh:clear()
    sh:exec(c[1])
    t.eq(sh:text(), c[2], c[1])
  end
end)

t.case("load: a file larger than the room from the address to the block's end is refused before it is read", function()
  local sh, m = shell()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  -- sparse files: sizes without the bytes
  for name, size in pairs({ ["big1g.bin"] = "1G", ["k16.bin"] = "16384", ["k16b.bin"] = "16385", ["t16.bin"] = "16" }) do
    t.eq(os.execute(("truncate -s %s '%s/%s'"):format(size, dir, name)), 0)
  end
  local function refusal(name, size, room, at)
    return ('ERROR: "%s/%s" is %d bytes: more than the %d bytes from %s to the end of the block\n\n'):format(dir,
      name, size, room, at)
  end
  -- line, text shown, first address written (nil: nothing written)
  local cases = {
    { "load %s/big1g.bin #8000", refusal("big1g.bin", 1073741824, 32768, "cpu:#8000") },
    { "load %s/k16b.bin ram:0", refusal("k16b.bin", 16385, 16384, "ram:#0000") },
    { "load %s/t16.bin ram:#3ff1", refusal("t16.bin", 16, 15, "ram:#3ff1") },
    { "load %s/t16.bin ram:#7ff1", refusal("t16.bin", 16, 15, "ram:#3ff1") },
    { "load %s/k16.bin ram:0", "16384 bytes file loaded at address ram:#0000\n\n", 0 },
    { "load %s/t16.bin ram:#3ff0", "16 bytes file loaded at address ram:#3ff0\n\n", 0x3ff0 },
  }
  for _, c in ipairs(cases) do
    for k = 0, 16383 do store[k] = 0x55 end
    sh:clear()
    sh:exec(c[1]:format(dir))
    t.eq(sh:text(), c[2], c[1])
    local written = {}
    for k = 0, 16383 do if store[k] ~= 0x55 then written[#written + 1] = k end end
    t.eq(written[1], c[3], c[1] .. ": first byte written")
    t.eq(sh.controller.locks, 0)
  end
end)

t.case("block, memmap and symbols", function()
  local sh = shell()
  sh:exec("block")
  t.eq(sh:text(), "┏━━━━━┳━━━━━━━━┓\n┃ name┃ size   ┃\n┣━━━━━╋━━━━━━━━┫\n┃ cpu ┃ #10000 ┃\n┃ ram ┃ #4000  ┃\n" ..
    "┗━━━━━┻━━━━━━━━┛\n")
  sh:clear()
  sh:exec("memmap")
  t.ok(sh:text():find("┃          Read           ┃          Write          ┃\n", 1, true), sh:text())
  sh:clear()
  sh:exec("symbols")
  sh.cmdM:setProgram({ symbols = {} })
  sh:exec("sy")
  sh.cmdM:setProgram({ symbols = { start = 0x8000, loop = 0x8003 } })
  sh:exec("symbols START")
  sh:exec("symbols nope")
  t.eq(sh:text(), 'No program assembled\nNo symbols defined 0\nstart = 0x8000\nERROR: Unknow symbol "nope"\n\n')
  sh:clear()
  sh:exec("symbols")
  t.eq(sh:text(), table.concat({ "┏" .. ("━"):rep(28) .. "┓", "┃       Symbols Table        ┃",
    "┣" .. ("━"):rep(28) .. "┫", "┃      loop┃#0000000000008003┃", "┃     start┃#0000000000008000┃",
    "┗" .. ("━"):rep(28) .. "┛", "" }, "\n"))
end)

t.case("a machine without memory blocks: every memory command fails with the machine's message", function()
  local NoBlocks = tm:derive("testmachine.noblocks")
  NoBlocks.instances.mblocks = false
  require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
  local sh = shelltest.new { machine = NoBlocks.new() }
  local want = "ERROR: kvo.machine: testmachine.noblocks declares no memory blocks\n\n"
  for _, line in ipairs({ "mem 0", "poke 0 1", "fill 0 1 1", "copy 0 1 1", "search 0 1", "save /tmp/x 0 1", "block" }) do
    sh:clear()
    sh:exec(line)
    t.eq(sh:text(), want, line)
  end
end)

-- Where ROM is paged over RAM the processor's writes go to the RAM under it (CPC) or nowhere (Spectrum): the
-- shell's writes through "cpu" do the same, and only a ROM written on purpose (the block's setRom) changes.
t.case("poke, fill, copy, load and a through cpu over a ROM: the processor's write, the ROM images kept", function()
  local arch = require("kvo.architectures")
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  for name, text in pairs({ ["four.bin"] = "\1\2\3\4", ["rom.asm"] = "  org #c010\n  db #77,#78\n" }) do
    local f = assert(io.open(dir .. "/" .. name, "wb"))
    f:write(text)
    f:close()
  end
  -- model, ROM block read at 0 and its RAM beneath, the same at #C000 (nil: no RAM beneath)
  for _, c in ipairs({ { "cpc464", "firmware", "ram0", "rom0", "ram3" }, { "cpc6128", "firmware", "ram0", "rom0", "ram3" },
    { "cpc6128plus", nil, "ram0", nil, "ram3" }, { "zx48k", "rom" }, { "zx128k", "rom0" } }) do
    local m = t.ok(arch.newMachine(select(2, arch.find(c[1]))))
    local sh = shelltest.new { machine = m }
    m.controller = sh.controller
    local function at(block, a) return block and m:getM(a, block) end
    local before = { at(c[2], 0), at(c[2], 1), at(c[2], 0x20), at(c[4], 0x10), at(c[4], 0x11) }
    local cpuBefore = m:getM(0)
    for _, line in ipairs({ "poke 0 #aa", "fill 1 4 #55", "copy #8000 #20 4", "load sys@" .. dir .. "/four.bin #c010",
      "a sys@" .. dir .. "/rom.asm" }) do
      sh:clear()
      sh:exec(line)
      t.ok(not sh:text():find("ERROR"), c[1] .. " " .. line .. ": " .. sh:text())
    end
    local what = c[1]
    t.eq({ at(c[2], 0), at(c[2], 1), at(c[2], 0x20), at(c[4], 0x10), at(c[4], 0x11) }, before, what .. ": ROM kept")
    if c[3] then
      t.eq({ at(c[3], 0), at(c[3], 1), at(c[5], 0x10), at(c[5], 0x11) }, { 0xAA, 0x55, 0x77, 0x78 }, what .. ": RAM")
    else
      t.eq(m:getM(0), cpuBefore, what .. ": the ROM read at 0")
    end
    -- the editors' way: a protected byte written on purpose changes the ROM read there
    local v, protected = m:getBlock("cpu").get(m, 0)
    t.eq(protected, true, what .. ": protected at 0")
    m:setM(0, 0x3C, "cpu", true)
    t.eq(m:getM(0), 0x3C, what .. ": written on purpose")
    t.ok(v ~= nil)
  end
end)
