-- A command console: coloured output lines over the virtual list, and a prompt line (">> ") where the user
-- types commands. Output is printed with printc(colour, format, ...) (alias ink) or one printer per colour
-- name (term:green("ok %d", n)); line feeds start new lines, and output scrolls to the bottom unless `lock`
-- is set. Ctrl+L clears, Ctrl+"Keypad +" and Ctrl+"Keypad -" zoom between minTextSize and maxTextSize.
--
--   local term = Terminal.new { left = 0, right = 0, top = 0, bottom = 0 }
--   function term:onCommand(text) self:printc("#ccc", "%s\n", text) end
--
-- Callbacks supplied by the owner, called as methods: onCommand(text), onCtrl(event) (other Ctrl keys; the
-- event's keyName names the key), autocomplete(text) and autocompleteNext(text) (Tab; a returned text
-- replaces the prompt line's). The scrollback is bounded: the last `maxLines` lines (10,000 by default) are
-- kept, older ones dropped a thousand at a time, so a command that prints without end costs bounded memory. A
-- format with no arguments is printed as it stands.
local List = require("brx.view.list")
local View = require("brx.view")
local Line = require("brx.view.terminal.line")
local TextEdit = require("brx.view.textEdit")
local Color = require("lumo.color")
local color = require("brx.view.colors")

local Terminal = List:derive("brx.view.terminal")
local I = Terminal.instances

Terminal._defaultOptions = { size = 20, minTextSize = 6, maxTextSize = 200, readonly = false, lock = false,
  itemClass = Line, lineOptions = {}, maxLines = 10000 }

-- Lines dropped at once when the scrollback is over `maxLines`: the list is renumbered once per so many lines.
Terminal.DROP = 1000

-- Drops the oldest lines beyond `maxLines`, keeping the view on the lines it showed.
local function trim(self)
  local data = self.data
  local keep = math.max(1, self.maxLines)
  local drop = #data - keep
  if drop < 1 then return end
  local kept = {}
  for i = drop + 1, #data do kept[i - drop] = data[i] end
  local y = self.content.y
  self:updateData(kept)
  self.content.y = math.max(0, y - drop * self.itemHeight)
  self.staleRow = nil
end

-- Colours of the markup printer, by piece kind.
Terminal.markup = { title = "white", en1 = "pink", en2 = "cyan", li = "gold", param = "paleGreen",
  switch = "peru", optional = "skyBlue", text = "#ccc" }

function I:init(options)
  local o = options or {}
  o.data = { { runs = {} } }
  o.itemClass = o.itemClass or Line
  if o.itemOptions == nil then o.itemOptions = o.lineOptions end
  return List.instances.init(self, o)
end

function I:collectionInit()
  List.instances.collectionInit(self)
  local term = self
  local edit = TextEdit.new { text = "", prompt = ">> ", releaseFocus = false, align = "none", left = 0, right = 0,
    h = 22, squareCaret = true, font = View.fixedFont, size = self.size, textColor = "#ccc", textHistory = {} }
  function edit:onTextEnter(text) term:onTextEnter(text) end
  function edit:onTextChanged()
    term.goDown = true
    term:invalidateAll()
  end
  function edit:autocomplete()
    if term.autocomplete then
      local r = term:autocomplete(self.text)
      if r then self:setText(r) end
    end
  end
  function edit:autocompleteNext()
    if term.autocompleteNext then
      local r = term:autocompleteNext(self.text)
      if r then self:setText(r) end
    end
  end
  function edit:ctrl(event) term:ctrlKey(event) end
  edit.parent = self
  self.textEdit = edit
  self.promptRun = edit.promptRun
  self.columns = 0
  self:setTextSize(self.size)
end

-- The text size of the output rows: four fifths of the terminal's.
function I:rowTextSize() return self.textSize * 0.8 end

function I:setTextSize(s)
  self.textSize = s
  self.itemHeight = s - 4 * s / 20
  -- the prompt line stands on the last row and is taller than a row: room for it, and 5 px below
  self.tail = s - self.itemHeight + 5
  local rows = {}
  for _, v in pairs(self.bound) do rows[#rows + 1] = v end
  for _, v in ipairs(rows) do
    self.bound[v.data] = nil
    v:clear()
    v.parent = nil
    self.pool[#self.pool + 1] = v
  end
  for _, v in ipairs(self.pool) do v:setTextSize(self:rowTextSize()) end
  local edit = self.textEdit
  if edit then
    edit:setTextSize(s)
    edit.h = s
  end
  self.goDown = true
  self:invalidateAll()
end

function I:increaseSize() self:setTextSize(math.min(self.textSize * 1.1, self.maxTextSize)) end
function I:decreaseSize() self:setTextSize(math.max(self.textSize * 0.9, self.minTextSize)) end

function I:ctrlKey(event)
  local k = event.keyName
  if k == "L" then
    self:clear()
  elseif k == "Keypad +" then
    self:increaseSize()
  elseif k == "Keypad -" then
    self:decreaseSize()
  elseif self.onCtrl then
    self:onCtrl(event)
  end
end

local function sameColor(a, b)
  return a.r == b.r and a.g == b.g and a.b == b.b and a.a == b.a
end

-- Appends text to the last line; "\n" starts a new one. The view is invalidated by the first print after a
-- layout (the next layout shows them all), not by every print: a dump prints a line in many pieces.
function I:printc(c, format, ...)
  local text = select("#", ...) > 0 and string.format(format, ...) or tostring(format)
  if type(c) ~= "table" then c = color(c) end
  local data, bound = self.data, self.bound
  local line = data[#data]
  local first = line
  local start = 1
  while true do
    local nl = text:find("\n", start, true)
    local piece = text:sub(start, (nl or 0) - 1)
    if piece ~= "" then
      local runs = line.runs
      local last = runs[#runs]
      if last and sameColor(last[1], c) then
        last[2] = last[2] .. piece
      else
        runs[#runs + 1] = { c, piece }
      end
    end
    if not nl then break end
    line = { runs = {}, __index = #data + 1 }
    data[#data + 1] = line
    start = nl + 1
  end
  if #data > self.maxLines + Terminal.DROP then trim(self) end
  -- the row showing the line printed into takes its new runs once, at the next layout, not at every print
  if bound[first] then self.staleRow = bound[first] end
  self.goDown = true
  if not self.printed then
    self.printed = true
    self:invalidateAll()
  end
  return self
end
I.ink = I.printc

for name, make in pairs(Color.colors) do
  if I[name] == nil then
    I[name] = function(self, format, ...) return self:printc(make(), format, ...) end
  end
end

function I:clear()
  self:updateData({ { runs = {} } })
  self.goDown = true
end

-- The text and prompt of the prompt line.
function I:setText(text) self.textEdit:setText(text) end
function I:prompt(text) self.textEdit:setPrompt(text) end

-- f(promptRun) may print a prompt of its own; the line is drawn again.
function I:tempPrompt(f)
  f(self.textEdit.promptRun)
  self.textEdit.dirty = true
  self.textEdit:invalidateAll()
end

-- Columns of the fixed font that fit the terminal's width.
function I:cwidth() return self.columns end

function I:focus()
  if not self.readonly then self.textEdit:focus() end
end

function I:onTextEnter(text)
  self.textEdit:clear()
  if self.onCommand then self:onCommand(text) end
  self.goDown = true
  self:invalidateAll()
end

function I:minimd(text)
  local md = require("lumo.text.minimd")
  local colours = Terminal.markup
  local plain = colours.text
  md.parse(text)(function(kind, value)
    if kind == "lis" then
      plain = colours.li
      self:printc(colours.li, value)
    elseif kind == "lise" then
      self:printc(colours.li, value)
      plain = colours.text
    elseif kind == "text" then
      self:printc(plain, value)
    else
      self:printc(colours[kind] or plain, value)
    end
  end)
  self:printc(colours.text, "\n\n")
  return self
end

-- (`layouts` counts the layouts, the terminal's frames while it prints: a shell's task paces its printing by them)
function I:layout(w, h)
  self.layouts = (self.layouts or 0) + 1
  self.printed = nil
  if not self.visible or self.noLayout then return end
  View.instances.layout(self, w, h)
  local c, ih = self.content, self.itemHeight
  local n = #self.data
  local extent = n * ih + self.tail
  local stale = self.staleRow
  if stale then
    self.staleRow = nil
    if stale.data then stale:updateData(stale.index, stale.data) end
  end
  if self.goDown and not self.lock and extent > self.h then c.y = extent - self.h end
  self.goDown = false
  List.instances.layout(self, w, h)
  local edit = self.textEdit
  if self.readonly then
    edit.visible = false
  else
    edit.visible = true
    edit.h = self.textSize
    edit:layout(self.w, self.h)
    edit.y = ih * (n - 1) - c.y
    edit:updateMatrix()
    self.views[#self.views + 1] = edit
  end
  local k = View.fixedFont.k or 1 / 64
  local adv = View.fixedFont:char(88).advance * k * self.textSize
  self.columns = adv > 0 and math.floor(self.w / adv) or 0
end

function I:mouseDown(...)
  List.instances.mouseDown(self, ...)
  self:focus()
  return true
end

function I:mouseMove(...)
  List.instances.mouseMove(self, ...)
  return true
end

return Terminal
