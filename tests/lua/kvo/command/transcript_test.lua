-- A batch file running every file, memory and Spectrum command over a running Spectrum 48K with a FAT16 card
-- image mounted: its transcript (dates of today as @DATE@), and the image checked by the Debian tools afterwards.
local t = require("testing")
local ffi = require("ffi")
local shelltest = require("shelltest")
local zxt = require("zxspectrum")

pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")

local GOLDEN = [[
>> mount card.img sd
Mounting file "card.img" as drive sd

@MOUNT@
>> cd sd@/
 Current directory: sd@/

>> pwd
 Current directory: sd@/

>> mkdir docs
>> mkdir docs
ERROR: ERROR: mkdir "docs" Already exist..

>> mkdir -p docs/x/y
>> touch docs/a.txt

Creating files:

 File created: docs/a.txt

>> poke #8000 #41 #4342
POKE cpu:#8000=#41
POKE cpu:#8001=#42
POKE cpu:#8002=#43
>> poke -q #8003 #44
>> save docs/m.bin #8000 4
4 bytes writed to file 'docs/m.bin' succesfully

>> load docs/m.bin #9000
4 bytes file loaded at address cpu:#9000

>> load -q docs/m.bin #9010
>> cp docs/m.bin docs/x/m2.bin
sd@/docs/m.bin -> docs/x/m2.bin
>> mv docs/x/m2.bin docs/x/y/m3.bin
>> ls docs/x/y

Directory: sd@/docs/x/y

  m3.bin  

>> rm -r -f docs/x
Deleting sd@/docs/x/y/m3.bin
Deleting sd@/docs/x/y
Deleting sd@/docs/x
>> ls docs

Directory: sd@/docs

  a.txt  m.bin  

>> ls -l docs

Directory: sd@/docs

       0   @DATE@  a.txt
       4   @DATE@  m.bin

29.92 MBytes free. (0.01% used)


>> fill #a000 4 7
Memory from "cpu:#a000-#a004" filled with #07 bytes

>> copy #9000 #a001 2

2 bytes of memory copied from cpu:#9000 to cpu:#a001

>> mem #a000 6
┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃#0000a000┃07 41 42 07 00 00                              ┃.AB...          ┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> mem -d #a000 6
┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃000040960┃  7  65  66   7   0   0                                        ┃.AB...          ┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> search -s #8000 BC

Byte sequence #42 #43 found at cpu:#8001

┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃#00007ff0┃00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00┃................┃
┃#00008000┃41 42 43 44 00 00 00 00 00 00 00 00 00 00 00 00┃ABCD............┃
┃#00008010┃00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00┃................┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> search #8000 #43 #44

Byte sequence #43 #44 found at cpu:#8002

┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃#00007ff0┃00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00┃................┃
┃#00008000┃41 42 43 44 00 00 00 00 00 00 00 00 00 00 00 00┃ABCD............┃
┃#00008010┃00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00┃................┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> search -d 32768 67 68

Byte sequence #43 #44 found at cpu:#8002

┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃000032752┃  0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0┃................┃
┃000032768┃ 65  66  67  68   0   0   0   0   0   0   0   0   0   0   0   0┃ABCD............┃
┃000032784┃  0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0┃................┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> block
┏━━━━━━┳━━━━━━━━┓
┃ name ┃ size   ┃
┣━━━━━━╋━━━━━━━━┫
┃ cpu  ┃ #10000 ┃
┃ ram0 ┃ #4000  ┃
┃ ram1 ┃ #4000  ┃
┃ ram2 ┃ #4000  ┃
┃ rom  ┃ #4000  ┃
┗━━━━━━┻━━━━━━━━┛
>> memmap
┏━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━┓
┃          Read           ┃          Write          ┃
┣━━━━━━━━━━━━━━━━━━━━━━━━━╋━━━━━━━━━━━━━━━━━━━━━━━━━┫
┃        rom: #0000-#3fff ┃       NULL: #0000-#3fff ┃
┃       ram0: #4000-#7fff ┃       ram0: #4000-#7fff ┃
┃       ram1: #8000-#bfff ┃       ram1: #8000-#bfff ┃
┃       ram2: #c000-#ffff ┃       ram2: #c000-#ffff ┃
┗━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━┛

>> symbols
No program assembled
>> rom

┏━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━┓
┃    Name    ┃                 SHA1SUM                  ┃         Detected         ┃
┣━━━━━━━━━━━━╋━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━╋━━━━━━━━━━━━━━━━━━━━━━━━━━┫
┃        ROM ┃ 5ea7c2b824672e914525d1d5c419d71b84a426a2 ┃ ZX Spectrum 16/48k ROM   ┃
┗━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━┛

>> poke rom:#0000 #c3
POKE rom:#0000=#c3
>> rom

┏━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━┓
┃    Name    ┃                 SHA1SUM                  ┃         Detected         ┃
┣━━━━━━━━━━━━╋━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━╋━━━━━━━━━━━━━━━━━━━━━━━━━━┫
┃        ROM ┃ 6dd4a2aa1e20b6e78f741bd3c34587bcc901bd3d ┃ Unknown                  ┃
┗━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━┛

>> rom -r

Restoring roms...

┏━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━┓
┃    Name    ┃                 SHA1SUM                  ┃         Detected         ┃
┣━━━━━━━━━━━━╋━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━╋━━━━━━━━━━━━━━━━━━━━━━━━━━┫
┃        ROM ┃ 5ea7c2b824672e914525d1d5c419d71b84a426a2 ┃ ZX Spectrum 16/48k ROM   ┃
┗━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━┛

>> mem rom:#0000 4
┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃#00000000┃f3 af 11 ff                                    ┃....            ┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> spectrum
EAR: OFF
MIC: OFF
Border: WHITE

>> rm docs/nothing
No matches found: docs/nothing
>> cd sys@@HOME@
 Current directory: sys@@HOME@

>> umount sys
ERROR: Cannot unmount the sys@ drive

>> diskmap sd
ERROR: Is not a floppy drive.

>> umount sd
Unmounting drive sd

]]

t.case("a batch file of every file, memory and Spectrum command over the 48K with a FAT16 card mounted", function()
  local fx = require("fatfixtures")
  fx.need("mkfs.fat", "mdir", "sfdisk", "fsck.fat")
  zxt.needRoms("spectrum48k")
  local rig = zxt.rig("spectrum48k")
  local home = t.tmpdir()
  t.cleanup(function() t.removeTree(home) end)
  ffi.C.setenv("HOME", home, 1)
  local image = fx.sparse(home .. "/card.img", 32 * 1048576)
  fx.run("printf 'label: dos\\nstart=2048, size=61440, type=6\\n' | sfdisk -q " .. fx.q(image))
  fx.run(("mkfs.fat --offset=2048 -F 16 -n CARD %s %d"):format(fx.q(image), 61440 / 2))
  rig.machine:loadRoms()
  rig.machine:load()
  rig.machine:bootFast()
  local sh = shelltest.new { machine = rig.machine, handle = rig.handle }
  sh:command(require("kvo.command.machine.zxspectrum.spectrum"))
  sh.machine.save = function() end
  local lines = {}
  for line in GOLDEN:gmatch(">> ([^\n]*)") do lines[#lines + 1] = (line:gsub("@HOME@", home)) end
  fx.write(home .. "/batch.txt", table.concat(lines, "\n") .. "\n")
  sh:exec("exec batch.txt")
  -- the partition report of the card is the drive's own text
  local text = sh:text():gsub("%d%d%d%d%-%d%d%-%d%d", "@DATE@")
  local mount = text:match('as drive sd\n\n(.-)>> cd sd@/') or ""
  t.ok(mount:find("sd@", 1, true), mount)
  local want = GOLDEN:gsub("@HOME@", home):gsub("@MOUNT@\n", (mount:gsub("%%", "%%%%")))
  t.eq(text, want)
  t.eq(fx.mlist(image, 2048 * 512), { "/docs", "/docs/a.txt", "/docs/m.bin" })
  t.eq(fx.mtype(image, 2048 * 512, "/docs/m.bin"), "ABCD")
  fx.clean(image, 2048 * 512, 61440 * 512)
  t.eq(sh.controller.locks, 0)
  rig:close()
end)
