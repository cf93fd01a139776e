-- The firmware vault sheet as a user walks it in an 800 x 600 window and at the windows' minimum (640 x 480), the
-- vault holding the program's whole catalogue, all missing: the list opens at its start; the drop-down of
-- entries, clicked open, stays inside the window; an entry chosen far down the drop-down (wheel, click) shows
-- marked on screen when the drop-down opens again; Escape closes the drop-down and leaves the sheet open; the
-- result line's error (an export refused) goes at the next export that works. Pictures: gui-out/vault_sheet_*.png.
local gui = require("guitest")
local Window = require("brx.window")
local theme = require("kvo.theme")
local Sure = require("kvo.sheets.sure")
local RomVault = require("kvo.sheets.romvault")
local Vault = require("kvo.romvault")
local check = gui.check

local tmp = os.tmpname()
os.remove(tmp)
os.execute("mkdir -p '" .. tmp .. "'")

local owner = {}
local v = {}
local ctl = {}
function ctl:init(win)
  self.win = win
  v.bg = theme.background("normal")
  v.sure = Sure.new()
  owner.sure = v.sure
  v.vault = RomVault.new { controller = owner, vault = Vault.new(nil, tmp), margin = 0 }
  v.bg:add(v.vault, v.sure)
  win:add(v.bg)
end
gui.driveController(ctl)

local win = Window.new(ctl, "vault sheet test", 800, 600, 0, 0)
-- the save dialog answered by the test: the next path of `answers`
local answers = {}
function win:savePanel(_, callback)
  local p = table.remove(answers, 1)
  if p then callback(p) end
end

gui.steps(function()
  gui.frames(3)
  local xdo = gui.xdotool("vault sheet test")
  local sheet = v.vault
  local combo, term = sheet.entries, sheet.terminal
  local function click(view, x, y)
    xdo(string.format("mousemove --window WIN %d %d click 1", gui.at(win, view, x, y)))
  end
  for _, size in ipairs({ { 800, 600 }, { 640, 480 } }) do
    local W, H = size[1], size[2]
    local name = "vault_sheet_" .. W
    win:setSize(W, H)
    gui.frameWait("the window at " .. W .. "x" .. H, function() return win.w == W and win.h == H end)
    gui.frames(3)
    sheet:show()
    gui.frameWait(name .. ": the sheet", function() return sheet.open and not sheet.sliding end)
    gui.frames(3)
    check(#combo.data > 40, "%s: the drop-down offers the missing entries: %d", name, #combo.data)
    check(term.content.y == 0 and term.content.h > term.h, "%s: the list opens at its start (at %d of %d)", name,
      term.content.y, term.content.h)

    -- the drop-down, clicked open, inside the window
    click(combo, 20, combo.h / 2)
    gui.frameWait(name .. ": the drop-down open", function() return combo:isOpen() end)
    gui.frames(3)
    local d = combo.drop
    local x0, y0 = gui.at(win, d, 0, 0)
    local x1, y1 = gui.at(win, d, d.w, d.h)
    gui.save(gui.present(win), gui.out .. "/" .. name .. "_open.png")
    check(y0 >= 0 and y1 <= H and x1 <= W and d.h >= 100, "%s: the drop-down inside the window: %d,%d to %d,%d",
      name, x0, y0, x1, y1)

    -- an entry down the list chosen (the wheel, then a click on a row in the middle)
    local list = combo.list
    xdo(string.format("mousemove --window WIN %d %d click --repeat 12 --delay 30 5",
      gui.at(win, list, list.w / 2, list.h / 2)))
    gui.frameWait(name .. ": the list scrolled", function() return list.content.y > 5 * list.itemHeight end)
    gui.frames(3)
    click(list, 40, list.h / 2)
    gui.frameWait(name .. ": an entry chosen", function() return not combo:isOpen() end)
    local chosen, at = combo.selected, combo.selectedIndex
    check(at > 5, "%s: an entry down the list chosen: %d", name, at)
    -- opened again, the drop-down shows it marked
    click(combo, 20, combo.h / 2)
    gui.frameWait(name .. ": the drop-down open again", function() return combo:isOpen() end)
    gui.frameWait(name .. ": the chosen entry on screen", function()
      local row = list.bound[chosen]
      return row and row.y >= 0 and row.y + list.itemHeight <= list.h
    end)
    check(chosen.__selected, "%s: the chosen entry marked", name)
    gui.frames(3)
    gui.save(gui.present(win), gui.out .. "/" .. name .. "_again.png")
    -- Escape closes the drop-down, choosing nothing; the sheet stays
    xdo("windowfocus --sync WIN key --window WIN Escape")
    gui.frameWait(name .. ": the drop-down closed by Escape", function() return not combo:isOpen() end)
    gui.frames(3)
    check(sheet.open and combo.selected == chosen, "%s: the sheet open, the entry kept", name)

    -- an export refused, then one that works: the error goes
    answers = { tmp .. "/no such folder/vault.zip", tmp .. "/vault.zip" }
    click(sheet.export, 50, sheet.export.h / 2)
    gui.frameWait(name .. ": the refusal", function() return sheet.result.text ~= "" end)
    click(sheet.export, 50, sheet.export.h / 2)
    gui.frameWait(name .. ": the error gone", function() return sheet.result.text == "" end)
    os.remove(tmp .. "/vault.zip")

    xdo("windowfocus --sync WIN key --window WIN Escape")
    gui.frameWait(name .. ": the sheet closed by Escape", function() return not sheet.visible end)
  end
  os.execute("rm -rf '" .. tmp .. "'")
  gui.finish()
end)
