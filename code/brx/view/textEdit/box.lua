-- A text field on a rounded background (the distance-field 9-patch "round" at `scale`), brighter while the
-- field has the focus; `noBackground` leaves the background out.
local TextEdit = require("brx.view.textEdit")
local View = require("brx.view")
local color = require("brx.view.colors")
local Mesh = require("brx.render.mesh")
local TexturedBrush = require("brx.render.program.texturedBrush")
local Round = require("brx.view.round")

local Box = TextEdit:derive("brx.view.textEdit.box")
local I = Box.instances

Box._defaultOptions = { ml = 4, mr = 4, mt = 2, mb = 4, scale = 0.25, noBackground = false,
  backgroundColor = "#3fff", focusBackgroundColor = "#7fff" }

function I:renderBackground(r, w, h)
  if self.noBackground then return end
  local aw, ah = self:textWidth() + self.ml + self.mr, h
  if not self.bg or self.bgW ~= aw or self.bgH ~= ah then
    self.bg = Mesh.fromAtlasRegion(View.atlas, "round", aw, ah, { scale = self.scale })
    self.bgW, self.bgH = aw, ah
  end
  local focused = self.caretVisible
  local key = focused and "focusBackgroundColor" or "backgroundColor"
  self.bgPrograms = self.bgPrograms or {}
  local p = self.bgPrograms[key]
  if not p then
    p = TexturedBrush.solidDistanceField(color(self[key]), Round.distance)
    self.bgPrograms[key] = p
  end
  self.bg.program = p
  r:draw(self.bg)
end

function I:getFocus()
  TextEdit.instances.getFocus(self)
  self:invalidate()
end

return Box
