-- The CPC add-ons in the 6128's emulation window (its built-in firmware, null audio, the open dialog answered by
-- the script): the X-Mem added from the devices panel (Alt+3), its "roms" button opens its panel (reference
-- picture), clicks on the switches flip the board's control bits (and the CPC Dandanator's), "Manage Roms..." shows the 32 slots with the
-- firmware's CRC row, a background ROM assembled with pasmo loaded into slot 5 (shorter than 16 KB: the warning)
-- signs on at the next hard reset (reference picture of the screen), a file too long shows the red error line and
-- leaves the slot as it was.
local gui = require("guitest")
local ffi = require("ffi")
local bit = require("bit")
local check = gui.check

if not gui.needFirmware("kvo.machine.amstradcpc.cpc6128") then return end
if os.execute("command -v pasmo >/dev/null 2>&1") ~= 0 then
  gui.skip("pasmo is not installed (tools/setup.sh installs it)")
  return
end

local home = gui.home("cpcaddons")
noShader = false

require("kvo.architectures")
local classes = require("kvo.classes")
local m = assert(classes.get("machine", "kvo.machine.amstradcpc.cpc6128")).new { path = home .. "/cpc6128.lson" }
local Emulation = require("kvo.controller.emulation")
local XMEM = "kvo.machine.amstradcpc.devices.mem.xmem"
local Panel = require("kvo.layers.panels.device.amstradcpc.xmem")
local RomRow = require("kvo.view.machine.amstradcpc.rom")

-- A background ROM: its header, a name table and an initialisation that prints its sign-on through TXT OUTPUT.
local src, rom = home .. "/rom.asm", home .. "/rom.bin"
local f = assert(io.open(src, "w"))
f:write([[
        org 0xC000
        db 1, 2, 3, 4
        dw names
        jp init
        jp rsx
names:  db 'KVOBANNE', 'R' + 0x80
        db 'KVOR', 'X' + 0x80
        db 0
init:   push hl
        push de
        ld hl, msg
next:   ld a, (hl)
        or a
        jr z, done
        call 0xBB5A
        inc hl
        jr next
done:   pop de
        pop hl
        scf
        ret
rsx:    ret
msg:    db ' Kestova X-Mem test ROM', 13, 10, 0
]])
f:close()
local ok = os.execute(string.format("pasmo '%s' '%s' >/dev/null 2>&1", src, rom))
check(ok == 0 or ok == true, "pasmo assembled the ROM")
local long = home .. "/long.rom"
f = assert(io.open(long, "wb"))
f:write(string.rep("\0", 20000))
f:close()

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
gui.answerPanels(win, true)

local function at(v, x, y) return gui.at(win, v, x, y) end

local function shot(name)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/cpcaddons_" .. name .. ".png")
  return img
end

-- The mode 1 screen's text (the 6128's character set from its firmware).
local function screenText()
  local set = {}
  local fw = m.handle.firmware
  for ch = 0x20, 0x7E do set[ffi.string(fw + 0x3800 + ch * 8, 8)] = string.char(ch) end
  local ram, rows = m.handle.ram[3], {}
  local cell = ffi.new("uint8_t[8]")
  for row = 0, 24 do
    local s = {}
    for col = 0, 39 do
      for k = 0, 7 do
        local v = 0
        for b = 0, 1 do
          local byte = ram[k * 0x800 + row * 80 + col * 2 + b]
          for i = 0, 3 do
            if bit.band(bit.bor(bit.rshift(byte, 7 - i), bit.rshift(byte, 3 - i)), 1) ~= 0 then
              v = bit.bor(v, bit.lshift(1, 7 - (b * 4 + i)))
            end
          end
        end
        cell[k] = v
      end
      s[#s + 1] = set[ffi.string(cell, 8)] or "?"
    end
    rows[#rows + 1] = (table.concat(s):gsub("%s+$", ""))
  end
  return table.concat(rows, "\n")
end

gui.steps(function()
  ctl:start()
  gui.frameWait("the start-up screen", function() return tonumber(m:frame()) > 150 end)
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  xdo("key --window WIN alt+3")
  gui.frameWait("the devices panel", function() return ctl.panel ~= nil end)
  local devices = ctl.panel
  -- the catalogue's X-Mem through the selector
  local group
  for _, g in ipairs(devices.catalogue) do
    if g.name == "Memory Expansions" then group = g end
  end
  check(group and group.childs[1].class == XMEM, "the X-Mem in the catalogue")
  devices.addButton:click()
  local sheet = devices.selectorSheet
  gui.frameWait("the selector shown", function() return sheet.open and not sheet.sliding end)
  sheet:onSelection(group)
  sheet:goNext()
  gui.frameWait("the devices page", function() return not sheet.animating end)
  sheet:onSelection(group.childs[1])
  sheet:goNext()
  local x = m.devices[1]
  check(x and x._className == XMEM and ctl.mediaButtons.roms and ctl.cmdActions.roms, "the X-Mem with its roms button")
  gui.frameWait("the selector gone", function() return not sheet.visible end)

  -- its panel
  ctl.cmdActions.roms()
  local panel = x.panel
  gui.frameWait("the X-Mem panel", function() return ctl.panel == panel end)
  check(panel._class == Panel, "the X-Mem panel")
  gui.frames(40)
  ctl:stop()
  gui.frames(3)
  gui.matches(shot("panel"), "cpcaddons_xmem_panel", { tolerance = 10, maxDiff = 4000 })
  ctl:start()
  -- the switches: Boot (bit 0), ROM Lock (bit 1), ROM Enabled (bit 2)
  for i, mask in ipairs({ 1, 2, 4 }) do
    local before = x.handle.control
    xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.switches[i], 20, 17)))
    gui.frameWait("switch " .. i, function() return bit.band(bit.bxor(x.handle.control, before), mask) ~= 0 end)
  end
  check(x.handle.control == 3, "Boot, ROM Lock, ROM Disabled: %d", x.handle.control)
  for i = 1, 3 do
    xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.switches[i], 20, 17)))
  end
  gui.frameWait("the switches back", function() return x.handle.control == 4 end)

  -- "Manage Roms...": 31 rows and the firmware's CRC row
  xdo(string.format("mousemove --window WIN %d %d click 1", at(panel.buttons["Manage Roms..."], 50, 15)))
  gui.frameWait("the ROM sheet", function() return panel.sheet and panel.sheet.open and not panel.sheet.sliding end)
  local roms = panel.sheet
  check(#roms.rows == 32 and roms.firmware.kind == "crc", "31 rows and the firmware row")
  check(roms.firmware.crc == ffi.C.lumoZlibCrc32(x:slotPointer(7), 16384), "the firmware row's CRC")
  local row5
  for _, r in ipairs(roms.rows) do
    if r.slot == 5 then row5 = r end
  end
  win.answers = { rom }
  row5:chooseFile()
  check(win.lastGroups[1].name == "Roms files", "the ROM filter")
  check(row5.title == "KVOBANNER" and roms.error.visible
    and roms.error.text == "Warning: File is less than 0x4000 bytes padding with 0's",
    "the ROM's title and the padding warning: %s / %s", tostring(row5.title), tostring(roms.error.text))
  local first = x.handle.flash.mem[5 * 16384]
  win.answers = { long }
  row5:chooseFile()
  check(roms.error.text == "ERROR: file to long" and x.handle.flash.mem[5 * 16384] == first,
    "the long file refused: %s", roms.error.text)
  gui.frames(30)
  ctl:stop()
  gui.frames(3)
  shot("roms")
  -- the sheet fits the 800 x 600 window, its error line and Ok on the screen; Escape closes it
  for _, v in ipairs({ roms.error, roms.ok }) do
    local x0, y0 = at(v, 0, 0)
    local x1, y1 = at(v, v.w, v.h)
    check(x0 >= 0 and y0 >= 0 and x1 <= win.w and y1 <= win.h, "inside the window: %d,%d to %d,%d", x0, y0, x1, y1)
  end
  ctl:start()
  xdo("windowfocus --sync WIN key --window WIN Escape")
  gui.frameWait("the sheet gone", function() return not roms.visible end)
  ctl:transition(nil)

  -- the Dandanator's panel: its two switches flip bits 24 and 25
  local Dan = require("kvo.machine.amstradcpc.devices.cartridge.cpcdandanator")
  local d = Dan.new { controller = ctl }
  ctl:addDevice(d)
  check(ctl.cmdActions.dandanator and m.dandanator == d, "the Dandanator with its button")
  ctl.cmdActions.dandanator()
  gui.frameWait("the Dandanator panel", function() return ctl.panel == d.panel and d.panel ~= nil end)
  gui.frames(40)
  shot("dandanator")
  for i, mask in ipairs({ Dan.BOOT, Dan.BOOT_HIGH }) do
    local before = d.handle.control
    xdo(string.format("mousemove --window WIN %d %d click 1", at(d.panel.switches[i], 20, 17)))
    gui.frameWait("Dandanator switch " .. i, function() return bit.band(bit.bxor(d.handle.control, before), mask) ~= 0 end)
  end
  ctl:transition(nil)
  ctl:removeDevice(d)
  check(m.dandanator == nil and not ctl.mediaButtons.dandanator and not ctl.cmdActions.dandanator,
    "the Dandanator removed")

  -- the ROM signs on at the next hard reset
  m:reset(true)
  local f0 = tonumber(m:frame())
  gui.frameWait("the banner", function()
    return tonumber(m:frame()) > f0 + 150 and screenText():find("Kestova X-Mem test ROM", 1, true) ~= nil
  end)
  gui.frames(10)
  ctl:stop()
  gui.frames(3)
  gui.matches(shot("banner"), "cpcaddons_banner", { tolerance = 10, maxDiff = 4000 })
  gui.finish()
end)
