-- What the CPC add-on panels share: an empty place on the left, the board's picture on the right (10 from the
-- right and bottom edges) and the controls stacked above it, switches and buttons built from a table.
--
--   local P = Board:derive("kvo.layers.panels.device.amstradcpc.mine")
--   P.PICTURE, P.PICTURE_H = "kvo_devices_amstradcpc_xmem", 270
--   function P.instances:controls() return { { switch = "Boot", off = "No Boot", get = ..., set = ... } } end
local Layer = require("brx.view.layer")
local View = require("brx.view")
local ImageView = require("brx.view.image")
local resources = require("brx.resources")
local theme = require("kvo.theme")

local type, ipairs = type, ipairs

local Board = Layer:derive("kvo.layers.panels.device.amstradcpc.board")
local I = Board.instances

Board.PICTURE_W = 360
Board.PICTURE_H = 241

function I:collectionInit()
  local cls = self._class
  self.placeHolder = View.new { left = 10, top = 10, right = 380, bottom = 10 }
  self:add(self.placeHolder)
  local h = cls.PICTURE_H
  if cls.PICTURE and resources.named and resources.named(cls.PICTURE) then
    self.board = ImageView.new { right = 10, bottom = 10, w = Board.PICTURE_W, h = h, image = cls.PICTURE }
    self:add(self.board)
  end
  self.switches, self.buttons = {}, {}
  local bottom = 10 + h + 10
  local panel = self
  for _, c in ipairs(self:controls()) do
    if c.switch then
      local s = require("brx.view.switch").new { right = 10, bottom = bottom, w = 360, h = 34, size = 20,
        onText = c.switch, offText = c.off, type = c.type }
      s.control = c
      s.onChange = function(state)
        c.set(state)
        panel:updateData()
      end
      self.switches[#self.switches + 1] = s
      self:add(s)
      bottom = bottom + 40
    else
      local b = theme.button("normal", { title = c.button, right = 10 + 160, bottom = bottom, w = 200, h = 30 })
      b.click = function() c.click() end
      self.buttons[c.button] = b
      self:add(b)
      bottom = bottom + 40
    end
  end
  if self.note then
    -- (a line of its own above the controls, for the panels that have something to say)
    self.noteLabel = theme.label("light", { right = 10, bottom = bottom, w = 360, h = 24, size = 16,
      textColor = "orange", autoHeight = false, text = "" })
    self:add(self.noteLabel)
  end
  self:updateData()
end

function I:controls() return {} end

-- Reloads every switch from the record (before every opening and after every change).
function I:updateData()
  for _, s in ipairs(self.switches or {}) do
    local want = s.control.get() and true or false
    if s.state ~= want then s:setState(want) end
  end
  if self.noteLabel then self.noteLabel:setText(self:note() or "") end
end

-- "Flash Cartridge...": the file panel, the device's flashFromFile, the message, a hard reset when flashed.
function I:chooseCartridge()
  local ctl = self.controller
  local win = type(ctl) == "table" and ctl.window
  if win and win.openPanel then
    win:openPanel({ { name = "Cartridge rom", "rom" } }, function(path) self:flashCartridge(path) end)
  end
end

function I:flashCartridge(path)
  local d = self.device
  local ok = d:flashFromFile(path)
  local ctl = self.controller
  local msg = self:flashMessages()
  if ok then
    local m = d.machine
    if m and m.reset then require("kvo.controller.lock").withLock(m.controller, m.reset, m, true) end
  end
  self:updateData()
  if type(ctl) == "table" and ctl.message then ctl:message(ok and msg.ok or msg.fail) end
  return ok
end

return Board
