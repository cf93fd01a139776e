-- A batch file running the file, memory and Spectrum commands over the running test machine with a FAT16 card
-- image mounted: its transcript, and the image checked by the Debian tools afterwards.
local t = require("testing")
local ffi = require("ffi")
local shelltest = require("shelltest")
local tm = require("testmachine")

pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")

local GOLDEN = [[
>> mount card.img sd
Mounting file "card.img" as drive sd

@MOUNT@
>> cd sd@/
 Current directory: sd@/

>> mkdir docs
>> touch docs/a.txt

Creating files:

 File created: docs/a.txt

>> poke #8000 #41 #4342
POKE cpu:#8000=#41
POKE cpu:#8001=#42
POKE cpu:#8002=#43
>> save docs/m.bin #8000 3
3 bytes writed to file 'docs/m.bin' succesfully

>> load docs/m.bin #9000
3 bytes file loaded at address cpu:#9000

>> fill #a000 4 7
Memory from "cpu:#a000-#a004" filled with #07 bytes

>> copy #9000 #a001 2

2 bytes of memory copied from cpu:#9000 to cpu:#a001

>> mem #a000 6
┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃#0000a000┃07 41 42 07 00 00                              ┃.AB...          ┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> search -s #8000 BC

Byte sequence #42 #43 found at cpu:#8001

┏━━━━━━━━━┳━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┳━━━━━━━━━━━━━━━━┓
┃#00007ff0┃00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00┃................┃
┃#00008000┃41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00┃ABC.............┃
┃#00008010┃00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00┃................┃
┗━━━━━━━━━┻━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━┻━━━━━━━━━━━━━━━━┛
>> ls docs

Directory: sd@/docs

  a.txt  m.bin  

>> spectrum
EAR: OFF
MIC: OFF
Border: WHITE

>> rm docs/nothing
No matches found: docs/nothing
>> cd sys@@HOME@
 Current directory: sys@@HOME@

>> umount sd
Unmounting drive sd

]]

t.case("a batch file of file, memory and Spectrum commands over the 48K with a FAT16 card mounted", function()
  local fx = require("fatfixtures")
  fx.need("mkfs.fat", "mdir", "sfdisk", "fsck.fat")
  local rig = tm.rig()
  local home = t.tmpdir()
  t.cleanup(function() t.removeTree(home) end)
  ffi.C.setenv("HOME", home, 1)
  local image = fx.sparse(home .. "/card.img", 32 * 1048576)
  fx.run("printf 'label: dos\\nstart=2048, size=61440, type=6\\n' | sfdisk -q " .. fx.q(image))
  fx.run(("mkfs.fat --offset=2048 -F 16 -n CARD %s %d"):format(fx.q(image), 61440 / 2))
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
  local text = sh:text()
  local mount = text:match('as drive sd\n\n(.-)>> cd sd@/') or ""
  t.ok(mount:find("sd@", 1, true), mount)
  local want = GOLDEN:gsub("@HOME@", home):gsub("@MOUNT@\n", (mount:gsub("%%", "%%%%")))
  t.eq(text, want)
  t.eq(fx.mlist(image, 2048 * 512), { "/docs", "/docs/a.txt", "/docs/m.bin" })
  t.eq(fx.mtype(image, 2048 * 512, "/docs/m.bin"), "ABC")
  fx.clean(image, 2048 * 512, 61440 * 512)
  t.eq(sh.controller.locks, 0)
  rig:close()
end)
