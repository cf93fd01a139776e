-- The five sheets on a real window, one after the other: each is shown, photographed (gui-out/sheet_*.png) and
-- probed at its buttons against the theme's colours. Real input through xdotool: a double click on a selector
-- entry goes down one level; Escape closes the ZIP picker and unlocks the key commands.
local gui = require("guitest")
local Window = require("brx.window")
local theme = require("kvo.theme")
local Selector = require("kvo.sheets.selector")
local Sure = require("kvo.sheets.sure")
local Gamepad = require("kvo.sheets.gamepad")
local RomVault = require("kvo.sheets.romvault")
local ZipSelect = require("kvo.sheets.zipselect")
local Vault = require("kvo.romvault")
local Data = require("lumo.data")

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local tmp = os.tmpname()
os.remove(tmp)
os.execute("mkdir -p '" .. tmp .. "'")
local script = io.open(tmp .. "/make.py", "w")
script:write([[
import zipfile, sys
with zipfile.ZipFile(sys.argv[1] + '/pack.zip', 'w') as z:
    for n in ['games/Jet Set Willy.tap', 'games/Manic Miner.tzx', 'disks/Elite.dsk', 'carts/Bomb.rom',
              'Willy Back.tzx', 'notes.txt', '__MACOSX/._x.tap']:
        z.writestr(n, b'x' * 20)
]])
script:close()
check(os.execute("python3 '" .. tmp .. "/make.py' '" .. tmp .. "'") == 0, "python3 could not write the archive")

local CAT = {
  { category = "MSX-1", name = "hx-10", file = "hx10.rom", size = 16, required = true,
    sha1 = Data.new(string.rep("A", 16)):sha1str() },
  { category = "ZX Spectrum - Multiface", name = "multiface one", file = "mf1.rom", size = 16, required = false,
    sha1 = Data.new(string.rep("B", 16)):sha1str() },
}
local installed = io.open(tmp .. "/hx10.rom", "wb")
installed:write(string.rep("A", 16))
installed:close()

local PIC = "kvo_machines_zxspectrum48k"
local tree = {
  { name = "ZX Spectrum", image = "kvo_categories_zxspectrum", childs = {
    { name = "ZX Spectrum 48K", image = PIC }, { name = "ZX Spectrum 128K", image = "kvo_machines_zxspectrum128k" } } },
  { name = "Amstrad CPC", image = "kvo_categories_cpc", childs = { { name = "CPC 464", image = "kvo_machines_cpc464" } } },
  { name = "Coleco", image = "kvo_machines_colecovision" },
}

local owner = { locks = {}, loaded = {}, chosen = {} }
function owner:commandLock(on) self.locks[#self.locks + 1] = on end
function owner:selector(leaf) self.chosen[#self.chosen + 1] = leaf end
owner.machine = { loadMedia = function(_, path, o) owner.loaded[#owner.loaded + 1] = { path, o } end }

local v = {}
local ctl = {}

function ctl:init(win)
  self.win = win
  v.bg = theme.background("normal")
  v.sure = Sure.new()
  owner.sure = v.sure
  v.selector = Selector.new { controller = owner, data = tree, margin = 20 }
  v.gamepad = Gamepad.new()
  v.gamepad.label:setText("Press the button for UP")
  v.vault = RomVault.new { controller = owner, vault = Vault.new(CAT, tmp), margin = 10 }
  v.zip = ZipSelect.new { controller = owner, margin = 10 }
  v.bg:add(v.selector, v.gamepad, v.vault, v.zip, v.sure)
  win:add(v.bg)
end

gui.driveController(ctl)

local win = Window.new(ctl, "sheets test", 960, 740, 0, 0)

local function probeButton(img, b, rgba, tol)
  local x, y = b:screenCoords(5, b.h / 2)
  gui.probe(img, math.floor(x), math.floor(y), rgba, tol or 40)
end

local function showSheet(s)
  s:show()
  gui.frameWait("the sheet " .. s._className, function() return s.open end)
  gui.frames(2)
end

local function hideSheet(s)
  s:hide()
  gui.frameWait("the sheet hiding", function() return not s.visible end)
end

local function shot(name)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/sheet_" .. name .. ".png")
  return img
end

gui.steps(function()
  gui.frames(3)
  local xdo = gui.xdotool("sheets test")
  -- selector: a double click on the first entry goes down to its models
  local s = v.selector
  showSheet(s)
  s.l1.list:select(tree[1])
  gui.frames(2)
  local img = shot("selector")
  probeButton(img, s.next, { 0, 0x88, 0, 255 })
  probeButton(img, s.cancel, { 0x88, 0, 0, 255 })
  check(s.l1.picture.visible, "the entry's picture is shown")
  local x, y = s.l1.list:screenCoords(60, 12)
  xdo(string.format("mousemove --window WIN %d %d click --repeat 2 --delay 80 1", x, y))
  gui.frameWait("the slide to the second level", function() return #s.dataStack == 1 and not s.animating end)
  check(s.l1.data == tree[1].childs and s.previous.enabled, "second level shown")
  hideSheet(s)
  -- confirmation
  showSheet(v.sure)
  img = shot("sure")
  probeButton(img, v.sure.yes, { 0, 0xbb, 0, 255 })
  probeButton(img, v.sure.no, { 0xbb, 0, 0, 255 })
  local sx, sy = v.sure:screenCoords(5, 60)
  gui.probe(img, math.floor(sx), math.floor(sy), { 0x5f, 0x04, 0x04, 255 }, 20)
  hideSheet(v.sure)
  -- gamepad
  showSheet(v.gamepad)
  img = shot("gamepad")
  probeButton(img, v.gamepad.cancel, { 0xbb, 0, 0, 255 })
  probeButton(img, v.gamepad.next, { 0x88, 0x88, 0x88, 255 })
  hideSheet(v.gamepad)
  -- firmware vault
  showSheet(v.vault)
  img = shot("romvault")
  probeButton(img, v.vault.ok, { 0, 0xbb, 0, 255 })
  probeButton(img, v.vault.explore, { 0x88, 0x44, 0x88, 255 })
  probeButton(img, v.vault.export, { 0, 0x44, 0x88, 255 })
  probeButton(img, v.vault.clear, { 0xbb, 0, 0, 255 })
  check(win.dropStack[#win.dropStack] == v.vault, "the vault sheet is the window's drop target while shown")
  -- a file of the wrong size refused: the error's dark red on a light strip (it was on the sheet's near black)
  local short = io.open(tmp .. "/short.rom", "wb")
  short:write("12345")
  short:close()
  check(not v.vault:fillEntry("multiface one", tmp .. "/short.rom"), "a short file refused")
  gui.frames(3)
  img = shot("romvault_error")
  local r = v.vault.result
  check(r.text ~= "" and r.visible, "the refusal in the result line")
  local gx, gy = r:screenCoords(-4, 8)
  gui.probe(img, math.floor(gx), math.floor(gy), { 0xe6, 0xe6, 0xe6, 255 }, 12)
  local red = 0
  for y = 2, 18 do
    for x = 0, 200 do
      local px, py = r:screenCoords(x, y)
      local cr, cg, cb = gui.pixel(img, math.floor(px), math.floor(py))
      if cr > cg + 60 and cr > cb + 60 and cg < 120 then red = red + 1 end
    end
  end
  check(red > 40, "the error's red letters on the strip: %d pixels", red)
  hideSheet(v.vault)
  check(#win.dropStack == 0, "and no longer once hidden")
  -- ZIP picker; Escape (a real key) closes it and unlocks the key commands
  local z = v.zip
  z:openZip(tmp .. "/pack.zip", { "tap", "tzx", "dsk", "rom" }, {})
  gui.frameWait("the picker", function() return z.open end)
  z.search:setText("willy")
  z.search:onTextChanged(z.search.text)
  gui.frames(2)
  img = shot("zipselect")
  probeButton(img, z.cancel, { 0xbb, 0, 0, 255 })
  check(owner.locks[#owner.locks] == true, "key commands locked while the picker is shown")
  check(#z.data == 2 and z.line1.text == "pack.zip 2/5 files", "status %s", z.line1.text)
  -- a search longer than its box stays on one line and scrolls across to the caret
  local search = z.search
  search:focus()
  search:setText(string.rep("willy ", 30))
  gui.frameWait("the caret", function() return search.caretVisible end)
  gui.frames(2)
  shot("zipselect_long")
  check(search.y0 == 0 and search.x0 > 0, "the long search scrolled to %g, %g", search.x0, search.y0)
  search:setText("willy")
  xdo("key --window WIN Escape")
  gui.frameWait("Escape", function() return not z.visible end)
  check(owner.locks[#owner.locks] == false, "key commands unlocked")
  os.execute("rm -rf '" .. tmp .. "'")
  local Queue = require("brx.thread.queue")
  Queue.new(__in):push("close", nil, win.handle.id)
  gui.awaitEnd()
end)
