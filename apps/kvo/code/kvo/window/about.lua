-- The about window: the logo, the product name with its version, the build line and the credit line in a top
-- panel, six buttons, and a read-only text area with three pages (greetings, system information, licences).
-- Made on first use; closing it hides it for the next `open`.
--
--   local about = require("kvo.window.about").win()
--   about:open()
local class = require("lumo.class")
local Animation = require("brx.animation")

local About = class.new("kvo.window.about")
local I = About.instances

About.TITLE = "About Kestova"
About.W, About.H = 960, 700

-- The greetings page's sections: a heading and its names.
About.greetings = {
  { "Thank you to all of the Patreons who have contributed to the project, thanks to you this is possible.\n\n", {} },
  { "\nThank you to all donors through Paypal, you are what keeps me going forward.\n\n", {} },
  { "\nMany thanks to\n\n", { "Everyone who reported a fault or sent a test file" } },
  { "\n\nAnd thanks also to\n\n", { "The authors of the free software this program is built with" } },
}

-- The object and its window, centred, of window type 1 (display scaling).
function About.win()
  local Window = require("brx.window")
  local self = About.create()
  self.duration = 2
  self.window = Window.new(self, About.TITLE, About.W, About.H, "center", nil, 1)
  return self
end

About.show = function()
  local mc = rawget(_G, "_mainController")
  if mc and mc.about then return mc:about() end
end

local function theme() return require("kvo.theme") end

function I:init(win)
  self.window = win
  local Layer = require("brx.view.layer")
  local Round = require("brx.view.round")
  local ImageView = require("brx.view.image")
  local Label = require("brx.view.label")
  local Terminal = require("brx.view.terminal")
  local View = require("brx.view")
  local MainEffect = require("kvo.view.mainEffect")
  local th = theme()
  win:setMinSize(About.W, About.H)
  if win.setMaxSize then win:setMaxSize(About.W, About.H) end
  local top, textTop = 10, 140
  self.layer = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  self.layer:add(require("brx.view.background").new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#012",
    color2 = "#023" })
  self.fx = MainEffect.new { left = 0, top = 0, right = 0, bottom = 0, color = "#6fff" }
  self.layer:add(self.fx)
  self.title = Round.new { left = 10, right = 10, top = top, h = 120, scale = 0.6, backgroundColor = "#d000" }
  self.logo = ImageView.new { left = 5, top = 5, w = 110, h = 110, image = "kvo_logo" }
  self.mainTitle = th.label("title", { left = 120, top = 25, size = 30, text = "" })
  local v = rawget(_G, "__version") or require("kvo.startup").version()
  self.mainTitle:clear()
  local name = "Kestova"
  local Color = require("lumo.color")
  for i = 1, #name do self.mainTitle:printc(Color.fromHSV((i - 1) / #name, 1, 1), "%s", name:sub(i, i)) end
  self.mainTitle:printc(th.color("ink3"), " v%d.%d.%d ", v.major or 0, v.minor or 0, v.revision or 0)
  self.mainTitle:printc(th.color("ink1"), "%s", v.tag or "")
  self.version = Label.new { left = 120, top = 60, right = 230, size = 20, font = View.fixedFont, text = "" }
  local os = jit.os == "OSX" and "MacOs" or jit.os
  self.version:printc("paleGreen", "%s %s ", os, jit.arch)
  self.version:printc("plum", "Build: %d ", v.build or 0)
  self.version:printc("white", "-")
  self.version:printc("pink", " (%s UTC)", v.date or "")
  local site = require("kvo.site").get()
  self.credit = Label.new { left = 120, top = 85, right = 230, size = 20, font = View.fixedFont,
    textColor = "orange", text = site.credits[1] or "" }
  self.title:add(self.logo, self.mainTitle, self.version, self.credit)
  local about = self
  local buttons = {
    { "Greetings", "normal", { right = 5, top = 10 }, "doGreetings" },
    { "SYS Info", "normal", { right = 5, top = 45 }, "doSYSInfo" },
    { "Licenses", "normal", { right = 5, bottom = 10 }, "doLicenses" },
    { "WEB", "ok", { right = 115, bottom = 10 }, "doWeb" },
    { "Twitter", "twitter", { right = 115, top = 45 }, "doTwitter" },
    { "Patreon", "patreon", { right = 115, top = 10 }, "doPatreon" },
  }
  self.buttons = {}
  for _, b in ipairs(buttons) do
    local o = { title = b[1] }
    for k, val in pairs(b[3]) do o[k] = val end
    local button = th.button(b[2], o)
    local action = b[4]
    function button.click() about[action](about) end
    self.buttons[b[1]] = button
    self.title:add(button)
  end
  self.tholder = Round.new { left = 10, right = 10, top = textTop, bottom = 10, scale = 0.6, backgroundColor = "#d000" }
  self.terminal = Terminal.new { left = 10, right = 10, top = 10, bottom = 10, readonly = true, lock = true,
    size = 16, hasBackground = false }
  for pname in pairs(th.palette()) do
    local colour = th.color(pname)
    self.terminal[pname] = function(term, fmt, ...) return term:printc(colour, fmt, ...) end
  end
  self.tholder:add(self.terminal)
  self.layer:add(self.title, self.tholder)
  self:doGreetings()
  self.fx:play()
  win:add(self.layer)
end

function I:open()
  local win = self.window
  win:show()
  self.logo.scale, self.logo.angle = 10, -30
  self.title.color = require("lumo.color").new(1, 1, 1, 0)
  local d, t = self.duration, 0
  local about = self
  local anim = {}
  function anim.animate(_, dt)
    t = t + dt
    local k = math.min(t, d)
    about.logo.scale = Animation.interpolate(0, d, 10, 1, k, Animation.easing.outBounce)
    about.logo.angle = Animation.interpolate(0, d, -30, 0, k, Animation.easing.outBounce)
    about.title.color = require("lumo.color").new(1, 1, 1, t < d / 2 and Animation.interpolate(0, d / 2, 0, 1, t) or 1)
    about.logo:invalidate()
    win:invalidate()
    if t >= d then
      about.logo.scale, about.logo.angle = 1, 0
      return false
    end
    return true
  end
  self.layer:addAnimation(self.layer, "scale", anim)
end

function I:show() end

function I:update() return true end

function I:close()
  self.window:hide()
  return false
end

function I:doGreetings()
  local term = self.terminal
  term:clear()
  for _, sec in ipairs(About.greetings) do
    term:ink1("%s", sec[1])
    for _, n in ipairs(sec[2]) do term:ink5("  %s\n", n) end
  end
  if term.scrollTop then term:scrollTop() end
end

function I:doSYSInfo()
  local term = self.terminal
  local os_ = require("lumo.os")
  local Render = require("brx.render")
  term:clear()
  term:ink1("System Info\n\n")
  term:ink3("CPU:\n")
  local cpus = os_.cpu()
  term:ink5("  %d x %s - (%.2f Gb)\n\n", #cpus, cpus[1] and cpus[1].model or "?", (os_.memory() or 0) / 1073741824)
  term:ink3("GPU:\n")
  term:ink2("    Vendor:") term:ink4(" %s\n", Render.vendor or "")
  term:ink2("  Renderer:") term:ink4(" %s\n", Render.renderer or "")
  term:ink2("   Version:") term:ink4(" %s\n", Render.version or "")
end

function I:doLicenses()
  local term = self.terminal
  term:clear()
  term:ink1("Games Licenses.\n\n")
  term:ink1("Third party software licenses.\n\n")
  for _, e in ipairs(require("kvo.licenses").entries()) do
    term:ink3("%s\n\n", e.name)
    term:ink6("%s\n", e.text)
  end
end

local function link(name)
  local a = require("kvo.site").get().links[name]
  if a then require("brx.window").url(a) end
end

function I:doWeb() link("docs") end
function I:doTwitter() link("twitter") end
function I:doPatreon() link("patreon") end

return About
