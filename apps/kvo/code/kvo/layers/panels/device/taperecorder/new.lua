-- The new-tape chooser: one tile per tape format that can make an empty tape; choosing one asks where to save
-- it, makes it there and puts it in the deck writable.
local File = require("lumo.io.file")
local ChosenMedia = require("kvo.chosenMedia")
local Popup = require("kvo.view.popup")
local Grid = require("brx.view.grid")
local GridItem = require("kvo.grid.item")
local theme = require("kvo.theme")
local TapeView = require("kvo.view.media.tape")

local New = Popup:derive("kvo.layers.panels.device.taperecorder.new")
local I = New.instances

New._defaultOptions = { backgroundColor = "#d555" }

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  local chooser = self
  self.grid = Grid.new { left = 10, right = 10, top = 10, bottom = 40 }
  function self.grid.onSelect(_, tile) if tile then chooser:choose(tile.decoder) end end
  self:add(self.grid)
  self.cancel = theme.button("cancelFixed", { right = 10, bottom = 10, w = 100, h = 30, title = "Cancel" })
  self.cancel:setColors("#b00", "#d00", "#dd0")
  self.cancel.click = function() chooser:close() end
  self:add(self.cancel)
end

-- The decoder classes that make empty tapes, by extension, each with its description and cassette picture (set
-- on the class's instances).
function New.offered(decoders)
  local out = {}
  for ext, mod in pairs(decoders or {}) do
    local cls = type(mod) == "string" and require(mod) or mod
    if type(cls) == "table" and cls.createNew then
      local inst = cls.instances or cls
      out[#out + 1] = { ext = ext, class = cls, description = tostring(inst.description or ext), image = inst.image }
    end
  end
  table.sort(out, function(a, b) return a.ext < b.ext end)
  return out
end

function I:open(callback)
  if #self.grid.views == 0 then
    for _, d in ipairs(New.offered(self.panel.decoders.decoders)) do
      local tile = GridItem.new { w = 180, h = 160, title = d.description .. "\n" }
      local v = TapeView.new { left = 5, top = 5, w = 170, h = 108 }
      v:setImage(d.image)
      tile:addImage(v)
      tile.decoder = d
      self.grid:add(tile)
    end
  end
  return Popup.instances.open(self, callback)
end

-- The path the new tape goes to: "." and the extension appended unless it ends with them.
function New.pathFor(path, ext)
  path = tostring(path)
  local tail = "." .. ext
  if path:sub(-#tail):lower() ~= tail then path = path .. tail end
  return path
end

-- Makes an empty tape of a decoder at `path` and inserts it writable. True, or false and the message. The tape
-- in the deck is the file read as the machine reads its tapes (its clock compensation, its pauses), as a saved
-- state reads it again. A file there that the user may not write, or that another machine holds (a deck recording
-- onto it, a drive), stays as it is; the tape in this deck is not another machine.
function I:create(d, path)
  path = New.pathFor(path, d.ext)
  local ok, tape = ChosenMedia.claim(path, self.panel.tape)
  if ok then
    local hold = tape
    ok, tape = pcall(d.class.createNew, path)
    File.release(hold)
  else
    tape = string.format("%s: cannot write %s: %s", d.description, path, tostring(tape))
  end
  local m = self.panel.machine
  if ok and tape and type(m) == "table" then
    local data = File.load(path) -- (nil for an empty image: a new TAP)
    ok, tape = pcall(d.class.new, data and tostring(data) or "", path, m.tapeNoise, m.tapeCompensation)
  end
  if not ok or not tape then
    local err = tostring(tape or "The tape was not made")
    self.panel:error(err)
    return false, err
  end
  self.panel:insertTapeDirect(tape)
  self.panel:writeProtect(false)
  return true
end

function I:choose(d)
  self:close()
  local ctl = self.panel.controller
  local win = type(ctl) == "table" and ctl.window
  if not (win and win.savePanel) then return end
  win:savePanel({ { name = d.description, d.ext } }, function(path)
    if path then self:create(d, path) end
  end)
end

return New
