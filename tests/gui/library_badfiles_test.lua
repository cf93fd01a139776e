-- "Open machine..." of the library's side menu given files that are no machine files (the open dialog's answer
-- given by the script): a machine file cut short, a text file named ".kvo" and a ".txt". Each shows "Error
-- loading machine" in the window with the reason (the file's path whole, then what is wrong), printed once on
-- the standard output; nothing joins the library.
local gui = require("guitest")
local check = gui.check

local home = gui.home("library_badfiles")
local startup = require("kvo.startup")
startup.globals()
noShader = true
local File = require("lumo.io.file")
local Main = require("kvo.controller.main")
local settings = require("kvo.settings")
local folder = assert(settings.folder())

local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end

-- A machine file, and the first half of it.
local whole = home .. "/whole.kvo"
check(settings.write(whole, { class = "kvo.machine.zxspectrum.spectrum48k", status = 0, title = "Box" }),
  "machine file written")
local text = tostring(File.load(whole))
local cases = {
  { name = "a machine file cut short", path = home .. "/Cut short.kvo", text = text:sub(1, math.floor(#text / 2)) },
  { name = "a text file named .kvo", path = home .. "/letter.kvo", text = "Dear Sir,\nthis is no machine.\n" },
  { name = "a .txt", path = home .. "/notes.txt", text = "notes\n" },
}
for _, c in ipairs(cases) do write(c.path, c.text) end

local lines = {}
local print0 = print
print = function(...)
  lines[#lines + 1] = table.concat({ ... }, " ")
  print0(...)
end

-- (the library's clock, moved past the opening by the script: the message is on the screen at once)
local now = 0
local win = Main.window { noIntro = true, noUpdateCheck = true, clock = function() return now end }
local ctl = gui.stepInUpdate(win.controller)
local answer
function win:openPanel(filter, cb)
  check(filter[1].name == "Kestova (*.kvo)", "filter %s", tostring(filter[1].name))
  cb(answer)
end

local library = require("librarytest")
local present = library.present

gui.steps(function()
  now = 10
  local layer = library.tiles(ctl)
  local xdo = gui.xdotool("Kestova")
  for i, c in ipairs(cases) do
    -- The side menu's "Open machine...", the dialog answered with the file.
    answer = c.path
    local first = #lines + 1
    xdo(string.format("mousemove --window WIN %d %d click 1", gui.at(win, layer.appBar.menuButton, 10, 10)))
    gui.frameWait("the side menu", function() return ctl.menuOpen and not ctl.stack:busy() end)
    local row = ctl.mainMenu.rows[2]
    check(row.entry.action == "openMachine", "the second entry opens a machine")
    layer.msg = nil
    xdo(string.format("mousemove --window WIN %d %d click 1", gui.at(win, row, 150, 29)))
    gui.frameWait(c.name .. ": the message", function() return layer.msg ~= nil end)
    local m = layer.msg
    check(m.text == "Error loading machine", "%s: the message %s", c.name, tostring(m.text))
    local why = m.subtext or ""
    check(why:sub(1, #c.path + 2) == c.path .. ": " and #why > #c.path + 2, "%s: the reason %s", c.name, why)
    check(layer.messageBox.visible, "%s: the message box hidden", c.name)
    -- printed once, whole: the loader's two lines
    local printed = {}
    for k = first, #lines do printed[#printed + 1] = lines[k] end
    check(#printed == 2 and printed[1] == "Error loading machine '" .. c.path .. "'" and printed[2] == why,
      "%s: printed %s", c.name, table.concat(printed, " | "))
    check(#layer.grid.views == 0, "%s: a tile added", c.name)
    check(not File.kind(folder.machines), "%s: the library file written", c.name)
    if i == 1 then
      -- (held in place, since one slow frame of a busy host can carry a message past its time)
      m.closeTime, m.duration = 3600, 3600
      gui.frameWait("the message in place", function() return m.t >= 0.6 end)
      gui.frameWait("the side menu closed", function() return not ctl.menuOpen and not ctl.stack:busy() end)
      gui.save(present(win), gui.out .. "/library_badfiles_message.png")
    end
    gui.frameWait("the side menu closed", function() return not ctl.menuOpen and not ctl.stack:busy() end)
  end
  print = print0
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
