-- What floats over the disk machines' screens reads cleanly: over the running CPC 6128's BASIC screen, the +3's and
-- the Pentagon's, the drive pop-up and each step of the new-disk chooser let at most a twentieth of what lies behind
-- them show through their grounds, and so does the explorer on the 6128's disk; so do the 6128's X-Mem "Manage
-- Roms..." sheet over the X-Mem panel's switches, at the window's size and at its smallest (640 x 480), and the
-- Plus's cartridge pop-up. Pictures: gui-out/groundsdisks_*.png.
local gui = require("guitest")
local check = gui.check
local Ground = require("groundtest")

local CPC, PLUS3, PENTAGON = "kvo.machine.amstradcpc.cpc6128", "kvo.machine.zxspectrum.plus3",
  "kvo.machine.zxspectrum.pentagon"
local PLUS = "kvo.machine.amstradcpc.cpc6128plus"
if not gui.needFirmware(CPC, PLUS3) then return end

local home = gui.home("groundsdisks")
require("kvo.architectures")
local classes = require("kvo.classes")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")
local New = require("kvo.layers.panels.device.disk.new")

-- A new CP/M data disk for the explorer.
local function newDisk(name)
  local n = New.new {}
  n.format, n.size = New.FORMATS[2], New.SIZES[2]
  n.controller = nil
  return n:createDisk(home .. "/" .. name, New.BUTTONS[1])
end

-- A pop-up shown whole at its place: open, its slide over.
local function shown(p) return p.visible and p:isOpen() and not p.moving and p[p.from] == p.margin end

-- (the windows made before the steps run, as the frame loop makes windows)
local function machine(class, file)
  local m = assert(classes.get("machine", class)).new { path = home .. "/" .. file .. ".lson" }
  local win = Emulation.window(m, nil, {}, 800)
  return { m, win, gui.stepInUpdate(win.controller) }
end
local cpc, plus3, pentagon = machine(CPC, "cpc6128"), machine(PLUS3, "plus3"), machine(PENTAGON, "pentagon")
local plusFirmware = require(PLUS).instances:romAvailable()
local plus = (plusFirmware == "ok" or plusFirmware == true)
  and require("kvo.machine.amstradcpc.cpc464plus").hasSystem("uk") and machine(PLUS, "plus") or nil

-- The drive pop-up and the chooser's steps of a machine's floppy panel (its command `cmd`) over its picture, and
-- with `explore` the explorer on a disk in drive A: the machine runs until its screen is up (`frames`), then stands
-- still.
local function floppies(which, file, cmd, frames, explore)
  local m, win, ctl = unpack(which)
  local g = Ground.new(win, "groundsdisks", 40)
  ctl:start()
  gui.frameWait(file .. ": the start-up screen", function() return tonumber(m:frame()) > frames end)
  ctl:stop()
  ctl:cmdAction(cmd)
  local panel = m.diskPanel
  check(panel and panel.menu and panel.menu.new and panel.explorer, "%s: a floppy panel", file)
  gui.frameWait(file .. ": the disk panel", function()
    return ctl.monitor.view.parent == panel and ctl.panel == panel and panel.color.a >= 1
  end)
  panel.sound = function() end
  if explore then check(panel:loadDisk(newDisk(file .. "disk"), true, 0), "%s: a disk in drive A", file) end
  gui.frames(5)
  local menu, chooser, ex = panel.menu, panel.menu.new, panel.explorer

  local before = g.shot(file .. "_panel")
  panel:openMenu(0)
  gui.frameWait(file .. ": drive A's pop-up", function() return shown(menu) end)
  gui.frames(3)
  local withMenu = g.shot(file .. "_drive")
  g.opaque(before, withMenu, menu, menu.backgroundColor, file .. ": the drive pop-up")

  -- (each step of the chooser over the drive pop-up and the panel)
  menu:openNew()
  local steps = { "format", "size", "dformat" }
  for i, step in ipairs(steps) do
    gui.frameWait(file .. ": the " .. step .. " step", function()
      return shown(chooser) and chooser.step == step and chooser.built == step
    end)
    gui.frames(3)
    g.opaque(withMenu, g.shot(file .. "_" .. step), chooser, chooser.backgroundColor,
      file .. ": the new-disk chooser's " .. step .. " step")
    if i < #steps then chooser:choose(chooser.grid.views[1]) end
  end
  chooser:close()
  menu:close()
  gui.frameWait(file .. ": the pop-ups closed", function() return not chooser.visible and not menu.visible end)
  if not explore then return m, win, ctl, g end

  panel:explore()
  gui.frameWait(file .. ": the explorer", function() return shown(ex) end)
  gui.frames(3)
  g.opaque(before, g.shot(file .. "_explorer"), ex, ex.backgroundColor, file .. ": the explorer")
  ex:close()
  gui.frameWait(file .. ": the explorer closed", function() return not ex.visible end)
  return m, win, ctl, g
end

gui.steps(function()
  local m, win, ctl = floppies(cpc, "cpc6128", "disk", 150, true)

  -- The X-Mem's sheet over its panel, at the window's size and at its smallest.
  local g = Ground.new(win, "groundsdisks", 40)
  ctl:addDevice(require("kvo.machine.amstradcpc.devices.mem.xmem").new { controller = ctl })
  local x = m.devices[1]
  for _, size in ipairs({ { win.w, win.h }, { 640, 480 } }) do
    local W, H = size[1], size[2]
    win:setSize(W, H)
    gui.frameWait("the window at " .. W .. "x" .. H, function() return math.abs(win.w - W) < 1 end)
    ctl.cmdActions.roms()
    local panel = x.panel
    gui.frameWait("the X-Mem panel", function() return ctl.panel == panel and panel.color.a >= 1 end)
    gui.frames(5)
    local tag = math.floor(W)
    local before = g.shot("xmem_" .. tag)
    local sheet = panel:showRoms()
    gui.frameWait("the ROM sheet", function() return sheet.open and not sheet.sliding end)
    gui.frames(3)
    g.opaque(before, g.shot("xmemroms_" .. tag), sheet, { sheet.background.color1, sheet.background.color2 },
      "the X-Mem sheet at " .. W .. "x" .. H, sheet.background)
    sheet:hide()
    gui.frameWait("the sheet gone", function() return not sheet.visible end)
    ctl:transition(nil)
    gui.frameWait("the panel closed", function() return ctl.panel == nil end)
  end
  win:close()
  win = select(2, floppies(plus3, "plus3", "disk", 150))
  win:close()
  -- (its firmware is not needed: the panel works with the machine off)
  win = select(2, floppies(pentagon, "pentagon", "betadisk", -1))
  win:close()

  -- The Plus's cartridge pop-up over its picture.
  if plus then
    m, win, ctl = unpack(plus)
    g = Ground.new(win, "groundsdisks", 40)
    ctl:start()
    gui.frameWait("the Plus running", function() return tonumber(m:frame()) > 150 end)
    ctl:stop()
    ctl:cmdAction("cart")
    local panel = m.cartPanel
    gui.frameWait("the cartridge panel", function() return panel and ctl.panel == panel and panel.color.a >= 1 end)
    gui.frames(5)
    local before = g.shot("plus_cart")
    local menu = panel.menu
    menu.right = 10
    menu:open()
    gui.frameWait("the cartridge pop-up", function() return shown(menu) end)
    gui.frames(3)
    g.opaque(before, g.shot("plus_cartmenu"), menu, menu.backgroundColor, "the cartridge pop-up")
    win:close()
  end
  gui.finish()
end)
