-- Machine files, state files and the settings folder: round trips, refusals that leave the running machine as it
-- was, and saves that keep the old file when they fail.
local t = require("testing")
local ffi = require("ffi")
local tm = require("testmachine")
local Machine = require("kvo.machine")
local Device = require("kvo.device")
local classes = require("kvo.classes")
local settings = require("kvo.settings")
local lson = require("lumo.data.lson")
local Data = require("lumo.data")
local File = require("lumo.io.file")
local z80 = require("kvo.devices.cpu.z80")
local C = ffi.C

ffi.cdef("int unsetenv(const char *name);")

-- Device classes the files name, registered as the device catalogues would and offered by the test machine; a
-- record gives them its `value`.
local function device(name, display, fields)
  local D = Device:derive(name)
  D.instances.name = display
  D.instances._recordKeys = { "value" }
  tm.DEVICES[#tm.DEVICES + 1] = { name = display, class = name }
  function D.instances:save(running) return { class = self._className, value = self.value, running = running } end
  for k, v in pairs(fields or {}) do D[k] = v end
  package.loaded[name] = D
  classes.register("device", name)
  return D
end
local Alpha = device("testdevice.alpha", "Alpha")
local Beta = device("testdevice.beta", "Beta")
device("testdevice.nofw", "NoFW", { romAvailable = function() return false end })

local readText, writeText = t.readFile, require("iofixtures").write
local booted, fingerprint = tm.booted, tm.fingerprint

t.case("machine file round trip while powered: snapshot, devices in order, sections", function()
  local dir = t.tmpdir()
  local rig, m = booted()
  m:typeCommand("p2+2\\n")
  m.path, m.title = dir .. "/a.kvo", "My 48K"
  m:addDevice(Beta.new({ value = 2 }))
  m:addDevice(Alpha.new({ value = 1 }))
  rig.controller.saveVideo = function() return { scanlines = true } end
  C.kvoEmulationControllerSetStatus(rig.handle, 3)
  m.dirty = true
  t.eq(m:save(), true)
  t.eq(m.dirty, false)
  local before = tm.screenText(m)
  local saved = fingerprint(m)

  local file = lson.decode(readText(m.path))
  t.eq({ file.class, file.status, file.title, file.video.scanlines }, { "testmachine", 3, "My 48K", true })
  t.eq({ file.devices[1].class, file.devices[2].class, file.devices[1].running }, { "testdevice.beta", "testdevice.alpha", true })
  t.ok(file.snapshot.time:match("^%d+ULL$"), "time as a 64-bit literal: " .. file.snapshot.time)

  local m2 = Machine.load(m.path)
  t.eq({ m2._className, m2.path, m2.title }, { "testmachine", m.path, "My 48K" })
  m2:load()
  t.eq({ m2.devices[1]._className, m2.devices[1].value, m2.devices[2]._className, m2.devices[2].value },
    { "testdevice.beta", 2, "testdevice.alpha", 1 })
  t.eq(fingerprint(m2), saved)
  t.eq(tm.screenText(m2), before)
  rig:close()
  t.removeTree(dir)
end)

t.case("machine file written while off has no snapshot and starts from reset; mode boot writes nothing", function()
  local dir = t.tmpdir()
  local rig, m = booted()
  m.path = dir .. "/off.kvo"
  t.eq(m:save(), true)
  local file = lson.decode(readText(m.path))
  t.eq({ file.status, file.snapshot }, { 0, nil })
  local m2 = Machine.load(m.path)
  m2:load()
  m2:reset(true)
  t.eq({ m2.handle.z80.r.pc, tonumber(m2.handle.machine.time) }, { 0, 0 })
  m2:bootFast()
  t.ok(tm.screenText(m2)[24]:find("Sinclair", 1, true))

  local boot = tm.new({ mode = "boot", path = dir .. "/boot.kvo" })
  boot.dirty = true
  t.eq(boot:save(), false)
  t.eq({ File.exist(dir .. "/boot.kvo"), boot.dirty }, { false, true })
  rig:close()
  t.removeTree(dir)
end)

t.case("a device without firmware is left out with a message", function()
  local dir = t.tmpdir()
  writeText(dir .. "/d.kvo", lson.encode({ class = "testmachine", status = 0,
    devices = { { class = "testdevice.alpha", options = { value = 5 } }, { class = "testdevice.nofw" } } }))
  local m = Machine.load(dir .. "/d.kvo")
  local rig = tm.rig({ machine = m })
  m:load()
  t.eq({ #m.devices, m.devices[1].value, m.devices[1].controller }, { 1, 5, rig.controller })
  t.eq(rig.controller.messages, { "Firmware for device NoFW not available" })
  rig:close()
  t.removeTree(dir)
end)

t.case("machine files naming classes outside the register, or malformed, are refused", function()
  local dir = t.tmpdir()
  local cases = {
    { { class = "os" }, 'Unknown machine class "os"' },
    { { class = "io" }, 'Unknown machine class "io"' },
    { { class = "lumo.data" }, 'Unknown machine class "lumo.data"' },
    { { class = "testdevice.alpha" }, 'Unknown machine class "testdevice.alpha"' },
    { { class = "testmachine", devices = { { class = "os" } } }, 'Unknown device class "os"' },
    { { class = "testmachine", devices = { "x" } }, "bad device record 1" },
    { { class = "testmachine", snapshot = "x" }, "bad snapshot" },
    { { title = "no class" }, "names no machine class" },
  }
  local out = io.output()
  for i, c in ipairs(cases) do
    local path = dir .. "/" .. i .. ".kvo"
    writeText(path, lson.encode(c[1]))
    local m, err = Machine.load(path)
    t.eq(m, nil, c[2])
    t.ok(err:find(c[2], 1, true), "expected " .. c[2] .. ", got " .. err)
  end
  writeText(dir .. "/bad.kvo", "{class: 'testmachine', ")
  t.eq(Machine.load(dir .. "/bad.kvo"), nil)
  t.eq(Machine.load(dir .. "/missing.kvo"), nil)
  -- the register itself
  t.eq({ classes.get("machine", "os") }, { nil, 'Unknown machine class "os"' })
  t.raises(function() classes.get("kind", "x") end, 'unknown kind "kind"')
  io.output(out)
  t.removeTree(dir)
end)

t.case("a save into a read-only folder keeps the old file and leaves dirty set", function()
  local dir = t.tmpdir()
  local m = tm.new({ path = dir .. "/ro.kvo" })
  writeText(m.path, "old")
  local undo = require("iofixtures").readOnly(dir)
  m.dirty = true
  local ok, err = m:save()
  undo()
  t.eq(ok, nil)
  t.ok(err:find("Error saving machine", 1, true), err)
  t.eq({ readText(m.path), m.dirty }, { "old", true })
  t.removeTree(dir)
end)

t.case("state file round trip, compressed and plain; another class is refused", function()
  local dir = t.tmpdir()
  local rig, m = booted()
  local before = fingerprint(m)
  local path = dir .. "/s.kvostate"
  t.eq(m:saveState(path), true)
  local bytes = readText(path)
  t.eq(bytes:byte(1), 0x78, "a zlib stream")
  m:typeCommand("p2+2\\n")
  t.ok(fingerprint(m).ram ~= before.ram)
  t.eq(m:loadState(path), true)
  t.eq(fingerprint(m), before)

  local plain = tostring(Data.new(bytes):uz())
  writeText(dir .. "/plain.kvostate", plain)
  m:typeCommand("p\\n")
  t.eq(m:loadState(dir .. "/plain.kvostate"), true)
  t.eq(fingerprint(m), before)

  local st = lson.decode(plain)
  st.class = "testmachine.other"
  writeText(dir .. "/other.kvostate", tostring(Data.new(lson.encode(st)):z()))
  m:typeCommand("p\\n")
  local now = fingerprint(m)
  t.eq({ m:loadState(dir .. "/other.kvostate") }, { nil, "Invalid class" })
  t.eq(fingerprint(m), now)
  rig:close()
  t.removeTree(dir)
end)

t.case("the picture room after the beam is what the frame still draws", function()
  local rig, m = booted()
  local h, size = m.handle, m.chain.w * m.chain.h
  local room = ffi.C.spectrum48kpalPictureRoom
  local ch = m.chain.handle
  -- Stop at many places of a frame (border, picture lines, blanking) and compare.
  for _, steps in ipairs({ 1, 7, 150, 3000, 17000, 40000, 69000 }) do
    for _ = 1, steps do ffi.C.spectrum48kpalDoStep(h) end
    local written = tonumber(h.machine.video - ch.chain[ch.iw].buf)
    t.eq(written + room(h.dline, h.dclock), size, "after " .. steps .. " steps")
  end
  rig:close()
end)

t.case("bad state files are refused with the machine still in its state", function()
  local dir = t.tmpdir()
  local rig, m = booted()
  local path = dir .. "/good.kvostate"
  t.eq(m:saveState(path), true)
  local bytes = readText(path)
  local plain = lson.decode(tostring(Data.new(bytes):uz()))
  m:typeCommand("p2+2\\n")
  local now = fingerprint(m)

  local function variant(f)
    local st = lson.decode(lson.encode(plain))
    f(st)
    return tostring(Data.new(lson.encode(st)):z())
  end
  local base64 = require("lumo.data.base64")
  local pixels = base64.decode(plain.snap.chain.data)
  local short = tostring(base64.encode(pixels(0, pixels.sz - 4)))
  local cases = {
    { "truncated", bytes:sub(1, math.floor(#bytes / 2)), "Invalid state file" },
    { "time os.exit()", variant(function(s) s.snap.time = "os.exit()" end), "bad time" },
    { "time above 64 bits", variant(function(s) s.snap.time = "18446744073709551616ULL" end), "above 64 bits" },
    { "one pixel short", variant(function(s) s.snap.chain.data = short end),
      "bad chain data" },
    { "one byte long", variant(function(s) s.snap.chain.data = s.snap.chain.data .. "AAAA" end), "bad chain data" },
    { "oversized ptr", variant(function(s) s.snap.chain.ptr = 364 * 288 + 1 end), "bad chain ptr" },
    { "negative ptr", variant(function(s) s.snap.chain.ptr = -1 end), "bad chain ptr" },
    { "ptr at the end with the beam at the frame start",
      variant(function(s) s.snap.chain.ptr, s.snap.dline, s.snap.dclock = 364 * 288, 0, 0 end), "bad chain ptr" },
    { "ptr one pixel past the beam",
      variant(function(s) s.snap.chain.ptr = s.snap.chain.ptr + 2 end), "bad chain ptr" },
    { "no snap", variant(function(s) s.snap = nil end), "bad snap" },
    { "bad ram", variant(function(s) s.snap.ram = "AAAA" end), "bad ram" },
    { "empty", "", "Error loading state" },
  }
  for _, c in ipairs(cases) do
    local p = dir .. "/bad.kvostate"
    writeText(p, c[2])
    local ok, l1, l2 = m:loadState(p)
    t.eq(ok, nil, c[1])
    t.ok(((l1 or "") .. " " .. (l2 or "")):find(c[3], 1, true), c[1] .. ": " .. tostring(l1) .. " / " .. tostring(l2))
    t.eq(fingerprint(m), now, c[1])
  end

  -- A state that fails while it is applied puts the machine back as it was.
  local load = m.loadSnapshot
  m.loadSnapshot = function(self, s)
    load(self, s)
    if s == plain.snap or s.ram == plain.snap.ram then error("applying failed") end
  end
  writeText(dir .. "/late.kvostate", bytes)
  plain = lson.decode(tostring(Data.new(bytes):uz()))
  local ok, l1, l2 = m:loadState(dir .. "/late.kvostate")
  t.eq({ ok, l1 }, { nil, "Error loading state" })
  t.ok(l2:find("applying failed", 1, true), l2)
  t.eq(fingerprint(m), now)
  rig:close()
  t.removeTree(dir)
end)

t.case("snapshot times: 64-bit literals and plain decimals only", function()
  for _, c in ipairs({ { "123ULL", "123ULL" }, { "123", "123ULL" }, { 123, "123ULL" }, { "007", "7ULL" },
    { "18446744073709551615ULL", "18446744073709551615ULL" } }) do
    t.eq(tostring(Machine.parseTime(c[1])), c[2], tostring(c[1]))
  end
  for _, bad in ipairs({ "os.exit()", "0x10", "-1", "1.5", " 1", "1ull", "12LL", "", -1, 0.5, {},
    "18446744073709551616" }) do
    t.raises(function() Machine.parseTime(bad) end, "bad time")
  end
end)

t.case("the settings folder under HOME, and no HOME", function()
  local home = os.getenv("HOME")
  local dir = t.tmpdir()
  C.setenv("HOME", dir, 1)
  local f = settings.folder()
  t.eq(f.path, dir .. "/.config/Kestova v2.x/")
  t.eq({ f.options, f.machines, f.data, f.romvault },
    { f.path .. "options.lson", f.path .. "machines.lson", f.path .. "data/", f.path .. "romvault/" })
  t.eq({ File.isDir(f.data), File.isDir(f.romvault) }, { true, true })
  t.eq(settings.folder().path, f.path)   -- again: the folders exist
  C.unsetenv("HOME")
  t.eq({ settings.folder() }, { nil, "HOME is not set" })
  if home then C.setenv("HOME", home, 1) end
  t.removeTree(dir)
end)
