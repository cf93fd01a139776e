-- A new disk made from the window with the pointer, on the +3 and the CPC 6128: the disk panel, drive A's button,
-- "New" on the drive pop-up, then the chooser's three steps (the image format, the size, the formatting), each
-- step shown on the screen in place of the last; the formatting button asks where to save (answered by the test)
-- and the new disk goes into drive A writable. Screenshots of the size step go to the output folder.
local gui = require("guitest")
local check = gui.check

local PLUS3, CPC = "kvo.machine.zxspectrum.plus3", "kvo.machine.amstradcpc.cpc6128"
if not gui.needFirmware(PLUS3, CPC) then return end

local home = gui.home("newdisk")
require("kvo.architectures")
local classes = require("kvo.classes")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end
local Emulation = require("kvo.controller.emulation")

local cases = {
  { class = PLUS3, file = "plus3", formatting = "+3DOS CF2 173k" },
  { class = CPC, file = "cpc6128", formatting = "CPC-Data 178k" },
}
for _, c in ipairs(cases) do
  c.machine = assert(classes.get("machine", c.class)).new { path = home .. "/" .. c.file .. ".lson" }
  c.win = Emulation.window(c.machine, nil, {}, 800)
  c.ctl = gui.stepInUpdate(c.win.controller)
end

-- A pop-up shown whole at its place: open, its slide over.
local function shown(p) return p.visible and p:isOpen() and not p.moving and p[p.from] == p.margin end
local function state(p)
  return string.format("visible %s open %s moving %s %s = %s, step %s", tostring(p.visible), tostring(p:isOpen()),
    tostring(p.moving ~= nil), p.from, tostring(p[p.from]), tostring(p.step))
end

gui.steps(function()
  for _, c in ipairs(cases) do
    local m, win, ctl = c.machine, c.win, c.ctl
    local title = c.file
    ctl:start()
    gui.frameWait(title .. " running", function() return tonumber(m:frame()) > 10 end)
    -- (each window under a title of its own, for xdotool)
    local name = "kvo newdisk " .. c.file
    win:title(name)
    gui.frameWait(title .. ": the title", function()
      local ok = os.execute("xdotool search --name '^" .. name .. "$' >/dev/null 2>&1")
      return ok == 0 or ok == true
    end)
    local xdo = gui.xdotool(name)
    xdo("windowraise WIN windowfocus --sync WIN")
    -- (a view shown anew is laid out before the frame is drawn: its place is taken once it stays for a frame)
    local function click(v, x, y)
      local px, py
      gui.frameWait("a place for the click", function()
        local qx, qy = gui.at(win, v, x or v.w / 2, y or v.h / 2)
        local same = qx == px and qy == py
        px, py = qx, qy
        return same
      end)
      xdo(string.format("mousemove --window WIN %d %d click 1", px, py))
    end
    ctl:cmdAction("disk")
    local panel = m.diskPanel
    check(panel and panel.menu and panel.menu.new, "%s: a floppy panel with the new-disk chooser", title)
    gui.frameWait(title .. ": the disk panel", function() return ctl.monitor.view.parent == panel end)
    gui.frames(30)
    local menu, chooser = panel.menu, panel.menu.new

    click(panel.buttonA, 30, 14)
    gui.frameWait(title .. ": the drive pop-up", function() return shown(menu) end)
    check(panel.selected == 0, "%s: drive A selected", title)
    click(menu.newB)
    check(gui.waitUpTo(60, function() return shown(chooser) and chooser.step == "format" end),
      "%s: the format step: %s", title, state(chooser))

    -- the second format (EDSK): the size step takes its place
    click(chooser.grid.views[2])
    check(gui.waitUpTo(60, function() return shown(chooser) and chooser.step == "size" and chooser.built == "size" end),
      "%s: the size step on the screen: %s", title, state(chooser))
    check(chooser.format == require("kvo.layers.panels.device.disk.new").FORMATS[2], "%s: EDSK chosen", title)
    gui.frames(3)
    gui.save(gui.present(win), gui.out .. "/newdisk_size_" .. c.file .. ".png")

    -- 40 tracks, one side: the formatting step
    click(chooser.grid.views[2])
    gui.frameWait(title .. ": the formatting step", function() return shown(chooser) and chooser.step == "dformat" end)
    local button
    for _, b in ipairs(chooser.buttons) do
      if b.row[1] == c.formatting then button = b end
    end
    check(button and button.enabled ~= false, "%s: %s offered for 40 tracks", title, c.formatting)
    -- (the save dialog answers later, as the real one does)
    local asked, answer
    local path = home .. "/NEW" .. c.file
    function win.savePanel(_, groups, callback) asked, answer = groups, callback end
    click(button)
    gui.frameWait(title .. ": the save dialog", function() return answer ~= nil end)
    gui.frames(2)
    answer(path)
    gui.frameWait(title .. ": the new disk in drive A", function() return panel.disk[0] ~= nil end)
    check(asked and asked[1][1] == "dsk", "%s: saved as a DSK", title)
    local f = io.open(path .. ".dsk", "rb")
    check(f and f:read(34) == "EXTENDED CPC DSK File\r\nDisk-Info\r\n", "%s: an EDSK file written", title)
    f:close()
    check(panel.disk[0].handle.wp ~= 1, "%s: the new disk is writable", title)
    gui.frameWait(title .. ": the chooser closed", function() return not chooser.visible and not chooser.moving end)
    ctl:stop()
    gui.frames(10)
  end
  -- the drive sounds live as long as the program: freed once no voice plays them
  gui.frames(30)
  local Sample = require("brx.audio.sample")
  for _, snd in pairs(require("kvo.layers.panels.device.disk.cpc664").SOUNDS) do
    local made = Sample.named(snd[1], "float", snd[2], snd[3])
    if made then made:free() end
  end
  gui.finish()
end)
