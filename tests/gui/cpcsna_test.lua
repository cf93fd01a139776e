-- CPC snapshots in their windows: an SNA taken from a 6128 at the BASIC prompt in mode 0, dropped on a 6128
-- window that was reset meanwhile, shows that screen (reference picture); a 6128 Plus showing two sprites,
-- saved through the window's state save and loaded back through loadStateFile after a reset, draws the same
-- frames as before (reference picture).
local gui = require("guitest")
local ffi = require("ffi")
local bit = require("bit")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end
if not require("kvo.machine.amstradcpc.cpc464plus").hasSystem("uk") then
  return gui.skip("no Plus system cartridge in this build (see ../shared/firmware/cpc-plus)")
end

local home = gui.home("cpcsna")
noShader = false

require("kvo.architectures")
local classes = require("kvo.classes")
require("kvo.interfaces.machine.amstradcpc.snapshots.sna")
local C = ffi.C
local function machine(suffix)
  local cls = assert(classes.get("machine", "kvo.machine.amstradcpc." .. suffix))
  return cls.new { path = home .. "/" .. suffix .. ".lson" }
end
local m6128 = machine("cpc6128")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")

local function open(m)
  local win = Emulation.window(m, nil, {}, 900)
  function win:savePanel(groups, callback) callback(self.savePath) end
  return win, gui.stepInUpdate(win.controller)
end

-- A version 2 SNA of 128K of a machine stopped at an instruction boundary.
local function snaOf(m)
  local h = m.handle
  local x = ffi.new("kvoAmstradSNAHeader")
  ffi.copy(x.sig, "MV - SNA", 8)
  local r = h.z80.r
  x.version, x.af, x.bc, x.de, x.hl, x.ir, x.iff1 = 2, r.af, r.bc, r.de, r.hl, r.ir, r.iff
  x.ix, x.iy, x.sp, x.pc, x.imode = r.ix, r.iy, r.sp, r.pc, r.iMode
  x.afp, x.bcp, x.dep, x.hlp = r.afp, r.bcp, r.dep, r.hlp
  x.gaSelected, x.gaMulti, x.crtcSelected, x.rom = h.penS, h.gateArray, h.crtcS, h.romSelect
  x.ppiA, x.ppiB, x.ppiC, x.ppiControl, x.aySelected, x.size = h.ppiA, h.ppiB, h.ppiC, h.ppiControl, h.aySelect, 128
  for i = 0, 16 do
    local want = i < 16 and tonumber(h.palette[i]) or tonumber(h.border)
    for n = 0, 31 do
      if bit.band(C.amstradCPC464Colour(n), 0xFFFFFF) == want then x.pal[i] = n; break end
    end
  end
  for i = 0, 17 do x.crtcr[i] = h.crtc.regs[i] end
  for i = 0, 15 do x.ay[i] = h.ay.r[i] end
  local parts = { ffi.string(x, ffi.sizeof(x)), string.rep("\0", 256 - ffi.sizeof(x)) }
  for p = 0, 7 do parts[#parts + 1] = ffi.string(h.ram[p], 16384) end
  return table.concat(parts)
end

-- The machine's last finished frame.
local function lastFrame(m)
  local ch = m.chain.handle
  return ffi.string(ch.chain[(ch.iw + 3) % 4].buf, ch.w * ch.h * 4)
end

-- (the frame loop runs once a window is open; every window is made before it)
local win, ctl = open(m6128)
local plus = machine("cpc6128plus")
local pwin, pctl = open(plus)

gui.steps(function()
  -- The 6128: at the prompt, mode 0 and a line of text; its SNA taken, the machine reset, the SNA dropped.
  ctl:start()
  gui.frameWait("the prompt", function() return tonumber(m6128:frame()) > 120 end)
  m6128:typeCommand('mode 0:border 6:print "snapshot"\n')
  gui.frameWait("the typing", function() return tonumber(m6128:frame()) > 520 end)
  ctl:stop()
  local h = m6128.handle
  h.machine.stepI(h.machine)
  local path = home .. "/prompt.sna"
  local f = assert(io.open(path, "wb"))
  f:write(snaOf(m6128))
  f:close()
  m6128:reset(true)
  m6128:runFrames(40)
  ctl:dropFiles({ path })
  check(ctl.msg == nil or ctl.msg.text ~= "Error loading snapshot", "the SNA loads: %s", ctl.msg and ctl.msg.subtext)
  local f0 = tonumber(m6128:frame())
  ctl:start()
  gui.frameWait("the loaded machine's frames", function() return tonumber(m6128:frame()) > f0 + 25 end)
  ctl:stop()
  gui.frames(4)
  gui.matches(gui.present(win), "cpcsna_6128_prompt", { tolerance = 8, maxDiff = 2000 })

  -- The 6128 Plus with two sprites: the state saved through the window, then loaded back after a reset.
  pctl:start()
  gui.frameWait("the Plus running", function() return tonumber(plus:frame()) > 60 end)
  pctl:stop()
  local p = plus.handle
  for i = 0, 255 do
    p.asicSpriteRam[i] = (bit.rshift(i, 4) + i) % 16
    p.asicSpriteRam[3 * 256 + i] = (i % 16 < 8) and 9 or 0
  end
  for i = 1, 15 do p.asicSpritePal[i] = bit.bor(i * 0x11, bit.lshift(255 - i * 16, 16)) end
  p.asicSprites[0].x, p.asicSprites[0].y, p.asicSprites[0].mx, p.asicSprites[0].my = 80, 40, 2, 2
  p.asicSprites[3].x, p.asicSprites[3].y, p.asicSprites[3].mx, p.asicSprites[3].my = 400, 120, 3, 3
  p.asicCtrl = bit.bor(p.asicCtrl, 0x100)
  plus:runFrames(3)
  pwin.savePath = home .. "/plus.kvostate"
  pctl:saveState()
  plus:runFrames(5)
  local want = lastFrame(plus)
  gui.matches(gui.present(pwin), "cpcsna_6128plus_sprites", { tolerance = 8, maxDiff = 2000 })
  plus:reset(true)
  plus:runFrames(50)
  check(lastFrame(plus) ~= want, "the reset changed the picture")
  check(pctl:loadStateFile(pwin.savePath) == true, "the state loads back")
  plus:runFrames(5)
  check(lastFrame(plus) == want, "the same frames after the load")
  gui.finish()
end)
