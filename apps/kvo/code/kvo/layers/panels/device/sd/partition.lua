-- The partition editor: makes a new SD card image with up to four partitions (FAT 16, FAT 32 or unformatted),
-- inserts it into the slot `card` through the owning panel (`panel:insertCard (path, card)`) and, when the first
-- partition holds a file system, opens the software installer (`panel:doSoftware (card)`).
--
-- The card is built in a temporary file beside the chosen path and renamed over it only once the image, the
-- partition table and every file system are written: a failure leaves any old file as it was.
--
--   local e = Partition.new { panel = panel, w = 600, h = 560, right = -700, bottom = 10 }
--   e.card = 0; e:clear(); e:open()
local Popup = require("kvo.view.popup")
local Round = require("brx.view.round")
local Label = require("brx.view.label")
local Box = require("brx.view.textEdit.box")
local Layer = require("brx.view.layer")
local View = require("brx.view")
local theme = require("kvo.theme")

local format, floor = string.format, math.floor

local Partition = Popup:derive("kvo.layers.panels.device.sd.partition")
local I = Partition.instances

Partition._defaultOptions = { w = 600, h = 560, visible = false, backgroundColor = "#d222" }

Partition.MAX = 4
Partition.CARD_MAX = 32768   -- megabytes
Partition.MB = 1048576
Partition.SYSTEMS = { "FAT 16", "FAT 32", "Unformatted" }

-- The file-system class of a choice, for the size check and the format (tests replace `format` to fail).
Partition.classes = { ["FAT 16"] = "kvo.fs.fat16", ["FAT 32"] = "kvo.fs.fat32" }

-- The partition-table type byte of a partition.
function Partition.typeOf(fs, mb)
  if fs == "FAT 16" then return mb < 32 and 0x04 or 0x06 end
  if fs == "FAT 32" then return 0x0C end
  return 0
end

-- The megabytes a size text gives (an empty or non-numeric text gives 0).
function Partition.sizeOf(text)
  local n = tonumber(tostring(text or ""):match("^%s*(%d+)%s*$"))
  return n or 0
end

-- Checks a list of partitions {size = text or number, fs = choice}: (total megabytes, error or nil).
function Partition.check(parts)
  local total, err = 0, nil
  for i, p in ipairs(parts) do
    local mb = Partition.sizeOf(p.size)
    total = total + mb
    if not err then
      if mb <= 0 then
        err = format("Partition %d has no size", i)
      elseif p.fs == "FAT 16" and mb >= 2048 then
        err = format("Partition %d too big for FAT 16 filesystem", i)
      elseif Partition.classes[p.fs] then
        local ok, msg = require(Partition.classes[p.fs]).computeSize(mb * Partition.MB)
        if not ok then err = format("Partition %d: %s", i, tostring(msg)) end
      end
    end
  end
  if total > Partition.CARD_MAX then err = "Card size too big." end
  if #parts == 0 and not err then err = false end
  return total, err
end

local function tempBeside(path)
  for k = 1, 1000 do
    local t = format("%s.%d-%d.part", path, floor(os.clock() * 1000000) % 1000000, k)
    local f = io.open(t, "rb")
    if not f then return t end
    f:close()
  end
end

-- Builds a card image at `path` from partitions {size (megabytes), fs, name}: true, or nil and a message (any
-- old file at path is then as it was). A file there that the user may not write, or that another machine holds,
-- is never replaced; `own`, the card the new one replaces in its slot, is not another machine.
function Partition.build(path, parts, own)
  local Drive = require("kvo.fs.drive")
  local Mbr = require("kvo.fs.mbr")
  local total, err = Partition.check(parts)
  if err then return nil, err end
  if err == false then return nil, "No partitions" end
  -- (a regular file or nothing: a named pipe or a device there is never replaced)
  local File = require("lumo.io.file")
  local ChosenMedia = require("kvo.chosenMedia")
  local function replaceable()
    local ok, _, why = File.check(path, true)
    if not ok then return nil, path .. ": " .. tostring(why) end
    return true
  end
  local can, cerr = replaceable()
  if not can then return nil, cerr end
  -- (held until the new image is renamed over the file)
  local claimed, hold = ChosenMedia.claim(path, own)
  if not claimed then return nil, path .. ": " .. tostring(hold) end
  local tmp = tempBeside(path)
  if not tmp then
    File.release(hold)
    return nil, "Cannot make a temporary file beside " .. path
  end
  local drive
  local function fail(msg)
    if drive then pcall(drive.close, drive) end
    os.remove(tmp)
    File.release(hold)
    return nil, tostring(msg)
  end
  local derr
  drive, derr = Drive.createNew(tmp, 512 + total * Partition.MB)
  if not drive then return fail(derr or "Cannot create " .. path) end
  local table_ = {}
  for i, p in ipairs(parts) do
    local mb = Partition.sizeOf(p.size)
    table_[i] = { size = mb * Partition.MB / 512, type = Partition.typeOf(p.fs, mb) }
  end
  local ok, merr = Mbr.format(drive, table_)
  if not ok then return fail(merr) end
  local offset = 512
  for _, p in ipairs(parts) do
    local bytes = Partition.sizeOf(p.size) * Partition.MB
    local cls = Partition.classes[p.fs]
    if cls then
      local fok, ferr = require(cls).format(drive, offset, bytes, p.name)
      if not fok then return fail(ferr or "Cannot format the partition") end
    end
    offset = offset + bytes
  end
  drive:close()
  drive = nil
  can, cerr = replaceable()
  if not can then return fail(cerr) end
  local rok, rerr = os.rename(tmp, path)
  if not rok then return fail(rerr) end
  File.release(hold)
  return true
end

-- Views ----------------------------------------------------------------------------------------------------------

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  if not View.fixedFont then View.initShared() end
  local ed = self
  self:add(Label.new { left = 10, right = 10, top = 5, text = "Create Partitions", size = 40, textColor = "#ccc" })
  -- (the stack's children, in order, are the partition views)
  self.stack = Layer.new { left = 10, right = 10, top = 60, bottom = 130 }
  local function button(style, title, o, f)
    o.title, o.w, o.h, o.bottom, o.size = title, 100, 30, 10, 20
    local b = theme.button(style, o)
    b.click = f
    return b
  end
  self.new = button("ok", "New", { left = 10 }, function() ed:addPartition() end)
  self.remove = button("cancel", "Remove", { left = 120 }, function() ed:removePartition() end)
  self.cancel = button("normal", "Cancel", { right = 120 }, function() ed:close() end)
  self.ok = button("normal", "Ok", { right = 10 }, function() ed:accept() end)
  self.ok:setEnabled(false)
  self.error = Label.new { left = 10, right = 10, bottom = 100, size = 20, textColor = "#c00", text = "" }
  self.cardSize = Label.new { left = 10, right = 10, bottom = 60, size = 20, textColor = "#ccc", text = "" }
  self:add(self.stack, self.new, self.remove, self.cancel, self.ok, self.error, self.cardSize)
end

-- One partition's view: number, size, file system and volume name.
function I:createPartitionView(n)
  local ed = self
  local v = Round.new { left = 0, right = 0, top = (n - 1) * 90, h = 80, backgroundColor = "#8333" }
  v.number = n
  v.title = Label.new { left = 10, top = 6, size = 20, textColor = "#ccc", text = format("Partition %d", n) }
  v.sizeLabel = Label.new { left = 10, top = 44, size = 18, textColor = "#ccc", text = "Size: " }
  v.size = Box.new { left = 60, top = 40, w = 80, h = 28, text = "128", size = 18, font = View.fixedFont,
    textColor = "orange" }
  function v.size.validation(box, typed)
    return typed:match("^%d+$") ~= nil and #box.text + #typed <= 5
  end
  function v.size.onTextChanged() ed:updateControls() end
  v.mbLabel = Label.new { left = 145, top = 44, size = 18, textColor = "#ccc", text = "MBytes" }
  v.fsLabel = Label.new { left = 240, top = 6, size = 18, textColor = "#ccc", text = "File System:" }
  local data = {}
  for i, name in ipairs(Partition.SYSTEMS) do data[i] = { name = name } end
  v.fs = theme.combobox("normal", { left = 360, top = 4, w = 180, h = 28, data = data })
  function v.fs.onSelection() ed:updateControls() end
  v.volLabel = Label.new { left = 240, top = 44, size = 18, textColor = "#ccc", text = "Volume Name:" }
  v.vol = Box.new { left = 360, top = 40, w = 180, h = 28, text = "NO NAME", size = 18, font = View.fixedFont,
    textColor = "pink" }
  function v.vol.validation(box, typed) return #box.text + #typed <= 20 end
  v:add(v.title, v.sizeLabel, v.size, v.mbLabel, v.fsLabel, v.volLabel, v.vol, v.fs)
  return v
end

function I:partitions()
  local out = {}
  for i, v in ipairs(self.stack.views) do
    local chosen = v.fs.selected
    out[i] = { size = v.size.text, fs = chosen and chosen.name or Partition.SYSTEMS[1], name = v.vol.text }
  end
  return out
end

function I:addPartition()
  local views = self.stack.views
  if #views >= Partition.MAX then return end
  local v = self:createPartitionView(#views + 1)
  self.stack:add(v)
  self:updateControls()
  return v
end

function I:removePartition()
  local views = self.stack.views
  local v = views[#views]
  if v then self.stack:remove(v) end
  self:updateControls()
end

function I:clear()
  local views = self.stack.views
  for i = #views, 1, -1 do self.stack:remove(views[i]) end
  self:updateControls()
end

function I:updateControls()
  local parts = self:partitions()
  local total, err = Partition.check(parts)
  for i, v in ipairs(self.stack.views) do
    local unformatted = parts[i].fs == "Unformatted"
    v.vol.visible, v.volLabel.visible = not unformatted, not unformatted
  end
  self.cardSize:clear():printc("#ccc", "Card Size: "):printc("lime", "%d", total):printc("#ccc", " Mbytes.")
  self.error:setText(err or "")
  self.errorText = err or nil
  self.ok:setEnabled(not err and #parts > 0)
  self:invalidateAll()
end

-- "Ok": the save dialog, then the card.
function I:accept()
  if self.errorText or #self.stack.views == 0 then return end
  local win = self:getWindow()
  if win and win.focus then win:focus(nil) end
  local parts = self:partitions()
  self:close()
  if not (win and win.savePanel) then return end
  win:savePanel({ { name = "img disk (*.img)", "img" } }, function(path)
    if path then self:createCard(path, parts) end
  end)
end

-- Makes the card at path (".img" added), inserts it and follows with the installer; a failure shows its message
-- in the editor, opened again.
function I:createCard(path, parts)
  path = tostring(path)
  if not path:lower():match("%.img$") then path = path .. ".img" end
  parts = parts or self:partitions()
  local panel, card = self.panel, self.card
  local device = panel and panel.device
  local own = type(device) == "table" and type(device.cards) == "table" and device.cards[card] or nil
  local ok, err = Partition.build(path, parts, own)
  if not ok then
    self.error:setText(tostring(err))
    self.lastError = err
    self:open()
    return nil, err
  end
  if panel and panel.insertCard then panel:insertCard(path, card) end
  local first = parts[1]
  if first and Partition.classes[first.fs] and panel and panel.doSoftware then panel:doSoftware(card) end
  return path
end

return Partition
