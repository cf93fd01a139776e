-- States saved during a tape load: written to a state file at any frame of the load and read back into a fresh
-- machine, they end in the very state of the run that was never interrupted (machine, picture and deck), on the
-- Spectrum 48K and 128K, the CPC and the MSX.
local t = require("testing")
local bit = require("bit")
local zxt = require("zxspectrum")
local cpc = require("cpc")
local msx = require("msx")
local Machine = require("kvo.machine")
local lson = require("lumo.data.lson")

-- A TAP of a BASIC program of 8006 bytes (one REM line of 8000 characters) under the header "loadme".
local function basicTap(path)
  local function block(s)
    local x = 0
    for i = 1, #s do x = bit.bxor(x, s:byte(i)) end
    s = s .. string.char(x)
    return string.char(#s % 256, math.floor(#s / 256)) .. s
  end
  local text = {}
  for i = 0, 7999 do text[#text + 1] = string.char(65 + i % 26) end
  local line = "\0\10" .. string.char(8002 % 256, math.floor(8002 / 256)) .. "\234" .. table.concat(text) .. "\13"
  local n = #line
  local header = "\0\0" .. "loadme    " .. string.char(n % 256, math.floor(n / 256), 0, 0x80, n % 256,
    math.floor(n / 256))
  local f = assert(io.open(path, "wb"))
  f:write(block(header) .. block("\255" .. line))
  f:close()
  return path
end

-- A CAS of a BASIC header block and a data block of 4 KB.
local function casTape(path)
  local marker = "\31\166\222\186\204\19\125\116"
  local body = {}
  for i = 0, 4095 do body[#body + 1] = string.char(i * 7 % 256) end
  local f = assert(io.open(path, "wb"))
  f:write(marker .. string.rep("\211", 10) .. "LOADME" .. marker .. table.concat(body))
  f:close()
  return path
end

-- The machine's whole state as the state file holds it, and the deck's counter: long texts (RAM pages, the
-- picture) stand as they are, compared whole.
local function stateOf(m)
  local st = lson.decode(lson.encode(m:state()))
  return { snap = st.snap, media = st.media, pos = m.tape and m.tape:pos() }
end

-- The paths where two states differ (at most 8); data blocks (RAM, video memory) compare by their bytes.
local function differences(a, b, path, out)
  out = out or {}
  path = path or ""
  local function bytes(v) return type(v) == "table" and v.sz and v.bytes and tostring(v) or v end
  a, b = bytes(a), bytes(b)
  if type(a) == "table" and type(b) == "table" then
    local keys = {}
    for k in pairs(a) do keys[k] = true end
    for k in pairs(b) do keys[k] = true end
    for k in pairs(keys) do differences(a[k], b[k], path .. "." .. tostring(k), out) end
  elseif a ~= b and #out < 8 then
    local function show(v) return type(v) == "string" and #v > 40 and ("<" .. #v .. " chars>") or tostring(v) end
    out[#out + 1] = path .. ": " .. show(a) .. " / " .. show(b)
  end
  return out
end

local CDT = "cpc-tape/sjasmplus/savecdt_code.cdt.gz"

-- Each case: the test media it needs (`media`), a fresh machine with its firmware (`fresh`: it skips before it
-- makes a rig, whose native controller a skip would leave unfreed), the tape and the load command given to one
-- (`start`), the frames at which states are saved and the frame at which the runs are compared.
local CASES = {
  {
    name = "Spectrum 48K, LOAD \"\" of a TAP",
    fresh = function()
      zxt.needRoms("spectrum48k")
      local rig = zxt.rig("spectrum48k")
      rig.machine:loadRoms()
      return rig
    end,
    start = function(m, dir)
      m:bootFast()
      assert(m:loadMedia(basicTap(dir .. "/prog.tap")))
      m:typeCommand('j""\\n')
    end,
    saves = { 20, 60, 100, 250, 300, 400 },
    compare = 700,
  },
  {
    name = "Spectrum 128K, LOAD \"\" of a TAP",
    fresh = function()
      zxt.needRoms("spectrum128k")
      local rig = zxt.rig("spectrum128k")
      rig.machine:loadRoms()
      return rig
    end,
    start = function(m, dir)
      m:bootFast()
      assert(m:loadMedia(basicTap(dir .. "/prog.tap")))
      -- the menu's first entry (Tape Loader) with Enter
      m:typeCommand("\\n")
    end,
    saves = { 20, 100, 250, 350 },
    compare = 600,
  },
  {
    name = "CPC 464, CAT of a CDT",
    media = CDT,
    fresh = function() return cpc.rig("cpc464") end,
    start = function(m, dir)
      local cdt = dir .. "/code.cdt"
      if not io.open(cdt) then
        t.ok(os.execute(("gzip -dc '%s/testdata/media/%s' > '%s'"):format(t.shared, CDT, cdt)) == 0, "gzip")
      end
      m:bootFast()
      assert(m:loadMedia(cdt))
      m:typeCommand("cat\n ")
    end,
    saves = { 10, 80, 150, 220 },
    compare = 400,
  },
  {
    name = "MSX, a CAS in the deck from the start",
    fresh = function() return msx.rig("hx10") end,
    start = function(m, dir)
      m:bootFast()
      assert(m:loadMedia(casTape(dir .. "/prog.cas")))
      m:typeCommand('cload\n')
    end,
    saves = { 10, 60, 150, 250 },
    compare = 400,
  },
}

for _, c in ipairs(CASES) do
  t.case("tape load resumed from a state file: " .. c.name, function()
    if c.media then t.media(c.media) end
    local dir = t.tmpdir()
    -- The run that is never interrupted.
    local ref = c.fresh()
    c.start(ref.machine, dir)
    ref.machine:runFrames(c.compare)
    local want = stateOf(ref.machine)
    ref:close()
    -- The same run, writing a state file at each frame of the table as the window's Save State does.
    local run = c.fresh()
    c.start(run.machine, dir)
    local at = 0
    for i, f in ipairs(c.saves) do
      run.machine:runFrames(f - at)
      at = f
      t.eq(Machine.writeState(dir .. "/s" .. i .. ".kvostate", run.machine:state()), true)
    end
    run.machine:runFrames(c.compare - at)
    t.eq(table.concat(differences(stateOf(run.machine), want), "\n"), "", "saving states changes nothing")
    run:close()
    -- Each state file read into a fresh machine, as the window's Load State does, then run to the same frame.
    for i, f in ipairs(c.saves) do
      local back = c.fresh()
      t.eq(back.machine:loadState(dir .. "/s" .. i .. ".kvostate"), true, "loaded")
      back.machine:runFrames(c.compare - f)
      t.eq(table.concat(differences(stateOf(back.machine), want), "\n"), "", "saved at frame " .. f)
      back:close()
    end
    t.removeTree(dir)
  end)
end
