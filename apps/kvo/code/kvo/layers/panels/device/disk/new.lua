-- The new-disk chooser: three steps in one pop-up (the image format, the size, then how to format it), each choice
-- closing it and opening the next step. The chosen formatting writes a new image through the format's writer
-- (`createNew (path, tracks, sides, spec)`) at a path from the save dialog; the owning panel (`controller`) then
-- ejects its selected unit and loads the new disk writable. The formats offered are those the panel's disk
-- decoders name in `new` (HFE and extended DSK when they name none): a TR-DOS machine's panel offers TRD, whose
-- sizes and formatting are TR-DOS's own.
--
--   local n = New.new { controller = panel, right = -1000, bottom = 10 }
--   n:open()                 -- "format", then "size", then "dformat"
local Popup = require("kvo.view.popup")
local Layer = require("brx.view.layer")
local GridItem = require("kvo.grid.item")
local DiskView = require("kvo.view.media.disk")
local theme = require("kvo.theme")
local ChosenMedia = require("kvo.chosenMedia")
local File = require("lumo.io.file")

local New = Popup:derive("kvo.layers.panels.device.disk.new")
local I = New.instances

New._defaultOptions = { w = 900, h = 320, visible = false, backgroundColor = "#d555" }

New.WIDTHS = { format = 400, size = 400, dformat = 430 }

New.SIZES = {
  { title = "80 Tracks, 2 sides", tracks = 82, sides = 2, type = "80" },
  { title = "40 Tracks, 1 side", tracks = 43, sides = 1, type = "40" },
}

-- TR-DOS disks: 80 tracks of two sides (disk type 22), formatted by TR-DOS's rules (the TRD writer).
New.TRD_SIZES = { { title = "80 Tracks, 2 sides", tracks = 80, sides = 2, type = "80" } }
New.TRD_BUTTONS = { { "TR-DOS 640k", 1, 1, 80, 80, 2, 1, 16 } }

-- The formatting buttons: column, row, minimum tracks, formatted tracks, sides, first and last sector ID, +3DOS
-- disk parameter record.
New.BUTTONS = {
  { "CPC-Data 178k", 1, 1, 43, 40, 1, 193, 201 },
  { "CPC-System 169k", 1, 2, 43, 40, 1, 65, 73 },
  { "CPC-IBM 154k", 1, 3, 43, 40, 1, 1, 8 },
  { "+3DOS CF2 173k", 1, 4, 43, 40, 1, 1, 9 },
  { "+3DOS XCF2 192k", 1, 5, 43, 40, 1, 1, 10, { 0, 0, 40, 10, 2, 1, 3, 3, 12, 23 } },
  { "Unformated", 1, 6 },
  { "CPC-Parados 80 396k", 2, 1, 82, 80, 1, 145, 154 },
  { "CPC-Romdos D1 716k", 2, 2, 82, 80, 2, 1, 9 },
  { "CPC-Romdos D2 712k", 2, 3, 82, 80, 2, 33, 41 },
  { "+3DOS CF2DD 706k", 2, 4, 82, 80, 2, 1, 9, { 3, 129, 80, 9, 2, 1, 4, 4, 42, 82 } },
  { "+3DOS XCF2DD 784k", 2, 5, 82, 80, 2, 1, 10, { 3, 129, 80, 10, 2, 1, 5, 2, 12, 23 } },
}

-- The image formats, by writer extension: each with its picture family and writer, and the sizes and formatting
-- buttons it offers when they are not the shared ones.
New.FORMATS = {
  { image = "kvo_media_disk_hfe", writer = "kvo.devices.storage.disk.decoder.hfe", ext = "hfe" },
  { image = "kvo_media_disk_edsk", writer = "kvo.devices.storage.disk.decoder.dsk", ext = "dsk" },
  { image = "kvo_media_disk_trdd", writer = "kvo.devices.storage.disk.decoder.trd", ext = "trd",
    sizes = New.TRD_SIZES, buttons = New.TRD_BUTTONS },
}
New.DEFAULT_FORMATS = { "hfe", "dsk" }

-- The formats offered for a panel's decoder table (its `new` list of extensions, in order), each once.
function New.formatsFor(decoders)
  local names = decoders and decoders.new or New.DEFAULT_FORMATS
  local out, seen = {}, {}
  for _, ext in ipairs(names) do
    for _, f in ipairs(New.FORMATS) do
      if f.ext == ext and not seen[f] then
        seen[f] = true
        out[#out + 1] = f
      end
    end
  end
  return out
end

-- The format of a button (nil for "Unformated"): per track from 0, one {s, e} per side, and the disk parameter
-- record as `xdpb`.
function New.specOf(b)
  if not b[5] then return nil end
  local spec = { xdpb = b[9] }
  for t = 0, b[5] - 1 do
    local sides = {}
    for s = 1, b[6] do sides[s] = { s = b[7], e = b[8] } end
    spec[t] = sides
  end
  return spec
end

-- Whether a button may be used with a size's track count.
function New.fits(b, tracks) return b[4] == nil or b[4] <= tracks end

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  local n = self
  self.grid = Layer.new { left = 10, top = 10, right = 10, bottom = 50 }
  function self.grid.selectItem(_, tile) n:choose(tile) end
  self.exit = theme.button("cancel", { title = "Exit", right = 10, bottom = 10 })
  self.exit.click = function() n:close() end
  self.buttonsOf = {}
  self.buttons = self:formatButtons(New.BUTTONS)
  self:add(self.grid, self.exit)
end

-- The theme buttons of a list of formatting rows (made once per list).
function I:formatButtons(rows)
  if self.buttonsOf[rows] then return self.buttonsOf[rows] end
  local n, out = self, {}
  for _, b in ipairs(rows) do
    local btn = theme.button(b[1] == "Unformated" and "purple" or "normal",
      { title = b[1], w = 200, h = 30, left = b[2] == 1 and 0 or 210, top = (b[3] - 1) * 40 })
    btn.click = function() n:formatChosen(b) end
    btn.row = b
    out[#out + 1] = btn
  end
  self.buttonsOf[rows] = out
  return out
end

-- The formats this chooser offers (its panel's), the sizes and the formatting buttons of the chosen format.
function I:formats()
  local panel = self.controller
  return New.formatsFor(type(panel) == "table" and panel.decoders or nil)
end

function I:sizes() return self.format and self.format.sizes or New.SIZES end

function I:formatRows() return self.format and self.format.buttons or New.BUTTONS end

local function tile(n, image, type, value)
  local t = GridItem.new { w = 180, h = 240, left = (n - 1) * 190, top = 0 }
  t.disk = DiskView.new { left = 10, top = 10, right = 10, bottom = 10, image = image, type = type }
  t:addImage(t.disk)
  t.value = value
  return t
end

-- Builds the grid of a step.
function I:build(step)
  local views = self.grid.views
  for i = #views, 1, -1 do self.grid:remove(views[i]) end
  if step == "format" then
    for i, f in ipairs(self:formats()) do self.grid:add(tile(i, f.image, "40", f)) end
  elseif step == "size" then
    local image = self.format and self.format.image or New.FORMATS[1].image
    for i, s in ipairs(self:sizes()) do
      local t = tile(i, image, s.type, s)
      t.title = s.title
      t.label = require("brx.view.label").new { left = 0, right = 0, bottom = 2, size = 16, textColor = "#eee",
        align = "center", text = s.title }
      t:add(t.label)
      self.grid:add(t)
    end
  else
    self.buttons = self:formatButtons(self:formatRows())
    for _, b in ipairs(self.buttons) do self.grid:add(b) end
  end
  self.built, self.builtFor = step, self.format
end

function I:open(step, subtype, callback)
  step = step or "format"
  self.step = step
  self.w = New.WIDTHS[step] or self.w
  if step == "format" then self.w = math.max(self.w, 20 + 190 * #self:formats()) end
  if #self.grid.views == 0 or self.built ~= step or self.builtFor ~= self.format then self:build(step) end
  for _, v in ipairs(self.grid.views) do
    if v.deselect then v:deselect() end
  end
  if step == "dformat" then self:enableFor(self.size and self.size.tracks or self:sizes()[1].tracks) end
  self.right = self.right or -1000
  return Popup.instances.open(self, callback)
end

-- Enables the formatting buttons that fit a track count ("Unformated" always).
function I:enableFor(tracks)
  for _, b in ipairs(self.buttons) do b:setEnabled(New.fits(b.row, tracks)) end
end

-- A tile chosen: the next step.
function I:choose(t)
  local v = t.value
  if self.step == "format" then
    if self.format ~= v then self.size = nil end
    self.format = v
    self:close(function() self:open("size") end)
  elseif self.step == "size" then
    self.size = v
    self:enableFor(v.tracks)
    self:close(function() self:open("dformat") end)
  end
end

-- A formatting button: the save dialog, then the new disk.
function I:formatChosen(b)
  local panel = self.controller
  self:close()
  local ctl = panel and panel.controller
  local win = type(ctl) == "table" and ctl.window
  local Writer = require((self.format or New.FORMATS[1]).writer)
  if not (win and win.savePanel) then return end
  win:savePanel({ { name = Writer.instances.description or Writer.ext, Writer.ext } }, function(path)
    if path then self:createDisk(path, b) end
  end)
end

-- Writes the new image (the writer's extension added unless there) and loads it writable into the panel's
-- selected unit. The path, or nil and the message. A file there that the user may not write, or that another
-- machine holds, stays as it is; the disk in the selected unit, which the new one replaces, is not another machine.
function I:createDisk(path, b)
  local f = self.format or New.FORMATS[1]
  local size = self.size or self:sizes()[1]
  local Writer = require(f.writer)
  path = tostring(path)
  local ext = "." .. Writer.ext
  if path:lower():sub(-#ext) ~= ext then path = path .. ext end
  local panel = self.controller
  local own
  if type(panel) == "table" then
    local m = panel.machine and panel:machine()
    own = type(m) == "table" and type(m.disks) == "table" and m.disks[panel.selected]
      or type(panel.disk) == "table" and panel.disk[panel.selected] or nil
  end
  local ok, err = ChosenMedia.claim(path, own)
  if ok then
    local hold = err
    ok, err = pcall(Writer.createNew, path, size.tracks, size.sides, New.specOf(b))
    File.release(hold)
  else
    err = string.format("%s: cannot write %s: %s", Writer.ext:upper(), path, tostring(err))
  end
  if not ok then
    if panel and panel.message then panel:message("Disk not created.", "#a00", tostring(err)) end
    return nil, tostring(err)
  end
  if panel then
    panel:eject(panel.selected)
    if panel:loadDisk(path, true) then ChosenMedia.remember(path) end
    if panel.menu and panel.menu.visible then panel.menu:close() end
  end
  return path
end

return New
