-- Helpers of the MSX class tests: a rig over the real emulation controller and the null audio back end, whose
-- script controller records its messages and keeps data files under a temporary HOME; the generated test
-- cartridges of the build; an image file written to a temporary folder.
--
--   local msx = require("msx")
--   local rig = msx.rig("hx10")       -- rig.machine, rig.controller (messages), rig.home; rig:close()
--   local path = msx.testCart("konami")
local ffi = require("ffi")
local t = require("testing")
local tm = require("testmachine")
local Chain = require("kvo.machine.chain")
local classes = require("kvo.classes")
local File = require("lumo.io.file")
require("kvo.interfaces.controller.emulation")
require("brx.interfaces.audio")
local C = ffi.C

local M = {}

Chain.use(require("kvo.machine.chain.native"))
M.MODELS = { "hx10", "hx10d", "hx10s" }
for _, m in ipairs(M.MODELS) do
  local name = "kvo.machine.msx." .. m
  if not classes.has("machine", name) then classes.register("machine", name) end
end

function M.class(model) return require("kvo.machine.msx." .. model) end

-- A fresh HOME (the data folder lives under it); removed after the file's cases.
function M.home()
  local home = t.tmpdir()
  C.setenv("HOME", home, 1)
  t.cleanup(function() t.removeTree(home) end)
  return home
end

-- The data folder of the current HOME.
function M.dataFolder() return assert(require("kvo.settings").folder()).data end

-- A controller that records messages, runs jobs on demand and keeps data files as the window's does.
function M.controller(handle)
  local ctl = tm.controller(handle)
  local E = require("kvo.controller.emulation").instances
  ctl.saveData, ctl.loadData = E.saveData, E.loadData
  ctl.jobs = {}
  function ctl:addJob(f, p)
    self.jobs[#self.jobs + 1] = { f = f, p = p }
    return #self.jobs
  end
  function ctl:runJobs() for _, j in ipairs(self.jobs) do j.f() end end
  function ctl:setLowPassFilter(cf) self.lowPass = cf end
  return ctl
end

function M.rig(model, options)
  C.setenv("KVO_AUDIO_DRIVER", "null", 1)
  local home = M.home()
  local ctl = M.controller(nil)
  local o = { controller = ctl }
  for k, v in pairs(options or {}) do o[k] = v end
  local m = M.class(model).new(o)
  if m:romAvailable() == "error" then t.skip("no C-BIOS in this build (Debian's cbios package)") end
  local audio = C.brxAudioDeviceNew(48000, 480)
  local handle = C.kvoEmulationControllerNew(m:kvoMachine(), m.chain.handle, audio)
  handle.audioFrec = m.audioFrec
  ctl.handle = handle
  m:loadRoms()
  m:initJobs()
  m:reset(true)
  local rig = { machine = m, controller = ctl, home = home, audio = audio, handle = handle }
  function rig:close()
    if self.closed then return end
    self.closed = true
    -- (the machine is let go, as its window's controller lets it go: the files its media held are free)
    if self.machine.releaseMedia then self.machine:releaseMedia() end
    C.kvoEmulationControllerPowerOff(self.handle)
    C.kvoEmulationControllerFree(self.handle)
    C.brxAudioDeviceFree(self.audio)
  end
  t.cleanup(function() rig:close() end)
  return rig
end

-- The path of a generated test cartridge (the build writes them; the tests run in the build folder).
function M.testCart(kind)
  local path = "gen/extra/romdb/" .. kind .. ".rom"
  if File.type(path) ~= 1 then t.skip("no generated cartridges in gen/extra/romdb (run from the build folder)") end
  local f = io.open(path, "rb")
  local s = f:read("*a")
  f:close()
  -- the working folder itself: PWD is the shell's, which a test runner told another folder does not change
  local abs = tostring(require("lumo.path").cwd()):gsub("/$", "") .. "/" .. path
  return abs, s
end

-- Writes `bytes` as a file `name` in a fresh folder; returns its path.
function M.file(name, bytes)
  local d = t.tmpdir()
  t.cleanup(function() t.removeTree(d) end)
  local p = d .. "/" .. name
  local f = assert(io.open(p, "wb"))
  f:write(bytes)
  f:close()
  return p
end

-- Runs frames until pred () holds (at most n); true when it did.
function M.runUntil(m, n, pred)
  for _ = 1, n do
    m:runFrames(1)
    if pred() then return true end
  end
  return pred()
end

-- Slot 1 (the cartridge) in pages 1 and 2, the RAM in page 3, as the firmware leaves it for a cartridge.
function M.showCart(m)
  m.handle.slot = 0x94
  C[m._prefix .. "Mapper"](m.handle)
end

-- A byte of video memory.
function M.vram(m, a) return m.handle.tmsMem[a] end

return M
