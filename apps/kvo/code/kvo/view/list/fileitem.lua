-- A row of the ZIP picker: an icon chosen by the file's extension and its name in the fixed font; with the
-- search's match pieces (`pieces`, or those of the row's `wildcard` taken when it is first shown), the matched
-- text stands out in amber and the rest is grey.
--
--   List.new { itemClass = FileItem, data = { { name = "games/Jet.tap", ext = "tap", pieces = match } } }
local Item = require("brx.view.list.item")
local Icon = require("brx.view.icon")
local Label = require("brx.view.label")
local View = require("brx.view")

local FileItem = Item:derive("kvo.view.list.fileitem")
local I = FileItem.instances

FileItem._defaultOptions = { evenColor = "#222", oddColor = "#333", overColor = "#800", selectedColor = "#844" }

FileItem.height = 25
function FileItem.itemHeight() return FileItem.height end

local ICONS = {}
for _, e in ipairs({ "tap", "tzx", "cdt", "pzx", "csw", "cas" }) do ICONS[e] = "cassette" end
for _, e in ipairs({ "dsk", "trd", "scl" }) do ICONS[e] = "floppy" end
for _, e in ipairs({ "rom", "bin", "cpr", "crt", "sms", "sg" }) do ICONS[e] = "chip" end

-- The icon name of a file name or extension.
function FileItem.iconFor(ext)
  return ICONS[(tostring(ext or ""):match("([^.]*)$") or ""):lower()] or "file-outline"
end

function I:createElements()
  if not View.fixedFont then View.initShared() end
  self.icon = Icon.new { icon = "file-outline", size = 23, normal = "#ccc", mode = "static", left = 6, top = 1,
    w = 24, h = 24 }
  self.label = Label.new { left = 35, right = 5, centerVertical = true, size = 14, font = View.fixedFont,
    text = "", textColor = "#ccc", fine = true }
  self:add(self.icon, self.label)
end

function I:updateElements()
  local d = self.data
  local label = self.label
  if not label then return end
  label:clear()
  if not d then return end
  local name = tostring(d.name or "")
  self.icon:setIcon(FileItem.iconFor(d.ext or name:match("%.([^./]+)$")))
  local pieces = d.pieces
  if pieces == nil and d.wildcard then
    pieces = d.wildcard:match(name) or false
    d.pieces = pieces
  end
  if pieces then
    -- neighbouring pieces of one kind are printed as one run
    local text, wild = {}, nil
    for _, p in ipairs(pieces) do
      if p.w ~= wild and #text > 0 then
        label:printc(wild and "#aaa" or "#fc3", "%s", table.concat(text))
        text = {}
      end
      wild = p.w
      text[#text + 1] = p.t
    end
    if #text > 0 then label:printc(wild and "#aaa" or "#fc3", "%s", table.concat(text)) end
  else
    label:printc("#ccc", "%s", name)
  end
end

function I:setTextSize() end

return FileItem
