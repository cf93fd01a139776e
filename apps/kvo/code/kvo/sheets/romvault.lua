-- The firmware vault sheet: the vault's catalogue by family with the state of every entry (verified, filled but
-- unverified, missing), printed in a read-only terminal; files dropped on the window while the sheet is shown (or
-- chosen with "Explore") are imported by their digest; an entry chosen in the drop-down is filled with a file
-- chosen with "Fill..." (its size checked); "Export" writes the vault to a ZIP archive; "Clear" asks the owner's
-- confirmation sheet first.
--
--   local v = RomVault.new { controller = library }      -- library.sure: the confirmation sheet
--   layer:add(v); v:show()
--
-- The vault is the global ROMVAULT (or the option `vault`).
local Sheet = require("brx.view.layer.sheet")
local Terminal = require("brx.view.terminal")
local Label = require("brx.view.label")
local Round = require("brx.view.round")
local MainEffect = require("kvo.view.mainEffect")
local theme = require("kvo.theme")

local format = string.format

local RomVault = Sheet:derive("kvo.sheets.romvault")
local I = RomVault.instances

RomVault._defaultOptions = { w = 850, h = 700, margin = 0 }

function I:init(options)
  Sheet.instances.init(self, options)
  self.fx = MainEffect.new { left = 0, top = 0, right = 0, bottom = 0, color = "#afff" }
  self.terminal = Terminal.new { left = 0, top = 0, right = 0, bottom = 140, readonly = true, lock = true,
    color1 = "#a000", color2 = "#a000" }
  self.entries = theme.combobox("normal", { left = 10, bottom = 100, w = 520, h = 30, size = 15, textSize = 15,
    menuH = 300, data = {} })
  self.fill = theme.button("purple", { title = "Fill...", w = 100, left = 540, bottom = 100 })
  self.ok = theme.button("ok", { title = "Ok", w = 100, right = 10, bottom = 10 })
  self.explore = theme.button("purple", { title = "Explore", w = 100, right = 120, bottom = 10 })
  self.export = theme.button("normal", { title = "Export", w = 100, right = 230, bottom = 10 })
  self.clear = theme.button("cancel", { title = "Clear", w = 100, right = 340, bottom = 10 })
  self.title = theme.label("title", { text = "Drag and drop firmware files here", bottom = 55 })
  -- the result line; an error in it (dark red) lies on a light strip as high as its text, where it reads as the
  -- other lines do on the dark ground
  self.resultGround = Round.new { left = 4, right = 444, bottom = 12, h = 32, backgroundColor = "#e6e6e6",
    visible = false }
  self.result = Label.new { left = 14, right = 454, bottom = 18, size = 16, text = "", textColor = "#a00" }
  local sheet = self
  function self.ok.click() sheet:hide() end
  self.escapeButton = self.ok
  function self.explore.click() sheet:explorer() end
  function self.fill.click() sheet:fillChosen() end
  function self.export.click() sheet:exportVault() end
  function self.clear.click() sheet:askClear() end
  self:add(self.fx, self.terminal, self.title, self.resultGround, self.result, self.clear, self.export, self.explore, self.ok,
    self.fill, self.entries)
  return self
end

function I:layoutChildren(w, h)
  Sheet.instances.layoutChildren(self, w, h)
  local g, r = self.resultGround, self.result
  g.y, g.h = r.y - 6, r.h + 12
  g:updateMatrix()
  g:resized()
end

-- The result line, emptied for a new text: an error's (shown on its strip) or another's.
function I:resultLine(isError)
  self.resultGround.visible = isError and true or false
  self.resultGround:invalidateAll()
  return self.result:clear()
end

function I:vaultOf() return self.vault or rawget(_G, "ROMVAULT") end

function I:show()
  if self.open or self.sliding then return end
  local win = self:getWindow()
  if win and not self.dropping then
    win:pushDropTarget(self)
    self.dropping = win
  end
  if self.fx.play then self.fx:play() end
  self:resultLine(false)
  self:updateList()
  -- (the list opens at its start; redrawn later, it stays where the user scrolled it)
  self.terminal.content.y = 0
  Sheet.instances.show(self)
end

function I:hide()
  if not self.open or self.sliding then return end
  if self.dropping then
    self.dropping:popDropTarget()
    self.dropping = nil
  end
  if self.fx.stop then self.fx:stop() end
  Sheet.instances.hide(self)
end

-- The vault's entries by category, in catalogue order.
local function categories(store)
  local order, by = {}, {}
  for _, e in ipairs(store) do
    local c = e.category or ""
    if not by[c] then
      by[c] = {}
      order[#order + 1] = c
    end
    by[c][#by[c] + 1] = e
  end
  return order, by
end

local STATUS = { ok = "VERIFIED", unverified = "FILLED, UNVERIFIED" }

function I:updateList()
  local t = self.terminal
  local y = t.content.y
  t:clear()
  t.content.y = y
  t:printc("white", "\n")
  local vault = self:vaultOf()
  if not vault then return end
  local order, by = categories(vault.store or {})
  local blank = string.rep(" ", 3)
  local choices = {}
  for _, c in ipairs(order) do
    local filled = 0
    for _, e in ipairs(by[c]) do
      if e.status ~= "missing" then filled = filled + 1 end
    end
    t:printc("gold", " %s", c)
    t:printc("white", " (%d of %d filled):\n", filled, #by[c])
    for _, e in ipairs(by[c]) do
      t:printc("pink", "   %s\n", tostring(e.title or e.name))
      t:printc("white", "%s sha1: ", blank)
      if e.sha1 then t:printc("cyan", "%s\n", tostring(e.sha1)) else t:printc("gold", "not published\n") end
      t:printc("white", "%s size: ", blank)
      t:printc("steelBlue", "%d ", tonumber(e.size) or 0)
      t:printc("white", "status: ")
      if STATUS[e.status] then
        t:printc(e.status == "ok" and "lime" or "gold", "%s\n", STATUS[e.status])
      else
        t:printc("red", "MISSING")
        if e.required then
          t:printc("red", " REQUIRED\n")
        else
          t:printc("gold", " OPTIONAL\n")
        end
      end
      if e.status ~= "ok" then
        choices[#choices + 1] = { name = format("%s (%d bytes)", tostring(e.title or e.name), e.size), value = e.name }
      end
    end
    t:printc("gold", "\n")
  end
  local chosen = self.entries.selected and self.entries.selected.value
  self.entries:updateData(choices)
  if chosen then self.entries:selectValue(chosen, false) end
  self.fill.enabled = #choices > 0
end

-- Fills the entry chosen in the drop-down with a file chosen in the dialog; the result line says what happened.
function I:fillChosen()
  local win = self:getWindow()
  local vault = self:vaultOf()
  local e = self.entries.selected
  if not (win and vault and e) then return end
  win:openPanel({ { name = "Any File (*.*)", "*" } }, function(path) self:fillEntry(e.value, path) end)
end

function I:fillEntry(name, path)
  local vault = self:vaultOf()
  local ok, res = vault:fill(name, path)
  local e = vault:entry(name)
  if ok then
    self:resultLine(false):printc("white", '"%s" filled%s', e.title, res == "unverified" and " (unverified)" or "")
  else
    self:resultLine(true):printc("#a00", "%s", tostring(res))
  end
  self:updateList()
  return ok, res
end

function I:dropFiles(files) self:doImport(files) end

function I:doImport(files)
  local vault = self:vaultOf()
  if not vault then return end
  local sheet = self
  local function progress(i, name)
    sheet:resultLine(false):printc("gold", "%d: ", i):printc("pink", "Checking file \"%s\".", tostring(name))
  end
  local function done(checked, added)
    sheet:resultLine(false):printc("white", "Checked: %d files, added: %d roms", checked, added)
    sheet:updateList()
  end
  return vault:import(files, progress, done, require("lumo.loop").current())
end

function I:explorer()
  local win = self:getWindow()
  if not win then return end
  win:openPanel({ { name = "Any File (*.*)", "*" } }, function(path) self:doImport({ path }) end)
end

function I:exportVault()
  local win = self:getWindow()
  local vault = self:vaultOf()
  if not win or not vault then return end
  win:savePanel({ { name = "Zip file (*.zip)", "zip" } }, function(path)
    local ok, err = vault:export(path)
    if ok then self:resultLine(false) else self:resultLine(true):printc("#a00", "%s", tostring(err)) end
  end)
end

function I:askClear()
  local owner = self.controller
  local sure = self.sure or (owner and owner.sure)
  local sheet = self
  local function clear()
    local vault = sheet:vaultOf()
    if vault then vault:clear() end
    sheet.result:clear()
    sheet:updateList()
  end
  if not sure then return end
  sure.onOk = function() clear() end
  if sure.parent and sure.parent.moveToFront then sure.parent:moveToFront(sure) end
  sure:show()
end

return RomVault
