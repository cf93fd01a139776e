-- The library controller without its window: the library and settings files (missing, damaged, repeated and
-- failing entries), making machine files from catalogue leaves, the gamepad set-up's steps, and the update
-- check's answers. Machines are real 48K files; the data folder is a temporary one.
local t = require("testing")
require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
local lson = require("lumo.data.lson")
local Main = require("kvo.controller.main")
local IM = require("kvo.inputManager")
local arch = require("kvo.architectures")
local settings = require("kvo.settings")

local function folderIn(dir)
  return { path = dir .. "/", options = dir .. "/options.lson", machines = dir .. "/machines.lson",
    data = dir .. "/data/", romvault = dir .. "/romvault/" }
end

local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

local function exists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

-- A controller over a temporary folder; its tiles are recorded instead of drawn.
local function controller(dir)
  local ctl = Main.make { folder = folderIn(dir), noUpdateCheck = true }
  ctl.tiles, ctl.shown = {}, {}
  ctl.mainLayer = { addMachineIcon = function(_, m) ctl.tiles[#ctl.tiles + 1] = m.path end }
  function ctl:message(text, o) self.shown[#self.shown + 1] = o and o.subtext and text .. ": " .. o.subtext or text end
  return ctl
end

local LEAF48 = select(2, arch.find("zx48k"))

local function newMachine(dir, name)
  local ctl = controller(dir)
  return assert(ctl:createAt(LEAF48, dir .. "/" .. name)).path
end

local function listed(dir) return lson.decode(t.readFile(dir .. "/machines.lson")) end

t.case("library file: every entry keeps its tile and its line, whatever its file (missing, damaged, unreadable,"
  .. " naming classes this build lacks), through restarts; repeated paths one tile; damaged library kept aside",
  function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local a, b, c = newMachine(dir, "a"), newMachine(dir, "b"), newMachine(dir, "c")
  local gone1, gone2 = dir .. "/stick/gone1.kvo", dir .. "/gone2.kvo"
  local junk, cut, folder = dir .. "/junk.kvo", dir .. "/cut.kvo", dir .. "/folder.kvo"
  write(junk, "{ class = ")
  -- (a blob cut short on line 3, as a copy that stopped half-way leaves one)
  write(cut, "{\n  class = 'kvo.machine.zxspectrum.spectrum48k',\n  snapshot = { ram = <AAAA")
  assert(os.execute("mkdir '" .. folder .. "'") == 0)
  -- (a device and a machine class this build does not have)
  local odd, odd2 = dir .. "/odd.kvo", dir .. "/odd2.kvo"
  write(odd, lson.encode({ class = LEAF48.class, status = 0, title = "Odd",
    devices = { { class = "kvo.machine.zxspectrum.devices.input.nosuch" } } }))
  write(odd2, lson.encode({ class = "kvo.machine.nosuch", status = 0 }))
  local reasons = {
    [gone1] = "No such file or directory", [gone2] = "No such file or directory",
    [junk] = "line 1: a comma or the end of a table (}) expected",
    [cut] = "line 3: the end of a data block (>) expected",
    [folder] = "Is a directory",
    [odd] = 'Unknown device class "kvo.machine.zxspectrum.devices.input.nosuch"',
    [odd2] = 'Unknown machine class "kvo.machine.nosuch"',
  }
  local cases = {
    { list = { a, gone1, b }, tiles = { a, gone1, b } },
    { list = { gone1, gone2, a, b }, tiles = { gone1, gone2, a, b } },
    { list = { a, junk, b, a, cut }, tiles = { a, junk, b, cut } },
    { list = { b, b, a, b }, tiles = { b, a } },
    { list = { a, odd, gone1, odd2, folder, c }, tiles = { a, odd, gone1, odd2, folder, c } },
  }
  for i, case in ipairs(cases) do
    local text = lson.encode(case.list)
    write(dir .. "/machines.lson", text)
    -- three starts: the file stays as it was, every entry has its tile, each one that does not open says why
    for start = 1, 3 do
      local ctl = controller(dir)
      ctl:loadMachines()
      t.eq(ctl.tiles, case.tiles, ("tiles of case %d, start %d"):format(i, start))
      t.eq(t.readFile(dir .. "/machines.lson"), text, ("file of case %d, start %d"):format(i, start))
      for _, p in ipairs(case.tiles) do
        t.eq(ctl.imachines[p].unavailable, reasons[p], p)
      end
    end
  end
  local ctl = controller(dir)
  ctl:loadMachines()
  t.eq({ ctl.imachines[odd].title, ctl.imachines[odd2].title, ctl.imachines[gone1].title },
    { "Odd", "odd2.kvo", "gone1.kvo" })
  t.eq(ctl.imachines[gone1].why, gone1 .. ": No such file or directory", "the whole reason names the file")
  -- The stick plugged in again: the entry's file read again opens (what a click on its tile does).
  assert(os.execute("mkdir '" .. dir .. "/stick' && cp '" .. a .. "' '" .. gone1 .. "'") == 0)
  local stand = ctl.imachines[gone1]
  local m = ctl:reread(stand)
  t.ok(m ~= stand and not m.unavailable and m.path == gone1 and ctl.imachines[gone1] == m, "the file back opens")
  -- Close takes out only the entry closed.
  ctl:removeMachine(ctl.imachines[odd2])
  t.eq(listed(dir), { a, odd, gone1, folder, c })
  -- Opening such a file from the menu adds nothing and says why.
  write(dir .. "/machines.lson", lson.encode({ a }))
  ctl = controller(dir)
  ctl:loadMachines()
  t.eq(ctl:loadMachine(odd), false)
  t.eq(ctl.shown, { 'Error loading machine: Unknown device class "kvo.machine.zxspectrum.devices.input.nosuch"' })
  t.eq(listed(dir), { a })
  write(dir .. "/machines.lson", "{ not lson")
  local ctl = controller(dir)
  ctl:loadMachines()
  t.eq(#ctl.tiles, 0)
  t.eq(t.readFile(dir .. "/machines.lson.bad"), "{ not lson")
  t.ok(not exists(dir .. "/machines.lson"), "nothing written before a machine is added")
  t.eq(ctl:loadMachine(a), true)
  t.eq(ctl:loadMachine(a), false, "a path already in the library")
  t.eq(ctl:loadMachine(gone2), false)
  t.eq(listed(dir), { a })
end)

-- A library on a stick that is not plugged in: 50,000 entries whose files are missing. The start makes every
-- tile and leaves the file as it was; a machine added afterwards joins the entries.
t.case("library of 50,000 missing files: every entry kept, the file as it was", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local a = newMachine(dir, "a")
  local list = {}
  for i = 1, 50000 do list[i] = ("/media/stick-not-here/machine %05d.kvo"):format(i) end
  local text = lson.encode(list)
  write(dir .. "/machines.lson", text)
  local ctl = controller(dir)
  ctl:loadMachines()
  t.eq(#ctl.tiles, 50000)
  t.eq(ctl.imachines[list[50000]].unavailable, "No such file or directory")
  t.eq(t.readFile(dir .. "/machines.lson"), text)
  t.eq(ctl:loadMachine(a), true)
  local after = listed(dir)
  t.eq({ #after, after[1], after[50000], after[50001] }, { 50001, list[1], list[50000], a })
end)

-- Machine files that no machine could have written, opened as the Open dialog opens them: each refused at once
-- with a message naming the file and the limit it passes, nothing added to the library.
t.case("machine file bombs: refused by the decoder's limits with the file's name", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local head = "{class = 'kvo.machine.zxspectrum.spectrum48k', title = 'x', misc = "
  local b = {}
  for i = 1, 300000 do b[i] = "k" .. i .. "=1" end
  local cases = {
    { "array.kvo", head .. "{" .. ("1,"):rep(4 * 1048576) .. "}}", "more than 100000 values" },
    { "keys.kvo", head .. "{" .. table.concat(b, ",") .. "}}", "more than 100000 values" },
    { "deep.kvo", head .. ("{"):rep(100000), "more than 32 levels of nested tables" },
    { "string.kvo", head .. "{t = '" .. ("A"):rep(17 * 1048576) .. "'}}",
      "more than 16777216 bytes in one string or blob" },
    { "large.kvo", head .. "{}" .. (" "):rep(33 * 1048576) .. "}", "the file holds more than 33554432 bytes" },
  }
  local ctl = controller(dir)
  ctl:loadMachines()
  for _, c in ipairs(cases) do
    local path = dir .. "/" .. c[1]
    write(path, c[2])
    t.eq(ctl:loadMachine(path), false, c[1])
    local shown = tostring(ctl.shown[#ctl.shown])
    t.ok(shown:find(path, 1, true) and shown:find(c[3], 1, true), c[1] .. ": " .. shown:sub(1, 200))
  end
  t.eq(ctl.tiles, {})
  t.ok(not exists(dir .. "/machines.lson"), "nothing added to the library")
end)

t.case("named pipes as the settings file, the library file or a machine file: refused at once, nothing waits", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local a = newMachine(dir, "a")
  local pipe = t.fifo(dir .. "/pipe.kvo")
  -- a machine file that is a named pipe keeps its tile, saying why, like any file that does not open
  write(dir .. "/machines.lson", lson.encode({ pipe, a }))
  local ctl = controller(dir)
  ctl:loadMachines()
  t.eq({ ctl.tiles, listed(dir) }, { { pipe, a }, { pipe, a } })
  t.eq(ctl.imachines[pipe].unavailable, "Is a named pipe (FIFO), not a regular file")
  t.eq(ctl:loadMachine(pipe), false)
  -- the settings and library files themselves: the defaults, the pipe kept aside with a line saying why
  local lines = {}
  local print0 = print
  print = function(s) lines[#lines + 1] = tostring(s) end
  t.cleanup(function() print = print0 end)
  for _, name in ipairs({ "options.lson", "machines.lson" }) do
    os.remove(dir .. "/" .. name)
    t.fifo(dir .. "/" .. name)
  end
  ctl = controller(dir)
  local options = ctl:loadOptions()
  ctl:loadMachines()
  print = print0
  t.eq({ options.iconScale, #ctl.tiles }, { 1, 0 })
  for i, name in ipairs({ "options.lson", "machines.lson" }) do
    t.eq(lines[i], ("Unreadable file (Is a named pipe (FIFO), not a regular file) %s/%s kept as %s/%s.bad")
      :format(dir, name, dir, name))
    t.eq(require("lumo.io.file").kind(dir .. "/" .. name .. ".bad"), "other", name)
  end
  assert(ctl:saveOptions())
  t.eq(controller(dir):loadOptions().iconScale, 1)
end)

-- Another program holding the settings folder (a process with the folder's lock, as a second Kestova started on
-- the same folder meets the first): this one reads the library and the settings and writes none of the folder's
-- files, the media list included; the user's machine files are written as ever.
t.case("settings folder held by another program: read, never written; the program holding it keeps it", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local home = os.getenv("HOME")
  require("ffi").C.setenv("HOME", dir, 1)
  t.cleanup(function() require("ffi").C.setenv("HOME", home, 1) end)
  local f = assert(settings.folder())
  local lock = f.path .. settings.LOCK
  local function free() return os.execute("flock -n '" .. lock .. "' true") == 0 end
  -- The other program: a shell that takes the lock of a folder's lock file on its descriptor 9 (waiting for it,
  -- as a probe of this test may hold it for a moment), says so in a file of its own, then sleeps holding it. Its
  -- pid once it holds the lock.
  local held = 0
  local function holdElsewhere(folderPath)
    held = held + 1
    local ready = ("%s/held%d"):format(dir, held)
    assert(os.execute("mkdir -p '" .. folderPath .. "'") == 0)
    local p = io.popen(("sh -c 'exec 9>>\"$0\"; flock 9 && : > \"$1\" && exec sleep 300' '%s' '%s'"
      .. " </dev/null >/dev/null 2>&1 & echo $!"):format(folderPath .. settings.LOCK, ready))
    local pid = tonumber(p:read("*l"))
    p:close()
    t.cleanup(function() os.execute("kill " .. pid .. " 2>/dev/null") end)
    local deadline = os.time() + 120
    while not exists(ready) and os.time() < deadline do os.execute("sleep 0.05") end
    assert(exists(ready), "the other program did not take the lock of " .. folderPath .. settings.LOCK)
    return pid
  end
  local pid = holdElsewhere(f.path)
  t.ok(not free(), "the other program holds the folder")

  local a = f.path .. "../a.kvo"
  write(a, lson.encode({ class = LEAF48.class, status = 0, title = "A" }))
  local files = {
    [f.machines] = lson.encode({ a, f.path .. "../gone.kvo" }),
    [f.options] = "{ iconScale = 2, gamepads = { broken",
    [f.media] = lson.encode({ paths = {} }),
  }
  for path, text in pairs(files) do write(path, text) end
  t.eq({ settings.hold(f) }, { false, settings.ELSEWHERE })
  local ctl = Main.make { noUpdateCheck = true }
  ctl.mainLayer = { addMachineIcon = function() end }
  ctl:loadOptions()
  t.eq(ctl.elsewhere, settings.ELSEWHERE)
  ctl:loadMachines()
  t.eq(ctl.machines, { a, f.path .. "../gone.kvo" })
  ctl.options.iconScale = 3
  t.eq({ ctl:saveOptions() }, { nil, settings.ELSEWHERE })
  local made = assert(ctl:createAt(LEAF48, f.path .. "../new"))
  t.ok(exists(made.path), "the user's machine file is written")
  t.eq(ctl:loadMachine(made.path), false, "already there")
  ctl:removeMachine(ctl.imachines[a])
  t.eq({ require("kvo.chosenMedia").remember(a) }, { nil, settings.ELSEWHERE })
  for path, text in pairs(files) do t.eq(t.readFile(path), text, path) end
  t.ok(not exists(f.options .. ".bad"), "the damaged settings left in place")

  -- The other program ends: this one, which started on what it read then, still writes nothing; a program started
  -- now holds the folder, and a third one finds it held.
  os.execute("kill " .. pid)
  local deadline = os.time() + 120
  while not free() and os.time() < deadline do os.execute("sleep 0.05") end
  t.ok(free(), "the other program let the folder go")
  t.eq({ ctl:saveMachines() }, { nil, settings.ELSEWHERE })
  t.eq(t.readFile(f.machines), files[f.machines])
  local other = dir .. "/other/"
  assert(os.execute("mkdir -p '" .. other .. "'") == 0)
  local g = { path = other, options = other .. "options.lson", machines = other .. "machines.lson" }
  t.eq({ settings.hold(g) }, { true })
  t.eq({ settings.hold(g) }, { true }, "asked again")
  t.ok(os.execute("flock -n '" .. other .. settings.LOCK .. "' true") ~= 0, "the folder held")
  t.ok(settings.write(g.options, { iconScale = 2 }))
  -- A program that has not taken its folder (a standalone machine's) holds it only while it writes: the folder is
  -- free again afterwards, and a write while another program holds it is refused.
  local h = dir .. "/third/"
  assert(os.execute("mkdir -p '" .. h .. "'") == 0)
  settings.guard({ path = h, options = h .. "options.lson" })
  t.ok(settings.write(h .. "options.lson", { boot = { w = 1 } }))
  t.ok(os.execute("flock -n '" .. h .. settings.LOCK .. "' true") == 0, "the folder free after the write")
  t.eq({ settings.write(h .. "options.lson", { boot = { w = 2 } }) }, { true })
  holdElsewhere(h)
  t.eq({ settings.write(h .. "options.lson", { boot = { w = 3 } }) }, { nil, settings.ELSEWHERE })
  t.eq(lson.decode(t.readFile(h .. "options.lson")).boot.w, 2)
end)

t.case("Close takes a machine out of the library once, also when the file listed it twice", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local a, b = newMachine(dir, "a"), newMachine(dir, "b")
  write(dir .. "/machines.lson", lson.encode({ a, b, a }))
  local ctl = controller(dir)
  ctl:loadMachines()
  ctl:removeMachine(ctl.imachines[a])
  t.eq(listed(dir), { b })
  ctl = controller(dir)
  ctl:loadMachines()
  t.eq(ctl.tiles, { b })
end)

t.case("settings file: defaults, gamepads and folder kept, a damaged file kept aside for both owners", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local saved = IM.configs
  t.cleanup(function() IM.configs = saved end)
  local ctl = controller(dir)
  t.eq(ctl:loadOptions().iconScale, 1)
  IM.configs = { ABC = { dev = 0, [256] = { [1] = { "fire1" } } } }
  ctl.options.lastFolder, ctl.options.iconScale = "/some/where", 2.5
  assert(ctl:saveOptions())
  IM.configs = {}
  local again = controller(dir):loadOptions()
  t.eq(again.lastFolder, "/some/where")
  t.eq(again.iconScale, 2.5)
  t.eq(IM.configs.ABC[256][1], { "fire1" })
  -- A damaged file: the library window and a standalone window both keep it before the defaults are used.
  local Emulation = require("kvo.controller.emulation")
  for _, owner in ipairs({ "library", "standalone" }) do
    os.remove(dir .. "/options.lson.bad")
    write(dir .. "/options.lson", "{ gamepads = { broken")
    if owner == "library" then
      t.eq(controller(dir):loadOptions().iconScale, 1)
    else
      local e = Emulation.make { optionsPath = dir .. "/options.lson" }
      t.eq(e:loadOptions(), {})
      e.options.boot = { w = 1, h = 2, x = 3, y = 4 }
      assert(e:saveOptions())
    end
    t.eq(t.readFile(dir .. "/options.lson.bad"), "{ gamepads = { broken", owner)
  end
end)

t.case("creating machines: extension, machine file, the leaf's devices copied, a path already there refused", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local ctl = controller(dir)
  local m = assert(ctl:createAt(LEAF48, dir .. "/first"))
  t.eq(m.path, dir .. "/first.kvo")
  local m2 = assert(ctl:createAt(LEAF48, dir .. "/second.kvo"))
  t.eq(m2.path, dir .. "/second.kvo")
  t.ok(exists(dir .. "/first.kvo") and exists(dir .. "/second.kvo"), "machine files written")
  t.eq(lson.decode(t.readFile(dir .. "/first.kvo")).class, LEAF48.class)
  local again, why = ctl:createAt(LEAF48, dir .. "/first")
  t.eq(again, nil)
  t.eq(why, "Machine allready opened")
  t.eq(ctl.shown, { "Machine allready opened" })
  t.eq(listed(dir), { dir .. "/first.kvo", dir .. "/second.kvo" })
  t.eq(ctl.tiles, { dir .. "/first.kvo", dir .. "/second.kvo" })
  local plus3e
  for _, e in ipairs(arch.leaves()) do
    if e.name == "Zx Spectrum +3E" then plus3e = e end
  end
  if plus3e then
    local p = assert(ctl:createAt(plus3e, dir .. "/disk"))
    t.ok(p.devices ~= plus3e.devices, "the leaf's list is copied")
    local file = lson.decode(t.readFile(dir .. "/disk.kvo"))
    t.eq(#file.devices, #plus3e.devices)
    t.eq(file.devices[1].class, plus3e.devices[1].class)
  end
  -- Renaming a machine not opened in this run changes only the title in its file (its stored state stays).
  local stored = lson.decode(t.readFile(dir .. "/first.kvo"))
  stored.snapshot, stored.status = { pc = 1234 }, 1
  write(dir .. "/first.kvo", lson.encode(stored))
  assert(Main.retitle(m, "Home Box"))
  local after = lson.decode(t.readFile(dir .. "/first.kvo"))
  t.eq(after.title, "Home Box")
  t.eq(after.snapshot, { pc = 1234 })
  t.eq(after.status, 1)
  t.eq(require("kvo.machine").load(dir .. "/first.kvo").title, "Home Box")
end)

t.case("gamepad set-up: the first device only, value 0 ignored, Skip, Reset Defaults, layout saved", function()
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local saved = IM.configs
  t.cleanup(function() IM.configs = saved end)
  IM.configs = {}
  IM.devices[3] = { name = "pad", guid = "0300AA" }
  t.cleanup(function() IM.devices[3] = nil end)
  local ctl = controller(dir)
  ctl:loadOptions()
  local function button() return { enabled = true } end
  local label = { text = "", setText = function(self, s) self.text = s end }
  ctl.gpLabel, ctl.gpNext, ctl.gpDefaults, ctl.gpCancel = label, button(), button(), button()
  local hidden = 0
  ctl.gamepadSheet = { show = function() end, hide = function() hidden = hidden + 1 end }
  Main.gamepadButtons(ctl)
  ctl:configureGamepad()
  t.eq(label.text, "Press a button in the device")
  t.eq(ctl.gpNext.enabled, false)
  ctl:gameDeviceMsg(256, 0, 3)
  t.eq(ctl.gpState, 1, "value 0 ignored")
  ctl:gameDeviceMsg(256, 1, 3)
  t.eq(ctl.gpState, 2)
  t.eq(label.text, "Press button or axis for LEFT.")
  ctl:gameDeviceMsg(0, -1, 4)
  t.eq(ctl.gpState, 2, "another device ignored")
  ctl:gameDeviceMsg(0, -1, 3)
  ctl:gameDeviceMsg(0, 1, 3)
  ctl.gpNext.click()
  t.eq(label.text, "Press button or axis for DOWN.")
  for id = 1, 7 do ctl:gameDeviceMsg(256 + id, 1, 3) end
  t.eq(ctl.gpState, Main.IDLE, "the last step saves and closes")
  t.eq(hidden, 1)
  local stored = lson.decode(t.readFile(dir .. "/options.lson")).gamepads
  local layout
  for _, l in pairs(stored) do layout = l end
  t.ok(layout, "a layout in options.lson")
  t.eq(layout[0][-1], { "left" })
  t.eq(layout[0][1], { "right" })
  t.eq(layout[0][0], { "left", "right" })
  t.eq(layout[263][1], { "port" })
  IM.configs = {}
  controller(dir):loadOptions()
  t.ok(next(IM.configs), "the layout back in the manager after a restart")
  t.ok(IM.devices[3].conf, "the device uses its layout")
  -- Reset Defaults gives the device the default layout back and closes the set-up.
  ctl:configureGamepad()
  ctl:gameDeviceMsg(256, 1, 3)
  ctl.gpDefaults.click()
  t.eq(ctl.gpState, Main.IDLE)
  t.eq(ctl.conDev, nil)
  t.eq(IM.devices[3].conf, nil)
  t.eq(next(lson.decode(t.readFile(dir .. "/options.lson")).gamepads), nil)
end)

t.case("update check: only a newer version of whole numbers in an LSON table shows the notice", function()
  local ctl = controller(t.tmpdir())
  local shown
  ctl.mainLayer = { showUpdate = function(_, v) shown = v end }
  local saved = rawget(_G, "__version")
  t.cleanup(function() __version = saved end)
  __version = { major = 1, minor = 9, revision = 9 }
  local cases = {
    { 200, "{ major = 2, minor = 0, revision = 0 }", true },
    { 200, "{ major = 1, minor = 10, revision = 0 }", true },
    { 200, "{ major = 1, minor = 9, revision = 9 }", false },
    { 200, "{ major = 1, minor = 0, revision = 5 }", false },
    { 404, "{ major = 9, minor = 0, revision = 0 }", false },
    { 200, "", false },
    { 200, "<html>9.0.0</html>", false },
    { 200, "{ major = 2.5, minor = 0, revision = 0 }", false },
    { 200, "{ major = \"3\", minor = 0, revision = 0 }", false },
    { 200, "\"2.0.0\"", false },
    { 200, "{ major = 2, minor = 0 }", false },
  }
  local response = require("lumo.net.http.response")
  for _, c in ipairs(cases) do
    shown = nil
    local res = response.new(c[1])
    res:write(c[2])
    ctl:versionAnswer(res)
    t.eq(shown ~= nil, c[3], c[2])
  end
  ctl:versionAnswer(nil)
end)

t.case("update check over HTTPS: a trusted local server's newer version shows the notice; 404 and an untrusted"
  .. " server show nothing", function()
  local fx = require("netfixtures")
  local loop = require("lumo.loop")
  local App = require("lumo.app")
  local dir = t.tmpdir()
  fx.certificates(dir)
  local ctl = controller(t.tmpdir())
  ctl.noUpdateCheck = nil
  local shown, answered
  ctl.mainLayer = { showUpdate = function(_, v, host) shown = { v, host } end }
  local answer = ctl.versionAnswer
  function ctl:versionAnswer(res, err)
    answer(self, res, err)
    answered = true
  end
  local saved, site = rawget(_G, "__version"), require("kvo.site").get()
  local host = site.host
  t.cleanup(function() __version, site.host = saved, host end)
  __version = { major = 1, minor = 9, revision = 9 }
  fx.run(function()
    local function serve(cert, body, code)
      local app = App.new()
      app:get("/api/version.lson", function(_, res)
        res.code = code
        res:write(body)
      end)
      return assert(app:listen(0, t.readFile(dir .. "/" .. cert .. ".pem"), t.readFile(dir .. "/" .. cert .. ".key")))
    end
    local cases = {
      { "host", "{ major = 2, minor = 0, revision = 0 }", 200, true },
      { "host", "{ major = 2, minor = 0, revision = 0 }", 404, false },
      { "host", "{ major = 1, minor = 9, revision = 9 }", 200, false },
      { "self", "{ major = 2, minor = 0, revision = 0 }", 200, false },
    }
    for _, c in ipairs(cases) do
      local l = serve(c[1], c[2], c[3])
      site.host = "localhost:" .. l.port
      shown, answered = nil, false
      ctl:checkVersion()
      local deadline = loop.time() + 10
      while not answered and loop.time() < deadline do loop.sleep(0.01) end
      l:close()
      t.ok(answered, "answered: " .. c[1] .. " " .. c[3])
      t.eq(shown ~= nil, c[4], c[1] .. " " .. c[3] .. " " .. c[2])
      if c[4] then t.eq(shown[1].major, 2) t.eq(shown[2], site.host) end
    end
  end)
end)

t.run()
