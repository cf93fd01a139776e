-- "-b sg1000ntsc" and "-b colecovisionntsc" as kvo.startup.boot starts them, each with a cartridge assembled here
-- with pasmo dropped on its window: the program paints the backdrop dark blue. The ColecoVision first shows
-- "Firmware not available" (no vault entry) and stays off; with a BIOS assembled here (it jumps to the
-- cartridge's start address) offered as the vault's entry it powers on and runs the cartridge.
local gui = require("guitest")
local ffi = require("ffi")
local check = gui.check

local home = gui.home("sgcoleco")
noShader = false

local function sh(cmd)
  local ok = os.execute(cmd)
  check(ok == 0 or ok == true, "command failed: %s", cmd)
end

if not os.execute("command -v pasmo >/dev/null 2>&1") then
  gui.skip("pasmo is not installed")
  return
end

-- Assembles src into home/name (a plain binary).
local function assemble(name, src)
  local f = assert(io.open(home .. "/" .. name .. ".asm", "w"))
  f:write(src)
  f:close()
  sh(string.format("cd '%s' && pasmo '%s.asm' '%s' >/dev/null 2>&1", home, name, name))
  return home .. "/" .. name
end

-- The backdrop (video register 7) dark blue, then a loop.
local PAINT = [[
        di
        ld a, 0x04
        out (0xBF), a
        ld a, 0x87
        out (0xBF), a
loop:   jr loop
]]
local sgCart = assemble("blue.sg", "        org 0\n" .. PAINT)
local colCart = assemble("blue.col", [[
        org 0x8000
        db 0xAA, 0x55
        ds 8, 0
        dw start
start:
]] .. PAINT .. "        ds 0x2000 - ($ - 0x8000), 0xFF\n")
local bios = assemble("bios.rom", [[
        org 0
        di
        ld sp, 0x73FF
        ld hl, (0x800A)
        jp (hl)
        ds 0x2000 - $, 0xFF
]])

require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local startup = require("kvo.startup")
local Data = require("lumo.data")

-- The centre of the last frame is dark blue (TMS9918 colour 4).
local function blue(m)
  local ch = m.chain.handle
  local buf = ffi.cast("u8*", ch.chain[(ch.iw + 3) % 4].buf)   -- the last frame finished
  local i = (math.floor(m.chain.h / 2) * m.chain.w + math.floor(m.chain.w / 2)) * 4
  return buf[i + 2] > 150 and buf[i] < 120, string.format("%d %d %d", buf[i], buf[i + 1], buf[i + 2])
end

ROMVAULT = { get = function() return nil end }
local sg, sgWin = startup.boot("sg1000ntsc")
check(sg and sgWin, "the SG-1000 boots")
local ctl = gui.stepInUpdate(sgWin.controller)
local coleco, colWin, cctl

gui.steps(function()
  gui.frameWait("the SG-1000 running", function() return ctl:running() and sg:frame() > 10 end)
  check(not blue(sg), "no picture before the cartridge")
  ctl:dropFiles({ sgCart })
  check(sg.cart[1] == sgCart, "the cartridge is in")
  local f0 = sg:frame()
  gui.frameWait("the SG-1000 program's picture", function() return sg:frame() > f0 + 5 and blue(sg) end)
  gui.save(gui.present(sgWin), gui.out .. "/sg1000_run.png")

  -- The ColecoVision: off without its firmware, then on with the BIOS offered by the vault.
  coleco, colWin = startup.boot("colecovisionntsc")
  check(coleco and colWin, "the ColecoVision boots")
  cctl = gui.stepInUpdate(colWin.controller)
  gui.frameWait("the firmware message", function()
    return cctl.msg and cctl.msg.text == "Firmware not available" and not cctl:running()
  end)
  gui.save(gui.present(colWin), gui.out .. "/coleco_nofirmware.png")
  local image = Data.new(io.open(bios, "rb"):read("*a"))
  ROMVAULT = { get = function(_, key) return key == "colecovision" and image or nil end }
  check(cctl:checkFirmware() == "ok" and coleco:getM(1) == 0x31, "the BIOS in place")
  cctl:dropFiles({ colCart })
  check(coleco.cart[1] == colCart, "the cartridge is in")
  cctl:start()
  local c0 = coleco:frame()
  gui.frameWait("the ColecoVision program's picture", function() return coleco:frame() > c0 + 5 and blue(coleco) end)
  gui.save(gui.present(colWin), gui.out .. "/coleco_run.png")
  gui.finish()
end)
