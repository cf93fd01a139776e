-- The sheets in a window of the library's default size on an 800 x 600 desktop and at the windows' minimum size
-- (640 x 480): each is shown whole inside the window, its buttons on the screen (the firmware vault and the
-- selector, larger than both sizes, scaled down to fit), photographed (gui-out/sheetfit_*.png) with its escape
-- button probed against the theme's colour, and Escape pressed on the window closes it.
local gui = require("guitest")
local Window = require("brx.window")
local theme = require("kvo.theme")
local Selector = require("kvo.sheets.selector")
local Sure = require("kvo.sheets.sure")
local Gamepad = require("kvo.sheets.gamepad")
local RomVault = require("kvo.sheets.romvault")
local ZipSelect = require("kvo.sheets.zipselect")
local Vault = require("kvo.romvault")
local Data = require("lumo.data")
local check = gui.check

local tmp = os.tmpname()
os.remove(tmp)
os.execute("mkdir -p '" .. tmp .. "'")
local CAT = {
  { category = "MSX-1", name = "hx-10", file = "hx10.rom", size = 16, required = true,
    sha1 = Data.new(string.rep("A", 16)):sha1str() },
}
local tree = { { name = "ZX Spectrum", image = "kvo_categories_zxspectrum", childs = {
  { name = "ZX Spectrum 48K", image = "kvo_machines_zxspectrum48k" } } } }
local owner = {}
function owner:commandLock() end

local v = {}
local ctl = {}
function ctl:init(win)
  self.win = win
  v.bg = theme.background("normal")
  v.sure = Sure.new()
  owner.sure = v.sure
  v.selector = Selector.new { controller = owner, data = tree, margin = 20 }
  v.gamepad = Gamepad.new { margin = 40, h = 120 }
  v.vault = RomVault.new { controller = owner, vault = Vault.new(CAT, tmp), margin = 0 }
  v.zip = ZipSelect.new { controller = owner, margin = 10 }
  v.bg:add(v.selector, v.gamepad, v.vault, v.zip, v.sure)
  win:add(v.bg)
end
gui.driveController(ctl)

local win = Window.new(ctl, "sheetfit test", 800, 600, 0, 0)

local SHEETS = {
  { "vault", function() return v.vault, v.vault.ok end, "#0b0" },
  { "selector", function() return v.selector, v.selector.cancel end, "#b00" },
  { "zip", function() return v.zip, v.zip.cancel end, "#b00" },
  { "sure", function() return v.sure, v.sure.no end },
  { "gamepad", function() return v.gamepad, v.gamepad.cancel end, "#b00" },
}

local function rgb(hex)
  local r, g, b = hex:match("^#(%x)(%x)(%x)$")
  return { tonumber(r .. r, 16), tonumber(g .. g, 16), tonumber(b .. b, 16), 255 }
end

gui.steps(function()
  gui.frames(3)
  local xdo = gui.xdotool("sheetfit test")
  for _, size in ipairs({ { 800, 600 }, { 640, 480 } }) do
    local W, H = size[1], size[2]
    win:setSize(W, H)
    gui.frameWait("the window at " .. W .. "x" .. H, function() return win.w == W and win.h == H end)
    gui.frames(3)
    for _, e in ipairs(SHEETS) do
      local name = e[1] .. "_" .. W
      local s, button = e[2]()
      s:show()
      gui.frameWait("the sheet " .. name, function() return s.open and not s.sliding end)
      gui.frames(3)
      local x0, y0 = gui.at(win, s, 0, 0)
      local x1, y1 = gui.at(win, s, s.w, s.h)
      check(x0 >= 0 and y0 >= 0 and x1 <= W and y1 <= H, "%s: the sheet inside the window: %d,%d to %d,%d", name,
        x0, y0, x1, y1)
      local bx, by = gui.at(win, button, 6, button.h / 2)
      check(bx >= 0 and by >= 0 and bx < W and by < H, "%s: its escape button on the screen: %d,%d", name, bx, by)
      local img = gui.present(win)
      gui.save(img, gui.out .. "/sheetfit_" .. name .. ".png")
      if e[3] then gui.probe(img, bx, by, rgb(e[3]), 60) end
      xdo("windowfocus --sync WIN key --window WIN Escape")
      gui.frameWait(name .. ": closed by Escape", function() return not s.visible end)
    end
  end
  os.execute("rm -rf '" .. tmp .. "'")
  gui.finish()
end)
