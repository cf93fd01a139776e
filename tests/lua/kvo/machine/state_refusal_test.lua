-- A refused state file changes nothing: on a running machine of every family (the Spectrum 128K, +3 and Pentagon,
-- the ZX-Uno, the CPC 6128 Plus, the Master System with its FM unit, the SG-1000, the ColecoVision and the MSX),
-- the machine's own state is damaged in one place after another (every field of the snapshot given a value of
-- another type or left out, the first field of each table in it given another type, the record's top, the media
-- records' fields out of range) and loaded back as Load State loads it. A damaged state is refused by the check
-- that runs before anything is applied (never half-way, then put back) and leaves the machine's whole state (the
-- snapshot, the picture and the media, as a state file holds them) as it was; one taken is replaced by the good
-- state again.
local t = require("testing")
local ffi = require("ffi")
local Machine = require("kvo.machine")
local lson = require("lumo.data.lson")
local lumo = require("lumo")
local C = ffi.C

local dir = t.tmpdir()
t.cleanup(function() t.removeTree(dir) end)

local function write(name, bytes)
  local path = dir .. "/" .. name
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
  return path
end

-- The first place where two states differ, or "".
local function differs(a, b, path)
  path = path or ""
  local plain = type(a) == "table" and type(b) == "table" and getmetatable(a) == nil and getmetatable(b) == nil
  if not plain then
    if lumo.type(a) == "lumo.data" and lumo.type(b) == "lumo.data" then
      return (a.sz == b.sz and ffi.string(a.bytes, a.sz) == ffi.string(b.bytes, b.sz)) and "" or path
    end
    return a == b and "" or path
  end
  local keys = {}
  for k in pairs(a) do keys[#keys + 1] = k end
  for k in pairs(b) do if a[k] == nil then keys[#keys + 1] = k end end
  for _, k in ipairs(keys) do
    local d = differs(a[k], b[k], path .. "." .. tostring(k))
    if d ~= "" then return d end
  end
  return ""
end

local function copy(v)
  if type(v) ~= "table" or getmetatable(v) ~= nil then return v end
  local out = {}
  for k, x in pairs(v) do out[k] = copy(x) end
  return out
end

-- The places to damage, each with what to put there: every field of the snapshot a value of another type or left
-- out, the first field of each table in it a value of another type, and the record's top (the snapshot, the
-- media, the class). `nil` stands for a field left out.
local OUT = {}
local function places(st)
  local out = { { { "snap" }, "x" }, { { "media" }, "x" }, { { "class" }, OUT } }
  local function sorted(tbl)
    local keys = {}
    for k in pairs(tbl) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    return keys
  end
  for _, k in ipairs(sorted(st.snap)) do
    out[#out + 1] = { { "snap", k }, "x" }
    out[#out + 1] = { { "snap", k }, OUT }
    local v = st.snap[k]
    if type(v) == "table" and getmetatable(v) == nil and next(v) ~= nil then
      out[#out + 1] = { { "snap", k, sorted(v)[1] }, "x" }
    end
  end
  for _, k in ipairs(sorted(st.media or {})) do
    if type(st.media[k]) == "table" then
      for _, f in ipairs(sorted(st.media[k])) do out[#out + 1] = { { "media", k, f }, 1e9 } end
    end
  end
  return out
end

-- Loads every damaged form of the machine's state as Load State does (plain LSON, without the picture, unless
-- the picture is the damage); a refusal must leave the whole state as it was. Returns the number refused.
local function sweep(m, name)
  local good = m:state()
  local goodPath = dir .. "/" .. name .. ".good.kvostate"
  assert(Machine.writeState(goodPath, good))
  local before = m:state()
  local refused = 0
  for _, place in ipairs(places(good)) do
    local path, bad = place[1], place[2]
    local st = copy(good)
    if path[2] ~= "chain" then st.snap.chain = nil end
    local node = st
    for i = 1, #path - 1 do node = node[path[i]] end
    if bad == OUT then node[path[#path]] = nil else node[path[#path]] = bad end
    local what = string.format("%s: %s = %s", name, table.concat(path, "."), bad == OUT and "(left out)" or tostring(bad))
    local ok, title, why = m:loadState(write(name .. ".kvostate", lson.encode(st)))
    if ok then
      -- taken (a field a state may leave out): the good state back for the next one
      t.eq({ m:loadState(goodPath) }, { true }, what .. ": the good state back")
      before = m:state()
    else
      refused = refused + 1
      -- checked whole before anything is applied: never refused half-way ("Error loading state", then put back)
      t.ok(title == "Invalid state file" or title == "Invalid class", what .. ": " .. tostring(title) .. " " .. tostring(why))
      local d = differs(before, m:state())
      t.ok(d == "", what .. ": refused, but the machine changed at " .. d)
    end
  end
  t.ok(refused > 0, name .. ": some damaged states are refused")
  return refused
end

-- Machines ---------------------------------------------------------------------------------------------------------

local function withController(m)
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  m.controller.handle = handle
  t.cleanup(function()
    assert(m.handle ~= nil) -- (the machine outlives its controller)
    C.kvoEmulationControllerPowerOff(handle)
    C.kvoEmulationControllerFree(handle)
    C.brxAudioDeviceFree(audio)
  end)
  return m
end

-- A Spectrum model running BASIC, or nil when its firmware is not built in.
local function spectrum(suffix)
  local zxt = require("zxspectrum")
  local rig = zxt.rig(suffix)
  t.cleanup(function() rig:close() end)
  local m = rig.machine
  if m:romAvailable() ~= "ok" then return nil end
  m:load()
  m:loadRoms()
  m:reset(true)
  m:runFrames(30)
  return m
end

t.case("Spectrum 128K, +3 and Pentagon: a refused state leaves the whole machine as it was", function()
  local done = 0
  for _, suffix in ipairs({ "spectrum128k", "plus3", "pentagon" }) do
    local m = spectrum(suffix)
    if m then
      sweep(m, suffix)
      done = done + 1
    end
  end
  if done == 0 then t.skip("no built-in Spectrum firmware") end
end)

t.case("ZX-Uno: a refused state leaves the whole machine as it was", function()
  local _, m = require("zxunotest").rig("zxuno")
  m:load()
  m:loadRoms()
  m:reset(true)
  m:runFrames(30)
  sweep(m, "zxuno")
end)

t.case("CPC 6128 Plus: a refused state leaves the whole machine as it was", function()
  local cpc = require("cpc")
  local rig = cpc.rig("cpc6128plus")
  t.cleanup(function() rig:close() end)
  local m = rig.machine
  m:reset(true)
  m:runFrames(30)
  sweep(m, "cpc6128plus")
end)

-- An image of n bytes: a loop counting in RAM at 0, then the stores that pick the Sega mapper.
local function image(n)
  local s = "\243\049\240\223\033\000\192\052\024\253" .. ("\050\255\255"):rep(3)
  return s .. ("\0"):rep(n - #s)
end

local function console(name, cart, size)
  require("kvo.interfaces.controller.emulation")
  require("brx.interfaces.audio")
  local m = withController(require(name).new({ controller = require("testmachine").controller(nil) }))
  assert(m:insertCart(write(cart, image(size)), 1))
  m:reset(true)
  m:runFrames(30)
  return m
end

-- (a case a console, so that the test run can take them side by side)
for _, c in ipairs({ { "Master System + FM", "kvo.machine.sega.smsjap", "game.sms", 131072, "smsjap" },
                     { "SG-1000", "kvo.machine.sega.sg1000ntsc", "game.sg", 32768, "sg1000" },
                     { "ColecoVision", "kvo.machine.colecovision.colecovisionntsc", "game.col", 65536, "colecovision" } }) do
  t.case(c[1] .. ": a refused state leaves the whole machine as it was", function()
    sweep(console(c[2], c[3], c[4]), c[5])
  end)
end

t.case("MSX HX-10 with a cartridge: a refused state leaves the whole machine as it was", function()
  local msx = require("msx")
  local rig = msx.rig("hx10")
  local m = rig.machine
  local rom = "AB\016\064" .. ("\0"):rep(12) .. ("\201"):rep(32768 - 16)
  assert(m:insertCart(msx.file("game.rom", rom), 1))
  m:reset(true)
  m:runFrames(30)
  sweep(m, "hx10")
end)
