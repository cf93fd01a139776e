-- The Plus cartridge menu: tiles for the three system cartridges, a game cartridge (a file) and eject; the
-- GX4000's (type "gx4000") has only the game and eject tiles. Choosing a tile closes the menu and runs it.
-- A system cartridge this build lacks says so on its tile.
--
--   local menu = Menu.new { right = -1000, bottom = 10, w = 600, h = 400, panel = p }
local Popup = require("kvo.view.popup")
local ImageButton = require("brx.view.button.image")
local Label = require("brx.view.label")
local Layer = require("brx.view.layer")

local Menu = Popup:derive("kvo.layers.panels.amstradcpc.cart.menu")
local I = Menu.instances

Menu._defaultOptions = { w = 600, h = 400, backgroundColor = "#d555", type = "plus" }
Menu.TILE = { w = 180, h = 160 }

-- {name, picture, action, system}: the tiles of a menu type.
function Menu.tiles(kind)
  local t = {}
  if kind ~= "gx4000" then
    t[#t + 1] = { "English", "kvo_devices_amstradcpc_plus_system_uk", "system", "uk" }
    t[#t + 1] = { "Spanish", "kvo_devices_amstradcpc_plus_system_es", "system", "es" }
    t[#t + 1] = { "French", "kvo_devices_amstradcpc_plus_system_fr", "system", "fr" }
  end
  t[#t + 1] = { "Game", "kvo_devices_amstradcpc_plus_game", "game" }
  t[#t + 1] = { "Eject", "kvo_icon_eject", "eject" }
  return t
end

function I:init(options)
  options = options or {}
  if options.type == "gx4000" and options.h == nil then options.h = 200 end
  Popup.instances.init(self, options)
  return self
end

function I:collectionInit()
  local menu = self
  self.tiles = {}
  local tw, th = Menu.TILE.w, Menu.TILE.h
  for i, e in ipairs(Menu.tiles(self.type)) do
    local col, row = (i - 1) % 3, math.floor((i - 1) / 3)
    local tile = Layer.new { left = 15 + col * (tw + 10), top = 15 + row * (th + 10), w = tw, h = th }
    local missing = e[3] == "system" and not require("kvo.machine.amstradcpc.cpc464plus").hasSystem(e[4])
    local b = ImageButton.new { left = 10, top = 0, w = tw - 20, h = th - 40, normal = e[2], over = e[2], push = e[2] }
    function b.click() menu:choose(e) end
    local label = Label.new { left = 0, right = 0, bottom = 0, h = 36, size = 16, align = "center",
      textColor = missing and "#fa0" or "#eee", text = missing and (e[1] .. ": not built in") or e[1] }
    tile:add(b, label)
    tile.entry, tile.button, tile.label, tile.missing = e, b, label, missing
    self.tiles[#self.tiles + 1] = tile
    self:add(tile)
  end
end

function I:choose(e)
  local panel = self.panel
  self:close()
  if not panel then return end
  if e[3] == "system" then
    panel:loadSystem(e[4])
  elseif e[3] == "game" then
    panel:insertCart()
  else
    panel:eject()
  end
end

return Menu
