-- The assembler into a running machine: the fixture project (a template, an include, a binary) assembled and
-- deployed into the 48K of an emulation window over the test machine, its run address jumped to; the stripes its
-- routine draws across the paper are found in the window's picture.
local gui = require("guitest")
local bit = require("bit")

local tw = require("testwindow")

local check = gui.check

local here = tw.here

local t = tw.open("asm")
if not t then return gui.skip(tw.skipped) end
local Asm = require("kvo.devices.cpu.z80.assembler")
local IO = require("kvo.io")
local PROJECT = here .. "/lua/kvo/devices/cpu/z80/fixtures/screenfill"
local PATTERN = { 0xAA, 0x55, 0xF0, 0x0F }   -- the fixture's stripes, by byte column modulo 4

local m, win, ctl = t.m, t.win, t.ctl

local function dark(r, g, b) return r + g + b < 150 end

gui.steps(function()
  tw.running(t, 100)

  -- as the asm command does: assemble, resolve, deploy, then the jump to the run address
  local fs = IO.new(false, {})
  check(fs:changePath("sys@" .. PROJECT), "no folder %s", PROJECT)
  local printed = {}
  local terminal = { printc = function(_, _, fmt, ...) printed[#printed + 1] = string.format(fmt, ...) end }
  local shell = { terminal = terminal, io = fs, machine = m }
  local a = Asm.new({ cmdM = shell })
  local f = assert(io.open(PROJECT .. "/main.asm"))
  local source = f:read("*a")
  f:close()
  local ok, err = pcall(function()
    a:assemble(source, 0, "main.asm")
    a:resolve()
    a:deploy(shell)
  end)
  check(ok, "assembly failed: %s %s", tostring(err == "" and a.lastError or err), table.concat(printed))
  check(a.run == 0x8000, "run address %s", tostring(a.run))
  check(m:jump(a.run), "the jump")

  -- the routine fills the bitmap, then the attributes; the next frames show them
  -- (the start-up screen's attributes are 0x38 already: the bitmap's last byte tells that the routine ran)
  gui.frameWait("the bitmap written", function() return m:getM(0x57FF) == PATTERN[4] end)
  gui.frameWait("the attributes written", function() return m:getM(0x5AFF) == 0x38 end)
  local f0 = tonumber(m:frame())
  gui.frameWait("two more emulated frames", function() return tonumber(m:frame()) >= f0 + 2 end)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/assembler_stripes.png")

  -- Along the picture's middle row: the paper starts at the first dark pixel (column 0 begins with ink); then
  -- each of the 256 pixels is ink or paper as its column's pattern byte says.
  local view, s = ctl.monitor.view, win:scale()
  local x, y, aw, ah = view:pictureRect()
  local c = view.coords
  local row = math.floor((y + ah / 2) * s)
  local px = aw * s / ((c[2] - c[1]) * m.chain.w)   -- window pixels per source pixel
  local left
  for sx = math.floor(x * s), math.floor((x + aw) * s) do
    local r, g, b = gui.pixel(img, sx, row)
    if dark(r, g, b) then
      left = sx
      break
    end
  end
  check(left, "no ink on the middle row")
  local ink = 0
  for col = 0, 31 do
    local byte = PATTERN[col % 4 + 1]
    for b = 0, 7 do
      local sx = math.floor(left + (col * 8 + b + 0.5) * px)
      if bit.band(byte, bit.rshift(0x80, b)) ~= 0 then
        gui.probe(img, sx, row, { 0, 0, 0, 255 }, 40)
        ink = ink + 1
      else
        local r, g, bl = gui.pixel(img, sx, row)
        check(not dark(r, g, bl) and r > 150, "paper at column %d pixel %d (%d, %d): %d %d %d", col, b, sx, row, r, g, bl)
      end
    end
  end
  check(ink == 128, "ink pixels %d", ink)

  win:close()
  gui.awaitEnd()
end)
