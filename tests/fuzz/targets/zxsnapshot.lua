-- Spectrum snapshots and state files applied to running Spectrum machines of each snapshot line (16K, 48K, 128K,
-- +2A, +3, Pentagon): the first byte picks the class, the second the file kind (SNA, Z80, or the program's state
-- file, written compressed as the program writes it or as it stands); the rest is the file, loaded with the
-- machine's loadState from a temporary file. A refused file leaves the registers, every RAM page, the paging
-- registers, the border and the disk controller's saved fields (+3, Pentagon) as they were, and the machine's
-- whole state as a state file would hold it.
local fuzz = require("fuzz")
local ffi = require("ffi")
local Data = require("lumo.data")
local z80 = require("kvo.devices.cpu.z80")
fuzz.testMachine()
local zxt = require("zxspectrum")

local SUFFIXES = { "spectrum16k", "spectrum48k", "inves", "spectrum128k", "plus2a", "plus3", "pentagon" }
local KINDS = { "sna", "z80", "kvostate", "kvostate" }

local rigs = {}
local function machine(i)
  local m = rigs[i]
  if m then return m end
  local rig = zxt.rig(SUFFIXES[i])
  m = rig.machine
  m:load()
  m:loadRoms()
  m:reset(true)
  m:runFrames(1)
  fuzz.atClose(function() rig:close() end)
  rigs[i] = m
  return m
end

local function state(m)
  local h = m.handle
  local s = { cpu = z80.saveSnapshot(h.z80), ram = {}, border = h.border }
  for p = 0, m._ramPages - 1 do s.ram[p] = ffi.string(h.ram[p], 16384) end
  if m._ramPages == 8 then s.memory7f = h.memory7f end
  if m._snapLine == "plus3" then s.memory1f = h.memory1f end
  if m._prefix == "plus3" then s.upd765 = { h.upd765.hut, h.upd765.srt, h.upd765.hlt } end
  if m._prefix == "pentagon" then
    local f = h.fdd
    s.trrom, s.fdd = h.trrom, { f.track, f.sector, f.data, f.status, f.diskS, f.side, f.control }
  end
  return s
end

-- Each machine's whole state (fuzz.fullState) while no input has been taken since: a refused one must leave it.
local saved = {}

function fuzzRun(s)
  if #s < 2 then return end
  local m = machine(s:byte(1) % #SUFFIXES + 1)
  local kind = s:byte(2) % #KINDS + 1
  local body = s:sub(3)
  if kind == 3 and #body > 0 then body = tostring(Data.new(body):z()) end
  local path = fuzz.tempFile(body, "snapshot." .. KINDS[kind])
  local whole = saved[m] or fuzz.fullState(m)
  local before = state(m)
  if m:loadState(path) then
    saved[m] = nil
  else
    fuzz.check(fuzz.same(state(m), before), "a refused snapshot changed the machine")
    fuzz.checkUnchanged(m, whole, "a refused snapshot")
    saved[m] = whole
  end
end
