-- The about window through the library controller: opened, each page photographed and checked (the system
-- page names the GL driver's strings, the licences page every component of the list this build holds),
-- closing hides it and opening again shows the same window.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
ffi.cdef [[
char *mkdtemp(char *template);
]]

local function check(cond, msg, ...)
  if not cond then error(string.format(msg, ...), 2) end
end

local tmpl = ffi.new("char[?]", 32, "/tmp/kvo-about-XXXXXX")
local home = ffi.string(C.mkdtemp(tmpl))
gui.setenv("HOME", home)
gui.setenv("XDG_DATA_HOME", home .. "/.local/share")
require("kvo.startup").globals()
__version.date = "2026/01/01 00:00:00"  -- the pictures must not depend on the build's date
-- The background's waves follow the wall clock: held still so the pictures do not depend on the machine's speed.
require("kvo.view.mainEffect").time = function() return 5 end
local Main = require("kvo.controller.main")
local Render = require("brx.render")

local now = 10
local win = Main.window { clock = function() return now end, noUpdateCheck = true, noIntro = true }
local ctl = gui.stepInUpdate(win.controller)

-- The terminal's text, line by line.
local text = gui.terminalText

local function present(w)
  w:invalidate()
  return gui.present(w)
end

gui.steps(function()
  gui.frames(3)
  local about = ctl:about()
  check(about and about.window, "no about window")
  local aw = about.window
  check(aw.titleText == "About Kestova", "title %s", tostring(aw.titleText))
  gui.frameWait("the opening animation", function() return about.logo.scale == 1 end)
  local shot = gui.presentSettled(aw, "the greetings page")
  gui.save(shot, gui.out .. "/about_greetings.png")
  gui.matches(shot, "about_greetings", { tolerance = 8, maxDiff = 800 })

  about.buttons["SYS Info"].click()
  gui.frameWait("the system page", function() return text(about.terminal):find(Render.renderer, 1, true) end)
  local sys = text(about.terminal)
  for _, s in ipairs({ Render.vendor, Render.renderer, Render.version }) do
    check(sys:find(s, 1, true), "system page lacks %q:\n%s", s, sys)
  end
  check(sys:find("llvmpipe", 1, true), "llvmpipe on the virtual display:\n%s", sys)
  gui.save(present(aw), gui.out .. "/about_sysinfo.png")

  about.buttons["Licenses"].click()
  local entries = require("kvo.licenses").entries()
  gui.frameWait("the licences page", function() return text(about.terminal):find(entries[#entries].name, 1, true) end)
  local lic = text(about.terminal)
  for _, e in ipairs(require("kvo.licenses").entries()) do
    check(lic:find(e.name, 1, true), "licences page lacks %s", e.name)
    check(not e.text:find("missing from this build", 1, true), "no licence text for %s", e.name)
  end
  local shot3 = gui.presentSettled(aw, "the licences page")
  gui.save(shot3, gui.out .. "/about_licenses.png")
  gui.matches(shot3, "about_licenses", { tolerance = 8, maxDiff = 800 })

  about:close()
  gui.frameWait("closing to hide the window", function() return not aw.visible end)
  check(ctl:about() == about, "the same window again")
  gui.frameWait("the window shown again", function() return aw.visible ~= false end)
  os.execute("rm -rf '" .. home .. "'")
  gui.finish()
end)
