-- A cartridge picture: from the top (245 x 65, the name on its label) or, with `side`, from its side (400 x 259,
-- the name and an information text of the software database's record).
--
--   local c = Cart.new { right = 10, bottom = 40 }
--   c:setLabel("Game")
--   local big = Cart.new { side = true }; big:setInfo(record)   -- {name, mapper, guessed, company, year, sha1}
local Layer = require("brx.view.layer")
local ImageView = require("brx.view.image")
local Label = require("brx.view.label")
local Terminal = require("brx.view.terminal")

local Cart = Layer:derive("kvo.view.machine.msx.cart")
local I = Cart.instances

Cart._defaultOptions = { side = false }

function I:init(options)
  options = options or {}
  local side = options.side
  if options.w == nil then options.w = side and 400 or 245 end
  if options.h == nil then options.h = side and 259 or 65 end
  Layer.instances.init(self, options)
  return self
end

function I:collectionInit()
  if self.side then
    self.picture = ImageView.new { left = 0, top = 0, right = 0, bottom = 0, image = "kvo_devices_msx_cart_cartside" }
    self.label = Label.new { left = 45, right = 50, top = 35, h = 24, autoHeight = false, size = 20,
      textColor = "#009", text = "...", mask = true }
    self.info = Terminal.new { left = 45, right = 37, top = 60, bottom = 60, size = 12, readonly = true,
      hasBackground = false }
    self.info:printc("gold", "Hello world\n")
    self:add(self.picture, self.label, self.info)
  else
    self.picture = ImageView.new { left = 0, top = 0, right = 0, bottom = 0, image = "kvo_devices_msx_cart_cart" }
    self.label = Label.new { left = 32, right = 35, top = 25, h = 24, autoHeight = false, size = 20,
      textColor = "#009", text = "...", mask = true }
    self:add(self.picture, self.label)
  end
end

-- The name on the label, as it stands.
function I:setLabel(text)
  self.label:setText(tostring(text or ""))
  self:invalidateAll()
end

-- A software database record: its name on the label and, on the side view, the mapper (" Estimated!" when
-- guessed), the company, the year ("0" when it is not a number) and the SHA-1, each line only when present.
function I:setInfo(info)
  info = info or {}
  self:setLabel(info.name or "")
  local t = self.info
  if not t then return end
  t:clear()
  if info.mapper ~= nil then
    t:printc("black", "Mapper: ")
    t:printc("red", "%s", tostring(info.mapper))
    if info.guessed then t:printc("blue", " Estimated!") end
    t:printc("black", "\n")
  end
  if info.company ~= nil then
    t:printc("black", "Company: ")
    t:printc("#009", "%s\n", tostring(info.company))
  end
  if info.year ~= nil then
    t:printc("black", "Year: ")
    t:printc("#009", "%s\n", tostring(math.floor(tonumber(info.year) or 0)))
  end
  if info.sha1 ~= nil then
    t:printc("black", "Sha1: ")
    t:printc("#009", "%s\n", tostring(info.sha1))
  end
  self:invalidateAll()
end

return Cart
