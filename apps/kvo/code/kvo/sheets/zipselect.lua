-- The ZIP picker: the members of an archive that the machine can load, with a search box, an extension
-- drop-down and a folder toggle. A member is chosen with a double click or Return: a ZIP member opens as a
-- nested archive, anything else goes to the controller's `loadMedium` (the machine's `loadMedia`, read-only,
-- with a message when the machine refuses it) and the picker closes. An archive
-- with one such member loads it at once; one with none closes the picker; one that cannot be opened (nesting
-- too deep included) shows nothing. The window's key commands are locked while the picker is shown.
--
--   local z = ZipSelect.new { controller = emulationController }   -- commandLock (on), machine, monitor
--   layer:add(z)
--   z:openZip("/games/pack.zip", { "tap", "tzx" }, {})
local Sheet = require("brx.view.layer.sheet")
local List = require("brx.view.list")
local Icon = require("brx.view.icon")
local View = require("brx.view")
local Zip = require("lumo.io.zip")
local Wildcard = require("kvo.wildcard")
local FileItem = require("kvo.view.list.fileitem")
local theme = require("kvo.theme")

local ZipSelect = Sheet:derive("kvo.sheets.zipselect")
local I = ZipSelect.instances

ZipSelect._defaultOptions = { w = 900, h = 500, margin = 0 }

ZipSelect.SEPARATOR = "@:zip:@"

-- Keys of the search box that go to the list.
ZipSelect.LIST_KEYS = { Up = true, Down = true, Return = true, Enter = true, ["Keypad Enter"] = true,
  PageDown = true, PageUp = true, Home = true, End = true }

-- Pure helpers --------------------------------------------------------------------------------------------------

-- The lower-case extension of a member name ("" without one).
function ZipSelect.extension(name)
  return (name:match("%.([^./]+)$") or ""):lower()
end

function ZipSelect.basename(name) return name:match("([^/]*)$") end

-- The file name of an archive path: of its last member for a path into archives.
function ZipSelect.fileName(path)
  local last, pos = path, 1
  while true do
    local a, b = path:find(ZipSelect.SEPARATOR, pos, true)
    if not a then break end
    last, pos = path:sub(b + 1), b + 1
  end
  return ZipSelect.basename(last)
end

-- The members of the archive whose extension is in the filter set, not folders and not under "__MACOSX/",
-- sorted by name: {name, ext, base (the name without folders), and both in lower case}.
function ZipSelect.members(dir, accepted)
  local out = {}
  for _, e in ipairs(dir) do
    local name = e.filename
    if name:sub(-1) ~= "/" and name:sub(1, 9) ~= "__MACOSX/" then
      local ext = ZipSelect.extension(name)
      if accepted[ext] then
        local base = ZipSelect.basename(name)
        out[#out + 1] = { name = name, ext = ext, base = base, lname = name:lower(), lbase = base:lower() }
      end
    end
  end
  table.sort(out, function(a, b) return a.name < b.name end)
  return out
end

-- The wildcard pattern of a search text: its words joined by "*" and wrapped in "*".
function ZipSelect.pattern(text)
  local words = {}
  for w in tostring(text or ""):gmatch("%S+") do words[#words + 1] = w end
  return "*" .. table.concat(words, "*") .. "*", #words > 0
end

-- Whether the lower-case words all occur in `subject`, each after the one before: what the pattern of the
-- words matches when they hold no wildcard characters.
local function inOrder(subject, words)
  local pos = 1
  for i = 1, #words do
    local _, e = subject:find(words[i], pos, true)
    if not e then return false end
    pos = e + 1
  end
  return true
end

-- The rows shown for a search text, an extension choice ("All" or "*.ext") and the fold state: {name (shown),
-- member, ext, wildcard (the search, when it has words)}. The match pieces of a row are taken only when it is
-- drawn (ZipSelect.pieces). Each member keeps its two rows (folded or not) from one search to the next.
function ZipSelect.filter(members, text, extChoice, fold)
  local pattern, hasWords = ZipSelect.pattern(text)
  local words, plain = {}, true
  for w in tostring(text or ""):gmatch("%S+") do
    words[#words + 1] = w:lower()
    if w:find("[*?]") then plain = false end
  end
  local test = not plain and Wildcard.compile(pattern, true) or nil
  local wc = hasWords and Wildcard.new(pattern) or nil
  local all = extChoice == nil or extChoice == "All"
  local rows = {}
  for _, m in ipairs(members) do
    if all or extChoice == "*." .. m.ext then
      local ok
      if not hasWords then
        ok = true
      elseif test then
        ok = test:match(fold and m.base or m.name) ~= nil
      else
        ok = inOrder(fold and m.lbase or m.lname, words)
      end
      if ok then
        local key = fold and "frow" or "row"
        local row = m[key]
        if not row then
          row = { name = fold and m.base or m.name, member = m.name, ext = m.ext }
          m[key] = row
        end
        row.wildcard, row.pieces = wc, nil
        rows[#rows + 1] = row
      end
    end
  end
  return rows
end

-- The match pieces of a row ({w, t} per pattern element), or nil when the search has no words.
function ZipSelect.pieces(row)
  if row.pieces == nil and row.wildcard then row.pieces = row.wildcard:match(row.name) or false end
  return row.pieces or nil
end

-- The sheet --------------------------------------------------------------------------------------------------

function I:init(options)
  Sheet.instances.init(self, options)
  if not View.fixedFont then View.initShared() end
  local sheet = self
  self.list = List.new { left = 0, right = 0, top = 40, bottom = 50, itemClass = FileItem, data = {},
    hasBackground = false }
  function self.list.onDoubleClick(_, data)
    if data then sheet:choose(data) end
  end
  function self.list.onSelection()
    if sheet.search and sheet.open then sheet.search:focus() end
  end
  self.magnify = Icon.new { icon = "magnify", size = 24, w = 28, h = 28, left = 8, top = 6, mode = "static" }
  self.search = theme.box("normal", { left = 40, right = 10, top = 7, h = 26, text = "", textColor = "#222",
    caretColor = "#28c" })
  local textKey = self.search.keyDown
  function self.search.keyDown(box, event)
    local name = event.keyName
    if name == "Escape" then
      sheet:close()
      return true
    elseif ZipSelect.LIST_KEYS[name] then
      if sheet.list.keyDown then return sheet.list:keyDown(event) end
      return true
    end
    return textKey(box, event)
  end
  function self.search.onTextChanged() sheet:applyFilter(true) end
  self.cancel = theme.button("cancel", { title = "Cancel", w = 80, h = 30, right = 10, bottom = 10 })
  function self.cancel.click() sheet:close() end
  self.escapeButton = self.cancel
  self.foldIcon = Icon.new { icon = "unfold-less-vertical", size = 24, w = 28, h = 28, left = 8, bottom = 11,
    over = "#a22" }
  function self.foldIcon.click() sheet:toggleFold() end
  self.ext = theme.combobox("small", { left = 42, bottom = 13, w = 150, menuH = 150, direction = "up",
    data = { { name = "All" } } })
  function self.ext.onSelection() sheet:applyFilter(true) end
  self.line1 = theme.label("terminal", { left = 205, right = 100, bottom = 14, h = 24, textColor = "#c00",
    text = "FILE" })
  self:add(self.list, self.magnify, self.search, self.cancel, self.foldIcon, self.ext, self.line1)
  self.data, self.members, self.filter = {}, {}, {}
  self.fold = false
  return self
end

local function commandLock(self, on)
  local c = self.controller
  if c and c.commandLock then c:commandLock(on) end
end

-- The archive of a path: a host file, or the bytes of a member path read through the program's loader.
local function openArchive(path)
  if path:find(ZipSelect.SEPARATOR, 1, true) then
    local loader = rawget(_G, "load")
    local ok, d = pcall(loader, path)
    if not ok or type(d) ~= "table" then return nil end
    return Zip.new(d)
  end
  return Zip.new(path)
end

local function extChoice(self)
  local sel = self.ext and self.ext.selected
  if type(sel) == "table" then return sel.name end
  return sel or "All"
end

local function showPicker(self)
  self.search:setText("")
  self.search:focus()
  self:applyFilter(false)
  if not self.locked then commandLock(self, true) end
  self.locked = true
  if self.sliding and self.closing then
    -- reopened while sliding out: the slide ends here and the sheet comes back
    self:removeAnimation(self, "sheet")
    self.sliding, self.open, self.visible, self.top = false, false, false, -self.h
  end
  self.closing = false
  if not self.open then self:show() end
end

function I:openZip(file, filter, options)
  file = tostring(file)
  local opts = {}
  for k, v in pairs(options or {}) do opts[k] = v end
  opts.ro = true
  if file == self.file and self.members and #self.members > 1 then
    self.options = opts
    showPicker(self)
    if self.lastfile then self:selectMember(self.lastfile) end
    return
  end
  local z = openArchive(file)
  if not z then return end
  local list, accepted = {}, {}
  for _, e in ipairs(filter or {}) do
    e = tostring(e):lower()
    if not accepted[e] then
      accepted[e] = true
      list[#list + 1] = e
    end
  end
  if not accepted.zip then
    accepted.zip = true
    list[#list + 1] = "zip"
  end
  local members = ZipSelect.members(z:dir(), accepted)
  z:close()
  self.file, self.path = file, file
  self.zipfile = ZipSelect.fileName(file)
  self.filter, self.options, self.members = list, opts, members
  local choices = { { name = "All" } }
  for _, e in ipairs(list) do choices[#choices + 1] = { name = "*." .. e } end
  if self.ext.updateData then self.ext:updateData(choices) end
  if #members > 1 then
    showPicker(self)
  elseif #members == 1 then
    self:choose({ member = members[1].name, ext = members[1].ext })
  else
    self:close()
  end
end

function I:applyFilter(selectFirst)
  self.data = ZipSelect.filter(self.members or {}, self.search.text, extChoice(self), self.fold)
  self.list:updateData(self.data)
  local line = self.line1
  line:clear()
  line:printc("#c66", "%s ", self.zipfile or "")
  local n, total = #self.data, #(self.members or {})
  if n < total then
    line:printc("#ca3", "%d", n):printc("#ccc", "/"):printc("#3c3", "%d files", total)
  else
    line:printc("#3c3", "%d files", total)
  end
  if selectFirst and self.data[1] then self.list:select(self.data[1]) end
  self:invalidateAll()
end

-- Selects and scrolls to the row of a member, when it is shown.
function I:selectMember(name)
  for i, row in ipairs(self.data) do
    if row.member == name then
      self.list:select(row)
      if self.list.scrollTo then self.list:scrollTo(i) end
      return row
    end
  end
end

function I:choose(row)
  local path = self.path .. ZipSelect.SEPARATOR .. row.member
  if row.ext == "zip" then
    return self:openZip(path, self.filter, self.options)
  end
  local c = self.controller
  local machine = c and c.machine
  if c and c.loadMedium then
    c:loadMedium(path, self.options)
  elseif machine and machine.loadMedia then
    machine:loadMedia(path, self.options)
  end
  self.lastfile = row.member
  self:close()
end

function I:toggleFold()
  self.fold = not self.fold
  self.foldIcon:setIcon(self.fold and "unfold-more-vertical" or "unfold-less-vertical")
  self:applyFilter(false)
end

function I:close()
  if self.open then self.closing = true end
  self:hide()
  local c = self.controller
  local monitor = c and c.monitor
  local target = monitor and (monitor.view or monitor)
  if target and target.focus then
    target:focus()
  elseif self.search and self.search:getWindow() and self.search:hasFocus() then
    self.search:unfocus()
  end
  commandLock(self, false)
  self.locked = false
end

return ZipSelect
