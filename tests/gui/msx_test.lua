-- The HX-10 in its emulation window on C-BIOS: the chrome's "Cartridge" button opens the cartridge panel (the
-- machine's picture with an empty slot), a generated test cartridge chosen in the dialog runs (its last bank as
-- the border colour; the cartridge in the slot with its name and the pop-up's record), an unreadable file gives
-- the panel's message with the slot left empty by the dialog's eject, and a second machine on the same HOME finds
-- the battery save the first one wrote.
local gui = require("guitest")
local ffi = require("ffi")
local check = gui.check

local home = gui.home("msx")
noShader = false

require("kvo.architectures")
local classes = require("kvo.classes")
local File = require("lumo.io.file")
local Data = require("lumo.data")
local Hx10 = assert(classes.get("machine", "kvo.machine.msx.hx10"))
local m = Hx10.new { path = home .. "/hx10.lson" }
if m:romAvailable() == "error" then return gui.skip("no C-BIOS in this build (Debian's cbios package)") end
local cartDir = "gen/extra/romdb/"
if File.type(cartDir .. "gamemaster2.rom") ~= 1 then
  return gui.skip("no generated cartridges in gen/extra/romdb (run from the build folder)")
end
local cwd = tostring(require("lumo.path").cwd()):gsub("/$", "")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end

local Emulation = require("kvo.controller.emulation")
local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)
gui.answerPanels(win)

-- A pixel of the shot at window coordinates (x, y) (the picture sits in the panel's place holder, its top border
-- band at y 165-190).
local function pixelAt(img, x, y)
  local s = win:scale()
  return gui.pixel(img, math.floor(x * s), math.floor(y * s))
end

gui.steps(function()
  ctl:start()
  gui.frameWait("running", function() return tonumber(m:frame()) > 20 end)
  check(ctl.mediaButtons.cart and ctl.mediaButtons.tape, "the media buttons")
  ctl:cmdAction("cart")
  local panel = m.cartPanel
  gui.frameWait("the cartridge panel", function() return ctl.monitor.view.parent == panel end)
  -- C-BIOS's message comes some emulated seconds after the start, however fast the host draws its frames
  gui.frameWait("C-BIOS's message", function() return tonumber(m:frame()) > 250 end)
  gui.frames(30)
  ctl:stop()
  ctl:closeMessage()
  gui.frames(2)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/msx_panel_empty.png")
  local top = select(2, panel.chasis:screenCoords(0, 0))
  local function strip(image)
    local s = math.floor(top * win:scale())
    local out = { w = image.w, h = image.h - s }
    out.data = ffi.new("u8[?]", out.w * out.h * 4)
    ffi.copy(out.data, image.data + s * image.w * 4, out.w * out.h * 4)
    return out
  end
  gui.matches(strip(img), "msx_panel_empty", { tolerance = 8, maxDiff = 400 })
  ctl:start()

  -- A test cartridge through the dialog: ejected first (nothing in), inserted, reset; it runs its board.
  win.answers = { cwd .. "/" .. cartDir .. "gamemaster2.rom" }
  panel:insertCart()
  local g = win.lastGroups[1]
  check(g.name == "MSX Cartridge Rom" and table.concat(g, ",") == "rom,mx1,bin,zip", "filters %s", table.concat(g, ","))
  check(m.cartType == "gamemaster2" and ctl.msg.text == "Cartridge Inserted.", "inserted: %s", tostring(m.cartType))
  check(panel.cart.visible and panel.cart.label.text == "Mapper test (gamemaster2)", "the cartridge in the slot")
  gui.frameWait("the cartridge's routine", function() return m.handle.tmsMem[0x3FF3] == 15 end)
  -- (a picture the machine finished after that)
  local f0 = tonumber(m:frame())
  gui.frameWait("the machine's frames after the routine", function() return tonumber(m:frame()) > f0 + 3 end)
  local shot = gui.present(win)
  gui.save(shot, gui.out .. "/msx_panel_cart.png")
  local r, gg, b = pixelAt(shot, 230, 176)
  check(r > 150 and gg > 150 and b > 150, "the border shows bank 15 (white): %d %d %d", r, gg, b)
  ctl:stop()
  ctl:closeMessage()
  gui.frames(2)
  gui.matches(strip(gui.present(win)), "msx_panel_cart", { tolerance = 8, maxDiff = 400 })
  ctl:start()
  -- the LCD's first line: the cartridge's name
  local t1 = { printc = function(self, c, f, ...) self.text = string.format(f, ...) end }
  m:lcd(t1, {})
  check(t1.text == " Mapper test (gamemaster2)", "lcd %q (centred in 27)", tostring(t1.text))

  -- The game writes its battery RAM; the job saves it within about a second.
  local sha = Data.sha1str(io.open(cartDir .. "gamemaster2.rom", "rb"):read("*a"))
  local sav = require("kvo.settings").folder().data .. sha .. ".sav"
  ctl:lock()
  m.handle.slot = 0x94
  m:doMapper()
  m:setM(0xA000, 0x10)
  m:setM(0xB010, 0x3C)
  ctl:unlock()
  gui.frameWait("the battery save", function() return File.type(sav) == 1 end)

  -- A cartridge of openMSX's database: a dump cannot be made here, so a stand-in's digest is answered with the
  -- built-in row of Gradius 2 (KonamiSCC there); the panel names it and shows its type as known, not estimated.
  local GRADIUS2 = "2AE97F3C8152F56695C3D3A2DEDAA781BF0A15F1"
  local real = Romdb:find(GRADIUS2)
  check(real and real.GameName == "Gradius 2 - Nemesis 2" and real.RomType == "konamiscc",
    "the built-in database holds openMSX's Gradius 2 row (Debian's openmsx-data at build time)")
  local standin = home .. "/standin.rom"
  local sf = io.open(standin, "wb")
  sf:write(string.rep("\255", 131072))
  sf:close()
  local standinSha = Data.sha1str(string.rep("\255", 131072)):upper()
  local search = Romdb.search
  Romdb.search = function(db, d)
    local row, sha = search(db, d)
    if sha == standinSha then return db:find(GRADIUS2), sha end
    return row, sha
  end
  win.answers = { standin }
  panel:insertCart()
  Romdb.search = search
  check(m.cartType == "konamiscc" and panel.cart.label.text == "Gradius 2 - Nemesis 2", "identified: %s %s",
    tostring(m.cartType), tostring(panel.cart.label.text))
  local lines = {}
  for _, line in ipairs(panel.menu.cart.info.data) do
    for _, run in ipairs(line.runs) do lines[#lines + 1] = run[2] end
    lines[#lines + 1] = "\n"
  end
  local side = table.concat(lines)
  check(side:find("Mapper: konamiscc", 1, true) and not side:find("Estimated", 1, true)
    and side:find("Company: Konami", 1, true) and side:find("Year: 1987", 1, true), "the record: %s", side)

  -- An unreadable file: the panel's message; the dialog's eject left the slot empty.
  win.answers = { home .. "/missing.rom" }
  panel:insertCart()
  check(ctl.msg.text == 'Error loading "' .. home .. '/missing.rom"' and ctl.msg.icon == "alert-circle",
    "the message: %s", tostring(ctl.msg.text))
  check(not panel.cart.visible and m.cart[1] == nil, "the slot is empty")

  -- A tape goes into the deck panel, whose motor is the machine's.
  local cas = home .. "/game.cas"
  local f = io.open(cas, "wb")
  f:write("\x1F\xA6\xDE\xBA\xCC\x13\x7D\x74" .. string.rep("\xD3", 10) .. "GAME  ")
  f:close()
  check(m:loadMedia(cas) and m.tapePanel.tape and m.handle.tape == m.tapePanel.tape.handle, "the tape in the deck")
  for _, bit0 in ipairs({ 1, 0 }) do
    m.handle.ctrl = bit0
    check(m.tapePanel:rem() == (bit0 == 0), "the deck's motor follows ctrl bit 0 (%d)", bit0)
  end

  -- A second machine on the same HOME finds the save.
  local m2 = Hx10.new { controller = { loadData = Emulation.instances.loadData } }
  local ok = m2:insertCart(cwd .. "/" .. cartDir .. "gamemaster2.rom", 1)
  check(ok and m2.cart[1].sram[0x10] == 0x3C, "the second machine loaded the battery save")
  m2.chain:free()
  -- (the deck's samples live as long as the program: the audio stops, then they go)
  ctl:stop()
  ctl.audio:stop()
  for _, n in ipairs(require("kvo.layers.panels.device.taperecorder").SOUNDS) do m.tapePanel:sample(n):free() end
  gui.finish()
end)
