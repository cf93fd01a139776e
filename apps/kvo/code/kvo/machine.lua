-- The base class of every emulated machine: options and life (creation, machine files, devices, saving), the
-- hooks each family fills in, snapshots and state files, memory blocks for the debugger and the shell, the
-- shell's command registry and the gamepad dispatch.
--
--   local m = Machine.load(path)          -- from a machine file (its class must be registered, kvo.classes)
--   m.controller = controller             -- the emulation window's controller
--   m:load()                              -- devices, media and snapshot; then the window runs it
--   m:saveState(path); m:loadState(path)
--
-- Every change to the running native machine happens inside withLock (kvo.controller.lock). A family's class
-- sets `handle` (its native record, which begins with kvoMachine) and builds and binds it in `configure`.
--
-- Machine file (LSON): {class, status, title, snapshot (only while running or powered), devices, video, audio,
-- misc, debuggerSnap, media}. State file: the LSON of {class, snap, media}, zlib-compressed.
local ffi = require("ffi")
local bit = require("bit")
local class = require("lumo.class")
local Data = require("lumo.data")
local lson = require("lumo.data.lson")
local File = require("lumo.io.file")
local IO = require("kvo.io")
local Device = require("kvo.device")
local Address = require("kvo.command.util.address")
local classes = require("kvo.classes")
local chainFactory = require("kvo.machine.chain")
local lockModule = require("kvo.controller.lock")
require("kvo.interfaces.controller.emulation")
local C = ffi.C

local withLock, nativeController = lockModule.withLock, lockModule.native
local format, type, pairs, ipairs, tostring, tonumber = string.format, type, pairs, ipairs, tostring, tonumber
local byte = string.byte
local floor, band = math.floor, bit.band

local Machine = class.new("kvo.machine")
local I = Machine.instances

local kvoMachinePt = ffi.typeof("kvoMachine*")
local u64 = ffi.typeof("uint64_t")

-- Machine and state files are bounded by what a real one holds. The largest are a ZX-Uno v4.2's (its 2 MB of RAM
-- and, in a machine file, a 4 MB flash difference, both of random bytes: 4 MB of state text, 5.6 MB of machine
-- file); a few hundred values, tables five deep. A file, or a decompressed state, larger than MAX_FILE is refused,
-- and so is a text holding more values, deeper tables or a longer string or blob than LIMITS allow.
Machine.MAX_FILE = 32 * 1048576
Machine.LIMITS = { text = Machine.MAX_FILE, values = 100000, depth = 32, item = 16 * 1048576 }

-- The LSON of a machine file ("machine") or a state file ("state") read under the limits; raises with the file's
-- name and the limit passed, or the line of a syntax error and what was expected there.
function Machine.decode(text, path, kind)
  local lim = { what = "a " .. kind .. " file" }
  for k, v in pairs(Machine.LIMITS) do lim[k] = v end
  local ok, v = pcall(lson.decode, text, lim)
  if not ok then error(format("%s: %s", tostring(path), require("kvo.errors").lson(v)), 0) end
  return v
end

I._defaultOptions = {
  audioFrec = 44100,   -- Hz, the machine mixer's frame rate
  audioWant = 882,
  sx = 1, sy = 1,      -- pixel aspect factors of the frame
  mode = "normal",     -- "boot": a standalone machine started from the command line (never saved)
  delay = 200,         -- frames run by bootFast
}

-- The shell's commands, registered in this order by every machine.
Machine.COMMANDS = {
  "kvo.command.help", "kvo.command.fs.ls", "kvo.command.fs.cd", "kvo.command.fs.pwd", "kvo.command.clear",
  "kvo.command.exec", "kvo.command.test", "kvo.command.fs.mount", "kvo.command.fs.umount", "kvo.command.fs.cp",
  "kvo.command.fs.touch", "kvo.command.fs.mkdir", "kvo.command.fs.rm", "kvo.command.fs.mv", "kvo.command.fs.map",
  "kvo.command.machine.debugger.run", "kvo.command.machine.debugger.stop", "kvo.command.machine.debugger.step",
  "kvo.command.machine.debugger.over", "kvo.command.machine.debugger.tick", "kvo.command.machine.debugger.break",
  "kvo.command.device.cpu.z80.dis", "kvo.command.device.cpu.z80.z80", "kvo.command.device.cpu.z80.trace",
  "kvo.command.machine.assembler", "kvo.command.machine.power", "kvo.command.machine.reset",
  "kvo.command.machine.load", "kvo.command.machine.save", "kvo.command.machine.rom", "kvo.command.machine.fill",
  "kvo.command.machine.copy", "kvo.command.machine.poke", "kvo.command.machine.sstack",
  "kvo.command.machine.push", "kvo.command.machine.pop", "kvo.command.machine.memmap",
  "kvo.command.machine.symbols", "kvo.command.machine.block", "kvo.command.machine.mem",
  "kvo.command.machine.search",
}

-- Life -----------------------------------------------------------------------------------------------------------

-- The default options of the class and its bases, the nearest class winning.
local function defaultsOf(cls)
  local chain = {}
  while cls do
    chain[#chain + 1] = rawget(cls.instances, "_defaultOptions")
    cls = cls.base
  end
  local out = {}
  for i = #chain, 1, -1 do
    for k, v in pairs(chain[i]) do out[k] = v end
  end
  return out
end

function I:init(options)
  for k, v in pairs(defaultsOf(self._class)) do self[k] = v end
  if type(options) == "table" then
    for k, v in pairs(options) do self[k] = v end
  end
  local w, h = self:size()
  self.chain = chainFactory.new(self.w or w, self.h or h, self.sx, self.sy)
  self.io = IO.new(false, { machine = self, controller = self.controller })
  self.gamepadState = {}
  self.commands, self.acommands, self.commandList = {}, {}, {}
  self.stateStack = {}
  self:registerCommands()
  return self
end

-- The native entry table at the start of the machine's record.
function I:kvoMachine()
  local h = self.handle
  if h == nil then error("kvo.machine: the machine has no native record", 2) end
  return ffi.cast(kvoMachinePt, h)
end

-- Runs the native `frame` entry n times under the lock (the script method `frame` is the frame count).
function I:runFrames(n)
  withLock(self.controller, function()
    local km = self:kvoMachine()
    for _ = 1, n do km.frame(km) end
  end)
end

-- A message in the machine's window (none without one): `opts` are the message's other fields.
function Machine.notify(self, text, opts)
  local c = self.controller
  if type(c) == "table" and c.message then
    local o = { text = text }
    for k, v in pairs(opts or {}) do o[k] = v end
    c:message(o)
  end
end
local message = Machine.notify

-- Machine files -----------------------------------------------------------------------------------------------

-- The keys a machine file may hold, with their types; anything else in the file is ignored.
local FILE_KEYS = {
  class = "string", status = "number", title = "string", snapshot = "table", devices = "table",
  video = "table", audio = "table", misc = "table", debuggerSnap = "table", media = "table",
  rom = "table",  -- ROM images of families that keep changed firmware in the file
  crtcType = "number",  -- the CPC models' CRTC type
  cartLoaded = "string",  -- the cartridge of families that put it back in when the machine opens
  cards = "table", flash = "table",  -- SD cards and the flash difference of the machines that carry them
}

local function checkFile(t)
  if type(t) ~= "table" then return nil, "the file holds no machine" end
  for k, ty in pairs(FILE_KEYS) do
    if t[k] ~= nil and type(t[k]) ~= ty then return nil, format("bad %s", k) end
  end
  if type(t.class) ~= "string" then return nil, "the file names no machine class" end
  for i, d in ipairs(t.devices or {}) do
    if type(d) ~= "table" or type(d.class) ~= "string" then return nil, format("bad device record %d", i) end
    if not (classes.has("device", d.class) and classes.found(d.class)) then
      return nil, format('Unknown device class "%s"', d.class), true
    end
  end
  if t.devices then
    local n = 0
    for _ in pairs(t.devices) do n = n + 1 end
    if n ~= #t.devices then return nil, "bad devices" end
  end
  return true
end

-- Class function: the machine of a machine file. When the file cannot be read, is not a machine file or names a
-- class that is not registered: nil and the reason ("Error loading machine '<path>'" and the reason printed for
-- a file that was read), and for a machine file naming a machine or device class this build does not have (not
-- registered, or its module not built in), a third value: the file's table (whose title and class the library
-- keeps showing).
function Machine.load(path)
  -- (the catalogue's load registers every class a machine file may name: see kvo.architectures)
  require("kvo.architectures")
  local d, _, msg = File.load(path, Machine.MAX_FILE)
  if not d then return nil, format("%s: %s", tostring(path), msg or "empty file") end
  local unknown
  local ok, m = pcall(function()
    local t = Machine.decode(tostring(d), path, "machine")
    local good, err, absent = checkFile(t)
    if absent then unknown = t end
    if not good then error(err, 0) end
    if not (classes.has("machine", t.class) and classes.found(t.class)) then
      unknown = t
      error(format('Unknown machine class "%s"', t.class), 0)
    end
    local cls, cerr = classes.get("machine", t.class)
    if not cls then error(cerr, 0) end
    local options = { path = tostring(path) }
    for k in pairs(FILE_KEYS) do options[k] = t[k] end
    return cls.new(options)
  end)
  if not ok then
    print(format("Error loading machine '%s'", tostring(path)))
    print(tostring(m))
    return nil, tostring(m), unknown
  end
  return m
end

-- Device records from a file become devices: a record gives the keys its class reads from one (the class's
-- `_recordKeys`, what its `save` writes), at the top or in its `options`; every other key (the class, the
-- fields the program sets itself: the native record, the machine, the panels ...) is the program's own and is
-- never taken from a file.
local function deviceFrom(self, cls, rec)
  local o = {}
  local opts = type(rec.options) == "table" and rec.options or {}
  for _, k in ipairs(cls.instances._recordKeys or {}) do
    if rec[k] ~= nil then o[k] = rec[k] end
    if opts[k] ~= nil then o[k] = opts[k] end
  end
  o.controller, o.io = self.controller, self.io
  return cls.new(o)
end

-- A device object (made by a script before the machine loads), not a record read from a file: its class comes
-- from its metatable, never from a field of its own.
local function isDevice(v)
  return type(v) == "table" and rawget(v, "_class") == nil and type(v._class) == "table"
    and type(v.isKind) == "function" and v:isKind("kvo.device")
end

-- Calls f (record) for the records of a media table: the array part in order, then the named ones by name.
local function eachRecord(t, f)
  if type(t) ~= "table" then return end
  local n = #t
  for i = 1, n do f(t[i]) end
  local names = {}
  for k in pairs(t) do
    if not (type(k) == "number" and k >= 1 and k <= n and k % 1 == 0) then names[#names + 1] = k end
  end
  table.sort(names, function(a, b) return tostring(a) < tostring(b) end)
  for _, k in ipairs(names) do f(t[k]) end
end

-- The reasons of a list, each once in the order they first came, with how many times it came when more than once:
-- "a (3 times); b".
function Machine.countedReasons(list)
  local order, count = {}, {}
  for _, why in ipairs(list) do
    why = tostring(why)
    if not count[why] then order[#order + 1] = why end
    count[why] = (count[why] or 0) + 1
  end
  for i, why in ipairs(order) do
    if count[why] > 1 then order[i] = format("%s (%d times)", why, count[why]) end
  end
  return table.concat(order, "; ")
end

-- Instance load, once, before the machine first runs: devices, media, snapshot. The devices of the file join as
-- the devices panel lets them, in order: a device this model's catalogue does not offer (a board of another
-- family), or whose slot is taken (a second of its class, or another board for the same slot), is left out before
-- it is made, with a message naming it.
function I:load()
  self.io.controller = self.controller
  local devices, refused = {}, {}
  local joined = { devices = devices }
  for _, rec in ipairs(self.devices or {}) do
    if isDevice(rec) then
      devices[#devices + 1] = rec
    else
      local cls, err = classes.get("device", rec.class)
      if not cls then error("kvo.machine: " .. err, 2) end
      local offered, other = self:offersDevice(cls.name)
      if not offered then
        refused[#refused + 1] = other
      elseif not cls:romAvailable() then
        local text, sub = cls:firmwareMessage()
        message(self, text, { subtext = sub, icon = "memory", color = "#f80" })
      else
        local ok, why = cls:check(joined)
        if ok then
          devices[#devices + 1] = deviceFrom(self, cls, rec)
        else
          refused[#refused + 1] = why
        end
      end
    end
  end
  if #refused > 0 then
    local text = Machine.countedReasons(refused)
    print("Devices left out of the machine file: " .. text)
    message(self, "Devices left out of the machine file", { subtext = text, icon = "memory", color = "#f80", w = 360 })
  end
  eachRecord(self.media, function(r) self:loadMediaSnap(r) end)
  self.devices = devices
  self:initialize()
  if self.snapshot then
    local ok = xpcall(function() withLock(self.controller, self.loadSnapshot, self, self.snapshot) end,
      function(e)
        print("Error loading snapshot")
        print(string.rep("-", 22))
        print(tostring(e))
        print(debug.traceback())
      end)
    if not ok then self:reset(true) end
  end
  self:doMapper()
end

function I:initialize()
  local c = self.controller
  withLock(c, function()
    local volume = 0.8
    if type(c) == "table" and type(c.volume) == "number" then volume = c.volume end
    self:configure()
    for _, d in ipairs(self.devices or {}) do d:configure(self) end
    self:configureAudio(self)
    for _, d in ipairs(self.devices or {}) do
      if d.configureAudio then d:configureAudio(self) end
    end
    if type(c) == "table" then
      if c.setAudioMixer then c:setAudioMixer(self.audioMixer) end
      if c.setVolume then c:setVolume(volume) end
    end
  end)
end

local function statusOf(self)
  local h = nativeController(self.controller)
  return h and tonumber(C.kvoEmulationControllerStatus(h)) or 0
end

local function section(c, name, stored)
  if type(c) == "table" and c[name] then return c[name](c) end
  return stored
end

function I:saveMachine()
  local c = self.controller
  local t = withLock(c, function()
    local status = statusOf(self)
    local running = band(status, 3) ~= 0
    local t = { class = self._className, status = status, title = self.title }
    if running then t.snapshot = self:saveSnapshot() end
    t.devices = {}
    for i, d in ipairs(self.devices or {}) do
      local r = d:save(running)
      r.class = d._className
      t.devices[i] = r
    end
    t.video = section(c, "saveVideo", self.video)
    t.audio = section(c, "saveAudio", self.audio)
    t.misc = section(c, "saveMisc", self.misc)
    t.debuggerSnap = section(c, "saveDebugger", self.debuggerSnap)
    return t
  end)
  t.media = self:saveMedia()
  return t
end

-- Writes the machine file (mode "normal" only; "boot" machines are never saved). The file is replaced
-- atomically and `dirty` is cleared only when it was written. True, false in mode "boot", or nil and the
-- reason.
function I:save()
  if self.mode ~= "normal" then return false end
  if type(self.path) ~= "string" then return nil, "The machine has no file" end
  local ok, text = pcall(function() return lson.encode(self:saveMachine()) end)
  if not ok then return nil, format("Error saving machine '%s': %s", self.path, tostring(text)) end
  local n, _, msg = File.save(self.path, text)
  if not n then return nil, format("Error saving machine '%s': %s", self.path, tostring(msg)) end
  self.dirty = false
  return true
end

-- Adds a device and hooks it in. When it cannot join (its native side refuses this machine), it is taken out
-- again, the machine is configured as it was, and the reason is raised.
function I:addDevice(d)
  self.devices = self.devices or {}
  self.devices[#self.devices + 1] = d
  local ok, err = pcall(self.initialize, self)
  if not ok then
    for i = #self.devices, 1, -1 do
      if self.devices[i] == d then table.remove(self.devices, i) break end
    end
    pcall(d.remove, d)
    self:initialize()
    error(err, 0)
  end
end

function I:removeDevice(d)
  for i, x in ipairs(self.devices or {}) do
    if x == d then
      table.remove(self.devices, i)
      d:remove()
      break
    end
  end
  self:initialize()
end

-- Snapshots -------------------------------------------------------------------------------------------------------

-- A cycle count as written in files: decimal digits, optionally followed by "ULL" (a number is taken when it is
-- a whole number within 2^53). Anything else raises.
local U64_MAX = "18446744073709551615"
function Machine.parseTime(v)
  if type(v) == "number" then
    if v >= 0 and v % 1 == 0 and v <= 2 ^ 53 then return u64(v) end
    error(format("bad time %s", tostring(v)), 0)
  end
  local digits = type(v) == "string" and (v:match("^(%d+)ULL$") or v:match("^(%d+)$"))
  if not digits then error(format("bad time %q", tostring(v)), 0) end
  digits = digits:gsub("^0+(%d)", "%1")
  if #digits > #U64_MAX or (#digits == #U64_MAX and digits > U64_MAX) then
    error(format("bad time %q (above 64 bits)", v), 0)
  end
  local n = u64(0)
  for i = 1, #digits do n = n * 10 + (digits:byte(i) - 48) end
  return n
end

-- The frame buffer's write slot and the native video pointer's offset into it, in pixels.
local function writeSlot(self)
  local ch = self.chain.handle
  return ch.chain[ch.iw].buf
end

function I:saveSnapshot()
  local km = self:kvoMachine()
  local s = { time = tostring(u64(km.time)) }
  local chain = self.chain
  if chain then
    local ptr = 0
    local wb = writeSlot(self)
    if km.video ~= nil and wb ~= nil then
      ptr = tonumber(km.video - wb)
      if ptr < 0 or ptr > chain.w * chain.h then ptr = 0 end
    end
    s.chain = { data = chain:save(), ptr = ptr }
  end
  s.addons = self:saveAddonStates()
  return s
end

-- The add-ons' part of a snapshot (devices with saveAddonState, such as a Multiface with its RAM), by class name;
-- nil when no device keeps one.
function I:saveAddonStates()
  local out
  for _, d in ipairs(self.devices or {}) do
    if type(d) == "table" and d.saveAddonState then
      out = out or {}
      out[d._className] = d:saveAddonState()
    end
  end
  return out
end

-- The add-on records of a snapshot checked by the attached devices they belong to (records of devices not
-- attached are left aside): a list of {device, ready record}; raises with the reason.
function I:checkAddonStates(t)
  local list = {}
  if t == nil then return list end
  if type(t) ~= "table" then error("bad addons", 0) end
  for _, d in ipairs(self.devices or {}) do
    if type(d) == "table" and d.checkAddonState and t[d._className] ~= nil then
      list[#list + 1] = { d, d:checkAddonState(t[d._className]) }
    end
  end
  return list
end

-- Checks a snapshot before anything of it is written; raises with the reason. The base checks its own part
-- (the picture and the cycle count) and returns it ready to apply; families extend it with theirs.
function I:checkSnapshot(s)
  if type(s) ~= "table" then error("the snapshot is not a table", 0) end
  local ready = {}
  if s.chain ~= nil then
    local ch = s.chain
    if type(ch) ~= "table" then error("bad chain", 0) end
    if self.chain == nil or writeSlot(self) == nil then error("the machine has no frame buffer", 0) end
    local d, err = self.chain:decode(ch.data)
    if not d then error("bad chain data: " .. err, 0) end
    local ptr, size = ch.ptr, self.chain.w * self.chain.h
    if type(ptr) ~= "number" or ptr % 1 ~= 0 or ptr < 0 or ptr > size then
      error(format("bad chain ptr %s (the frame holds %d pixels)", tostring(ptr), size), 0)
    end
    ready.pixels, ready.ptr = d, ptr
  end
  if s.time ~= nil then ready.time = Machine.parseTime(s.time) end
  ready.addons = self:checkAddonStates(s.addons)
  return ready
end

-- Restores the base part of a snapshot (checked first: a bad one raises and changes nothing).
function I:loadSnapshot(s)
  local ready = Machine.instances.checkSnapshot(self, s)
  local km = self:kvoMachine()
  if ready.pixels then
    local wb = writeSlot(self)
    ffi.copy(wb, ready.pixels.bytes, ready.pixels.sz)
    km.video = wb + ready.ptr
  end
  if ready.time then km.time = ready.time end
  for _, a in ipairs(ready.addons) do a[1]:loadAddonState(a[2]) end
end

-- The whole machine as a state: {class, snap, media}.
function I:state()
  return withLock(self.controller, function()
    return { class = self._className, snap = self:saveSnapshot(), media = self:saveMedia() }
  end)
end

-- Checks a state's media records before anything of the state is applied (raises with the reason): its tapes
-- (the deck's place must be on the tape its file reads as); the families whose other media must fit the machine
-- to come back (the MSX's cartridges) add theirs.
function I:checkStateMedia(media) self:checkStateTapes(media) end

-- Applies a state under the lock: its media checked first (a state of the debugger's stack comes here unchecked),
-- then hard reset, media, snapshot, initialize. When any of it fails the machine is put back as it was before,
-- and the error is raised.
function I:applyState(state)
  self:checkStateMedia(state.media)
  withLock(self.controller, function()
    local before = { snap = self:saveSnapshot(), media = self:saveMedia() }
    local function apply(st)
      self:reset(true)
      eachRecord(st.media, function(r) self:loadMediaSnap(r) end)
      self:loadSnapshot(st.snap)
      self:initialize()
    end
    local ok, err = pcall(apply, state)
    if not ok then
      local back, berr = pcall(apply, before)
      if not back then error(format("%s (and the machine could not be restored: %s)", tostring(err), tostring(berr)), 0) end
      error(err, 0)
    end
  end)
end

-- Writes a state file: the snapshot is taken under the lock, the file written after it is released (atomically).
-- True, or nil and two message lines.
function I:saveState(path)
  local ok, st = pcall(self.state, self)
  if not ok then return nil, "Error saving state", tostring(st) end
  return Machine.writeState(path, st)
end

-- Class function: writes a state taken by `state` (no lock needed). True, or nil and two message lines.
function Machine.writeState(path, st)
  local eok, text = pcall(lson.encode, st)
  if not eok then return nil, "Error saving state", tostring(text) end
  local z, zerr = Data.new(text):z()
  if not z then return nil, "Error saving state", zerr end
  local n, _, msg = File.save(path, z)
  if not n then return nil, "Error saving state", tostring(msg) end
  return true
end

-- Reads, decompresses (an uncompressed state is taken as it is), decodes and checks a state file; then applies
-- it. Nothing of the machine changes unless the whole state is good. True, or nil and two message lines
-- ("Invalid class" alone for a state of another machine).
function I:loadState(path)
  local d, err = IO.load(path, Machine.MAX_FILE)
  if not d then return nil, "Error loading state", err or "The file is empty" end
  local raw, zerr = d:uz(Machine.MAX_FILE)
  if not raw and zerr and zerr:find("exceeds the limit", 1, true) then
    return nil, "Invalid state file", format("%s: more than %d bytes of text, the most a state file may hold",
      tostring(path), Machine.MAX_FILE)
  end
  local ok, st = pcall(Machine.decode, tostring(raw or d), path, "state")
  if not ok or type(st) ~= "table" then
    local why = not ok and tostring(st) or "the file holds no state"
    -- (a text past a limit is a state file, only too big: no word about zlib)
    if not raw and not why:find(" may hold", 1, true) then why = zerr .. "; as plain text: " .. why end
    return nil, "Invalid state file", why
  end
  if st.class ~= self._className then return nil, "Invalid class" end
  if type(st.snap) ~= "table" or (st.media ~= nil and type(st.media) ~= "table") then
    return nil, "Invalid state file", "bad snap or media"
  end
  local cok, cerr = pcall(function()
    self:checkSnapshot(st.snap)
    self:checkStateMedia(st.media)
  end)
  if not cok then return nil, "Invalid state file", tostring(cerr) end
  local aok, aerr = pcall(self.applyState, self, st)
  if not aok then return nil, "Error loading state", tostring(aerr) end
  return true
end

-- The debugger's stack of states, oldest first; each entry carries the cycle count as decimal text.
function I:pushState()
  local st = self:state()
  st.time = (tostring(u64(self:kvoMachine().time)):gsub("ULL$", ""))
  self.stateStack[#self.stateStack + 1] = st
  return true
end

function I:popState()
  local n = #self.stateStack
  if n == 0 then return false end
  local st = table.remove(self.stateStack, n)
  self:applyState(st)
  return true
end

function I:stateLoad(i)
  local st = type(i) == "number" and self.stateStack[i]
  if not st then return false end
  self:applyState(st)
  return true
end

-- Running ---------------------------------------------------------------------------------------------------------

-- Hard or soft reset: the controller forgets its one-shot breakpoints, then the native reset entry.
function I:reset(hard)
  local c = self.controller
  if type(c) == "table" and c.clearBreakpointsOneShoot then c:clearBreakpointsOneShoot() end
  if self.handle == nil then return end
  withLock(c, function()
    local km = self:kvoMachine()
    if km.reset ~= nil then km.reset(km, hard and 1 or 0) end
  end)
end

-- Frames at the end of a fast boot that always run through `frame`: one for each buffer of the frame chain, so
-- that every buffer holds the picture the frame loop leaves in it.
Machine.BOOT_DRAWN = 4

-- Whether the next frame may run through `bootWarp` followed by the frame-end swap and leave the machine where a
-- `frame` would leave it, the picture and the latches that draw it aside. No family's frames may, unless it
-- says so.
function I:warpMatchesFrame() return false end

-- The frame a fast boot runs instead of `frame` where `warpMatchesFrame` allows: the native `warp` entry, or a
-- family's own warp that keeps every chip stepping.
function I:bootWarp(km) km.warp(km) end

local controllerPt = ffi.typeof("kvoEmulationController*")
local DEBUG_STOP = 8

-- A hard reset, then `delay` frames. Those before the last BOOT_DRAWN run through `bootWarp`, each followed by
-- the frame-end swap, where the machine says it ends in the state of its frames (`warpMatchesFrame`): the boot
-- ends in the state the frame loop reaches, in a fraction of the time.
function I:bootFast()
  withLock(self.controller, function()
    self:reset(true)
    local km = self:kvoMachine()
    local c = km.controller
    local stopped = c ~= nil and band(ffi.cast(controllerPt, c).status, DEBUG_STOP) ~= 0
    local n = self.delay
    for i = 1, n do
      if i <= n - Machine.BOOT_DRAWN and not stopped and self:warpMatchesFrame() then
        self:bootWarp(km)
        if km.swap ~= nil then km.swap(km) end
      else
        km.frame(km)
      end
    end
  end)
end

function I:nmi()
  withLock(self.controller, function()
    local km = self:kvoMachine()
    km.nmiCounter = 3
    if km.nmi ~= nil then km.nmi(km) end
  end)
end

local function toAddress(a)
  if type(a) == "table" and a.block and a.address then return a end
  if type(a) == "cdata" then a = tonumber(a) end
  if type(a) == "number" then return { block = "cpu", address = a } end
  if type(a) == "string" then return Address.new(a) end
  return nil
end

-- Sets the program counter (a number, a 64-bit number, a text or an address record). True, or false and why.
function I:jump(a)
  local addr = toAddress(a)
  if not addr then return false, format("Invalid address %s", tostring(a)) end
  if addr.block ~= "cpu" then return false, "Only can jump to a cpu address." end
  withLock(self.controller, function()
    local km = self:kvoMachine()
    if km.jump == nil then error("kvo.machine: the machine cannot jump", 0) end
    km.jump(km, band(addr.address, 0xFFFF))
  end)
  return true
end

-- Writes bytes (a text or lumo.data) at an address of a block, then jumps there when asked.
function I:loadBin(address, data, jump)
  local addr = toAddress(address)
  local b = addr and self:getBlock(addr.block)
  if not b then
    return false, format("Unknown address %s:%s", tostring(addr and addr.block or address),
      tostring(addr and addr.address or ""))
  end
  -- A text is read through itself, never through a pointer cast from it: such a pointer does not keep the
  -- text alive, and the writes may run the collector.
  withLock(self.controller, function()
    local set, a = b.set, addr.address
    if type(data) == "string" then
      for i = 1, #data do set(self, a + i - 1, byte(data, i)) end
    else
      local bytes = data.bytes
      for i = 0, data.sz - 1 do set(self, a + i, bytes[i]) end
    end
  end)
  if jump then return self:jump(addr) end
  return true
end

-- Types a text on the keyboard through asciiTable: "\n", "\u", "\d", "\l", "\r" (a backslash and a letter in
-- the text) stand for the codes 10, 1, 2, 3, 4. One frame first, then each key held 5 frames and released 5.
local ESCAPES = { n = "\n", u = "\1", d = "\2", l = "\3", r = "\4" }
function I:typeCommand(text)
  text = tostring(text):gsub("\\([nudlr])", ESCAPES)
  self:runFrames(1)
  local tbl = self.asciiTable or {}
  for i = 1, #text do
    local entry = tbl[text:byte(i)]
    if entry then
      self:downKey(entry)
      self:runFrames(5)
      self:upKey(entry)
      self:runFrames(5)
    end
  end
end

-- "TAPE -h:mm:ss" (the time left on the tape at 3,500,000 ticks a second) or "NO TAPE" on a front-panel line.
function I:tapeLCDInfo(t1)
  local tape = self.tapePanel and self.tapePanel.tape
  if not (t1 and t1.gold) then return end
  if not tape then return t1:gold("NO TAPE") end
  local left = floor(math.max(0, tape:size() - tape:pos()) / 3500000)
  t1:gold("TAPE ")
  return t1:printc("#fff", "-%d:%02d:%02d", floor(left / 3600), floor(left / 60) % 60, left % 60)
end

-- Gamepads -----------------------------------------------------------------------------------------------------

function I:gamepad(key, value, device)
  if key == "pause" then
    local chrome = type(self.controller) == "table" and self.controller.chrome
    if value == 1 and chrome and chrome.pause and chrome.pause.click then chrome.pause:click() end
    return
  end
  self.gamepads = self.gamepads or {}
  local g = self.gamepads[device]
  if not g then
    local first = self.gamepadConfigs and self.gamepadConfigs[1]
    if not first then return end
    g = { index = 0, config = first }
    self.gamepads[device] = g
  end
  local f = g.config[key]
  if type(f) == "function" then f(value, device) end
end

function I:changeGamepadConfig(device)
  local configs = self.gamepadConfigs or {}
  if #configs == 0 then return end
  self.gamepads = self.gamepads or {}
  local g = self.gamepads[device]
  local index = ((g and g.index or -1) + 1) % #configs
  self.gamepads[device] = { index = index, config = configs[index + 1] }
  message(self, format("Gamepad attached to %s", tostring(configs[index + 1].name)), { icon = "gamepad" })
end

-- Shell commands ---------------------------------------------------------------------------------------------------

local function byName(a, b) return a.name < b.name end

-- Registers a command class by its `name` and `abr`; a second command of a name already taken is ignored.
function I:registerCommand(c)
  if type(c) ~= "table" or type(c.name) ~= "string" or self.commands[c.name] then return end
  self.commands[c.name] = c
  if c.abr then self.acommands[c.abr] = c end
  self.commandList[#self.commandList + 1] = c
  table.sort(self.commandList, byName)
end

function I:unregisterCommand(c)
  if type(c) ~= "table" or self.commands[c.name] ~= c then return end
  self.commands[c.name] = nil
  if c.abr and self.acommands[c.abr] == c then self.acommands[c.abr] = nil end
  for i, x in ipairs(self.commandList) do
    if x == c then
      table.remove(self.commandList, i)
      break
    end
  end
end

-- The shell's commands in their order; a module the program does not have (yet) is skipped, a module that
-- fails to load raises.
function I:registerCommands()
  for _, name in ipairs(Machine.COMMANDS) do
    if classes.found(name) then self:registerCommand(require(name)) end
  end
end

-- Memory blocks ------------------------------------------------------------------------------------------------

-- Every access through a block is taken modulo its size, whatever the block's own functions do.
local maskedOf = setmetatable({}, { __mode = "k" })

-- (the closures are made outside `masked`: a function that makes one is not compiled by the JIT, and `masked`
-- runs at every block lookup)
local function wrap(f, size)
  if not f then return nil end
  return function(mc, a, ...) return f(mc, tonumber(a) % size, ...) end
end

local function masked(b)
  local m = maskedOf[b]
  if m then return m end
  local size = tonumber(b.size)
  if not size or size < 1 or size % 1 ~= 0 then error(format('kvo.machine: block "%s" has a bad size', tostring(b.name)), 3) end
  m = { name = b.name, size = size, get = wrap(b.get, size), set = wrap(b.set, size), getD = wrap(b.getD, size),
    setD = wrap(b.setD, size), setRom = wrap(b.setRom or b.set, size) }
  maskedOf[b] = m
  return m
end

local function classBlocks(obj) return obj._class.instances.mblocks end

-- A block by name: the attached devices' classes from the last attached to the first, then the machine's class.
-- Without a name, every block by name as getBlock (name) would find it. Raises when the machine's class declares
-- no blocks.
function I:getBlock(name)
  local own = classBlocks(self)
  if type(own) ~= "table" then error(format("kvo.machine: %s declares no memory blocks", self._className), 2) end
  local devices = self.devices or {}
  if name == nil then
    local all = {}
    for k in pairs(own) do all[k] = self:getBlock(k) end
    for _, d in ipairs(devices) do
      for k in pairs(type(d._class) == "table" and classBlocks(d) or {}) do all[k] = self:getBlock(k) end
    end
    return all
  end
  for i = #devices, 1, -1 do
    local d = devices[i]
    local b = type(d._class) == "table" and classBlocks(d)
    if type(b) == "table" and b[name] then return masked(b[name]) end
  end
  if own[name] then return masked(own[name]) end
  return nil
end

-- The memory getter of a block for the debugger views: {get = the block's get, mask = size - 1}, or nil for a
-- block the machine does not have.
function I:getGetterMemory(name)
  local b = self:getBlock(name)
  if not b then return nil end
  return { get = b.get, mask = b.size - 1, name = b.name, size = b.size }
end

-- The same over the block's debug bytes, or nil when the block has none.
function I:getGetterMemoryDebug(name)
  local b = self:getBlock(name)
  if not (b and b.getD) then return nil end
  return { get = b.getD, mask = b.size - 1, name = b.name, size = b.size }
end

-- The names of the machine's blocks, sorted.
function I:getMemoryBlocks()
  local names = {}
  for name in pairs(self:getBlock()) do names[#names + 1] = name end
  table.sort(names)
  return names
end

function I:getM(address, block)
  local b = self:getBlock(block or "cpu")
  if not b then error("Unknown block", 2) end
  return (b.get(self, address))
end

-- rom: write into a ROM paged in for reading (the block's setRom), not where the processor's write goes.
function I:setM(address, value, block, rom)
  local b = self:getBlock(block or "cpu")
  if not b then error("Unknown block", 2) end
  return (rom and b.setRom or b.set)(self, address, value)
end

-- Class function: the "cpu" block, 64 KB through the native `bank` pages (an unmapped page reads 255) and the
-- debug bytes of `cpuD`. With romPages, `get` also answers true (protected) for a slot that holds one of the
-- first romPages pages of the native `rom` table. `set` writes where the processor's write goes: nowhere over
-- a protected page, or with `writePages` (the native table of the pages written) into the page written, the RAM
-- under a ROM; then `get` answers protected where the page read is not the page written. `setRom` writes into
-- the page read, ROM or not: the editors' way to patch a ROM on purpose (their padlock open).
function Machine.cpuBlock(romPages, writePages)
  local rshift = bit.rshift
  local function page(m, a) return m.handle.bank[rshift(band(a, 0xFFFF), 14)] end
  local function isRom(m, p)
    local rom = m.handle.rom
    for i = 0, (romPages or 0) - 1 do
      if rom[i] == p then return true end
    end
    return false
  end
  local get, set
  if writePages then
    get = function(m, a)
      local i = rshift(band(a, 0xFFFF), 14)
      local p = m.handle.bank[i]
      if p == nil then return 255 end
      return p[band(a, 0x3FFF)], p ~= m.handle[writePages][i] or nil
    end
    set = function(m, a, v)
      local p = m.handle[writePages][rshift(band(a, 0xFFFF), 14)]
      if p ~= nil then p[band(a, 0x3FFF)] = v end
    end
  else
    get = function(m, a)
      local p = page(m, a)
      if p == nil then return 255 end
      return p[band(a, 0x3FFF)], isRom(m, p) or nil
    end
    set = function(m, a, v)
      local p = page(m, a)
      if p ~= nil and not isRom(m, p) then p[band(a, 0x3FFF)] = v end
    end
  end
  return {
    name = "cpu",
    size = 65536,
    get = get,
    set = set,
    setRom = function(m, a, v)
      local p = page(m, a)
      if p ~= nil then p[band(a, 0x3FFF)] = v end
    end,
    getD = function(m, a) return m.handle.cpuD[band(a, 0xFFFF)] end,
    setD = function(m, a, v) m.handle.cpuD[band(a, 0xFFFF)] = v end,
  }
end

-- Class functions: accessors of handle[block][index][a & (size - 1)].
function Machine.getMBlock(block, index, size)
  local mask = size - 1
  return function(m, a) return m.handle[block][index][band(a, mask)] end
end

-- The same over a ROM page: the byte and true (protected).
function Machine.getMBlockRom(block, index, size)
  local mask = size - 1
  return function(m, a) return m.handle[block][index][band(a, mask)], true end
end

function Machine.setMBlock(block, index, size)
  local mask = size - 1
  return function(m, a, v) m.handle[block][index][band(a, mask)] = v end
end

-- Hooks with their base behaviour -------------------------------------------------------------------------------

function I:configure() end
function I:configureAudio() end
function I:saveMedia() return {} end
function I:loadMediaSnap(m) end
-- True on a console that shows nothing but black without a cartridge while its slot is empty (the window then
-- says how to insert one).
function I:cartridgeMissing() return false end
function I:doMapper() end
function I:tapeDecoders() return nil end
function I:diskDecoders() return nil end

local STATE_DECODERS = { name = "KVO State", ext = { "kvostate" }, decoders = { kvostate = "state" } }
function I:snapDecoders() return STATE_DECODERS end
function I:snapDecodersSave() return STATE_DECODERS end

-- Tape, disk and snapshot decoders in one table.
function I:decoders()
  local out = { name = "All", ext = {}, decoders = {} }
  for _, t in ipairs({ self:tapeDecoders() or false, self:diskDecoders() or false, self:snapDecoders() or false }) do
    if t then
      for _, e in ipairs(t.ext or {}) do out.ext[#out.ext + 1] = e end
      for k, v in pairs(t.decoders or {}) do out.decoders[k] = v end
    end
  end
  return out
end

function I:configurePanels() end

-- The add-on catalogue of the devices panel (groups {name, image, childs}, see kvo.machine.addons); none here.
function I:devicesAvailable() return {} end
-- The device classes of this model's catalogue that no menu shows (a machine file brings them); none here.
function I:unlistedDevices() return {} end

-- Whether a machine file may bring a device of class `name` to this model: its catalogue offers it, in a menu or
-- unlisted. True, or false and the reason.
function I:offersDevice(name)
  local found = false
  local function walk(list)
    for _, e in ipairs(list or {}) do
      if found then return end
      if e.class == name then found = true end
      if type(e.childs) == "table" then walk(e.childs) end
    end
  end
  walk(self:devicesAvailable())
  for _, c in ipairs(self:unlistedDevices()) do found = found or c == name end
  if found then return true end
  local cls = classes.get("device", name)
  return false, Device.notAvailable(cls and cls.instances.name or name, self)
end

-- The tape deck panel, made at its first use (the tape button, a tape loaded, a deck key): building one costs
-- tens of milliseconds, which the window's first frame does not wait for. Nil for a machine without a deck.
function I:tapeDeck()
  if self.tapePanel == nil and self.tapeDeckLater then
    self.tapeDeckLater = nil
    self.tapePanel = self:createTapePanel()
  end
  return self.tapePanel
end

-- For a family's configurePanels: the deck of `tapePanelModule`, made later (tapeDeck), its keys and its "tape"
-- media button with the look of `button`. Returns the button (nil without a deck or without media buttons).
function I:configureTapeDeck(button)
  local ctl = self.controller
  if type(ctl) ~= "table" or not (self.tapePanelModule and classes.found(self.tapePanelModule)) then return nil end
  self.tapePanel, self.tapeDeckLater = nil, true
  require("kvo.view.media.tape").warmAhead() -- (the reels' own program, made by the window before the deck opens)
  require("kvo.layers.panels.device.taperecorder").bindKeys(ctl, function() return self:tapeDeck() end)
  if not ctl.addMediaButton then return nil end
  return ctl:addMediaButton(button, "tape", function()
    local deck = self:tapeDeck()
    if deck then ctl:transition(deck, false) end
  end)
end

-- Loads a tape into the tape panel ("play": and presses play). True when loaded.
function I:open(path, option)
  local panel = self:tapeDeck()
  if not (panel and panel.loadTape) then return false end
  if not panel:loadTape(path, true) then return false end
  if option == "play" and panel.play then panel:play() end
  return true
end

function I:loadMedia(path) end
function I:doMountMedia(name, path) end

function I:mountMedia(name, path)
  for _, d in ipairs(self.devices or {}) do
    if d.mountMedia and d:mountMedia(name, path) then return true end
  end
  return self:doMountMedia(name, path)
end

function I:mediaExtensions() end
function I:keyDown() end
function I:keyUp() end
function I:downKey(k) error("Not implemented", 2) end
function I:upKey(k) error("Not implemented", 2) end
function I:cpufreq() return 0 end
function I:framesSec() return 50 end
function I:showCpuFreq() return false end

function I:hasMouse()
  local d = self.mouseDevice
  if not d then return false end
  if d.hasMouse then return d:hasMouse() end
  return true
end

for _, name in ipairs({ "mouseMove", "mouseDown", "mouseUp", "mouseWheel" }) do
  I[name] = function(self, ...)
    local d = self.mouseDevice
    if d and d[name] then return d[name](d, ...) end
  end
end

function I:loadRoms() end
function I:crcRoms() end
function I:romAvailable() return true end
function I:romsha1() return nil end
function I:romBlockSha1() return nil end
-- The SHA-1 text of the ROM in slot i (from 1) of configurableRoms; a family defines romBlockSha1 (i) or this.
function I:romSha(i) return self:romBlockSha1(i) end
function I:configurableRoms() return {} end
function I:roms() end
function I:setRom() end
function I:memMap() return {} end

function I:doMemMap()
  local r = self:memMap()
  for _, d in ipairs(self.devices or {}) do
    if d.memMap then r = d:memMap(r) or r end
  end
  return r
end

function I:optionsView() return nil end
function I:debugView() return nil end
function I:audioView() return nil end

local PANELS = {
  { name = "Z80 Registers", class = "kvo.layers.panels.debugger.z80regs" },
  { name = "Z80 Disassembly", class = "kvo.layers.panels.debugger.z80dis" },
  { name = "Memory", class = "kvo.layers.panels.debugger.mem" },
  { name = "Disassembly", class = "kvo.layers.panels.debugger.dis" },
  { name = "Monitor Raster", class = "kvo.layers.panels.debugger.monitor", options = { monitorView = "actual" } },
  { name = "Monitor Raster & Previous", class = "kvo.layers.panels.debugger.monitor",
    options = { monitorView = "previous" } },
  { name = "Monitor Last Frame", class = "kvo.layers.panels.debugger.monitor", options = { monitorView = "last" } },
  { name = "Terminal", class = "kvo.layers.panels.debugger.terminal" },
}

-- The debugger's workspace panels, each {name, class, options}, in order (a fresh list every call).
function I:debuggerPanels()
  local out = {}
  for i, p in ipairs(PANELS) do
    local o
    if p.options then o = { monitorView = p.options.monitorView } end
    out[i] = { name = p.name, title = p.name, class = p.class, options = o }
  end
  return out
end

function I:configureDebugger() end
function I:addDebugViews() end
function I:configureAudioView() end

-- The mixer view of a machine whose mixer is described by `desc` ({dmaChannels, ays}): made once the machine is in
-- an emulation window and the view toolkit is up, then only re-applied; until then the description itself.
function I:configureMixerView(desc)
  local v = self.audioMixer
  if type(v) == "table" and type(v.draw) == "function" then
    v:apply()
    return
  end
  local View = package.loaded["brx.view"]
  if type(self.controller) == "table" and type(View) == "table" and View.atlas and classes.found("kvo.view.audio.mixer") then
    self.audioMixer = require("kvo.view.audio.mixer").new { machine = self, dmaChannels = desc.dmaChannels,
      ays = desc.ays }
  elseif not v then
    self.audioMixer = desc
  end
end
function I:initJobs() end
function I:debugEnabled() return false end
function I:defaultDeployBlock() return "cpu" end
function I:lcd(t1, t2) end
function I:toggleJoyEmu() end
function I:joyEmu() return 0 end
function I:size() return 320, 240 end

-- Tapes ------------------------------------------------------------------------------------------------------------

-- The lower-case extension of a path's last member (a host file or a ZIP member), and that member's name.
function Machine.extension(path)
  local last = IO.lastMember(path)
  local ext = last:match("%.([%w]+)$")
  return ext and ext:lower(), last
end

-- Reads a tape image (a host file or a ZIP member) through the format class `decoders[ext]` names, with the
-- machine's tape noise and compensation. The tape, or nil and the message.
function Machine.readTape(self, path, decoders)
  local ext, member = Machine.extension(path)
  local mod = ext and decoders[ext]
  if not mod then return nil, format("Not a tape file: %s", member) end
  local d, err = IO.load(path)
  if not d then return nil, err or format("Empty file: %s", member) end
  local ok, tape = pcall(function()
    return require(mod).new(d, tostring(path), self.tapeNoise, self.tapeCompensation)
  end)
  if not ok then return nil, tostring(tape) end
  if member ~= tostring(path) then tape.noWrite = "the tape is a member of a ZIP archive" end
  return tape
end

-- Gives up the files the machine's media hold (kvo.chosenMedia.hold) as the machine is let go: its disks, its SD
-- cards (its own and its devices') and a tape it recorded onto. Another machine may then write them.
function I:releaseMedia()
  if self.releaseDiskFiles then self:releaseDiskFiles() end
  local function cards(list)
    for _, c in pairs(type(list) == "table" and list or {}) do
      if type(c) == "table" and c.release then c:release() end
    end
  end
  cards(self.cards)
  for _, d in ipairs(self.devices or {}) do cards(d.cards) end
  for _, tape in ipairs({ self.tapePanel and self.tapePanel.tape or false, self.tape or false }) do
    if type(tape) == "table" and tape.releaseFile then tape:releaseFile() end
  end
end

-- A machine without a window (the harness, scripts) has no deck panel: its tape goes straight into the native
-- deck, under the lock (playing when asked); the old tape is released after.
function I:insertTape(tape, playing)
  local old = self.tape
  if old and old ~= tape and old.releaseFile then old:releaseFile() end
  withLock(self.controller, function()
    local h = self.handle
    h.tape = nil
    h.tapeT = 0
    if tape then
      if playing then tape.handle.status = 1 end
      h.tape = tape.handle
    end
    self.tape = tape
  end)
end

function I:ejectTape() self:insertTape(nil) end

local notify = Machine.notify

-- The media entry of the tape in the deck (the panel's, else the native deck's), or nil.
function I:tapeMediaEntry()
  local tape = self.tapePanel and self.tapePanel.tape or self.tape
  if tape and tape.saveState then return tape:saveState() end
end

-- Reads a saved tape entry's tape and checks the deck's place against it, before anything changes: the tape,
-- ready to go in; or nil and a message when the entry names no file that reads as a tape (the machine then goes
-- on without it). The path comes from a file, not from the user: it is taken only when it names a file (or a
-- member of one) that reads as a tape, and the tape is never written (a recording stays in the deck until the
-- user opens the file in this run). Raises when the tape does not hold the place (changed since), naming it.
-- The answer for an entry is kept until the entry goes in (`loadTapeSnap`), so a state's tape is read once.
function I:prepareTapeSnap(s)
  local kept = self.preparedTapes and self.preparedTapes[s]
  if kept then return kept.tape, kept.why end
  local host = s.path:match("^(.-)@:zip:@") or s.path
  local tape, why
  if File.type(host) ~= 1 then
    why = format("No tape file %s", host)
  else
    tape, why = self:readTape(s.path)
  end
  if tape then
    tape.noWrite = tape.noWrite or "the tape was restored from a saved state; open its file to record onto it"
    local ok, err = pcall(tape.checkState, tape, s)
    if not ok then error(format("the tape %s does not hold the saved place: %s", s.path, tostring(err)), 0) end
  end
  self.preparedTapes = self.preparedTapes or setmetatable({}, { __mode = "k" })
  self.preparedTapes[s] = { tape = tape, why = why }
  return tape, why
end

local function isTapeEntry(s) return type(s) == "table" and s.type == "tape" and type(s.path) == "string" end

-- Checks every tape entry of a state's media (see prepareTapeSnap): raises when one does not fit its tape.
function I:checkStateTapes(media)
  eachRecord(media, function(r)
    if isTapeEntry(r) then self:prepareTapeSnap(r) end
  end)
end

-- Puts a saved tape back in the deck where it was (playing or stopped); `tapeT` is left as it is. A tape that
-- cannot be read says so and leaves the deck as it was; so does one that does not hold the place (a machine file
-- only: a state's tapes are checked before anything of the state is applied).
function I:loadTapeSnap(s)
  if not isTapeEntry(s) then return end
  local ok, tape, why = pcall(self.prepareTapeSnap, self, s)
  if self.preparedTapes then self.preparedTapes[s] = nil end
  if not ok or not tape then
    if not ok or why then notify(self, tostring(ok and why or tape), { icon = "cassette", color = "#a00" }) end
    return
  end
  tape:loadState(s)
  local h, panel = self.handle, self:tapeDeck()
  local status = s.status == 1 and 1 or 0
  if not panel then
    tape.handle.status = status
    withLock(self.controller, function()
      local t = h.tapeT
      h.tape = tape.handle
      h.tapeT = t
      self.tape = tape
    end)
    return
  end
  local t = h.tapeT
  panel.writeprotection = true
  panel:insertTapeDirect(tape)
  withLock(self.controller, function()
    h.tapeT = t
    tape.handle.status = status
  end)
  if status == 1 then
    panel.playing = true
    if panel.playButton then panel.playButton.state = true end
  end
end

return Machine
