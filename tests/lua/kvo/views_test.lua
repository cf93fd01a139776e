-- The shared views without a display: the pop-up's slides under a controlled clock and its presses outside,
-- the grid tile's gradients, the machine icon's children, the Spectrum state text, and the built-in resources
-- these views and the sheets name.
local t = require("testing")
local View = t.stubViews()
local Layer = require("brx.view.layer")
local Popup = require("kvo.view.popup")
local GridItem = require("kvo.grid.item")
local MachineIcon = require("kvo.view.machineicon")
local StateView = require("kvo.view.machine.zxspectrum.spectrum48k")
local Color = require("lumo.color")

local function fakeWindow()
  local w = { held = {}, dirty = false }
  function w:getWindow() return self end
  function w:exclusiveMouse(v) self.held[#self.held + 1] = v or false end
  return w
end

local function rig(options)
  local win = fakeWindow()
  local layer = Layer.new { w = 800, h = 600 }
  layer.parent = win
  local p = Popup.new(options or { w = 200, h = 100, top = 10 })
  layer:add(p)
  layer:layoutChildren(800, 600)
  return win, layer, p
end

local function near(a, b) return math.abs(a - b) < 1e-9 end

t.case("pop-up: open and close slide the anchor and fade, and hold the window's pointer while open", function()
  local win, layer, p = rig()
  local done = 0
  p:open(function() done = done + 1 end)
  t.eq({ p.visible, p.right, p.alpha, win.held[1] }, { true, 10 - 200, 0, p })
  layer:update(0.15)
  t.ok(p.right > -190 and p.right < 10, "half way: " .. p.right)
  t.ok(near(p.alpha, 0.5), "linear opacity " .. p.alpha)
  layer:update(0.2)
  t.eq({ p.right, p.alpha, done, p.color.a }, { 10, 1, 1, 1 })
  p:close(function() done = done + 10 end)
  t.eq(win.held[2], false)
  layer:update(0.1)
  t.ok(p.visible and p.right < 10 and p.right > -200, "closing " .. p.right)
  layer:update(0.25)
  t.eq({ p.visible, p.right, p.alpha, done }, { false, -200, 0, 11 })
end)

t.case("pop-up: opening while it closes reverses from where it is", function()
  local _, layer, p = rig({ w = 200, h = 100, top = 10, easing = function(x) return x end })
  p:open()
  layer:update(0.3)
  p:close()
  layer:update(0.1) -- a third of the way out: margin 10 towards -200
  t.ok(near(p.right, 10 - 70), "closing from the margin: " .. p.right)
  t.ok(near(p.alpha, 2 / 3), "alpha " .. p.alpha)
  local opened = false
  p:open(function() opened = true end)
  t.ok(near(p.right, -60) and near(p.alpha, 2 / 3), "no jump when reversing")
  layer:update(0.05) -- the reversal takes the 0.1 s the close had run
  t.ok(near(p.right, -25) and near(p.alpha, 5 / 6), "half way back: " .. p.right .. " " .. p.alpha)
  t.eq(opened, false)
  layer:update(0.05)
  t.eq({ p.right, p.alpha, opened, p.visible }, { 10, 1, true, true })
end)

t.case("pop-up: a press outside closes it only with autoHide and is never consumed", function()
  for _, autoHide in ipairs({ true, false }) do
    local win, layer, p = rig({ w = 200, h = 100, top = 10, autoHide = autoHide })
    p:open()
    layer:update(1)
    t.eq(p:mouseDown(1, 20, 300, 0, 0, 1), false)
    layer:update(1)
    t.eq(p.visible, not autoHide, "autoHide " .. tostring(autoHide))
    t.eq(#win.held, autoHide and 2 or 1)
  end
  -- a press inside reaches the children and is consumed
  local _, layer, p = rig()
  local got
  local child = View.new { left = 0, top = 0, w = 50, h = 50 }
  child.mouseDown = function(_, b, x, y) got = { x, y } return true end
  p:add(child)
  p:open()
  layer:update(1)
  layer:layoutChildren(800, 600)
  t.eq(p:mouseDown(1, p.x + 5, p.y + 6, 0, 0, 1), true)
  t.eq(got, { 5, 6 })
  t.eq(p.visible, true)
end)

t.case("pop-up: coming out of hiding it is laid out alone before the next draw, not the whole window", function()
  -- a window that lays views out in place before drawing, as brx.window does
  local function placingWindow()
    local w = fakeWindow()
    function w:relayoutText(v)
      self.inPlace = self.inPlace or {}
      self.inPlace[v] = true
      self.dirty = true
    end
    function w:beforeDraw()
      for v in pairs(self.inPlace or {}) do v:layoutText(self) end
      self.inPlace = nil
    end
    return w
  end
  local cases = {
    -- what the window asks for, whether the pop-up was laid out in it: who lays it out
    { "laid out before, window settled", false, true, "in place" },
    { "window about to be laid out anyway", true, true, "window" },
    { "never laid out in it", false, false, "window" },
  }
  for _, c in ipairs(cases) do
    local name, pending, laid, who = c[1], c[2], c[3], c[4]
    local win = placingWindow()
    local layer = Layer.new { w = 800, h = 600 }
    layer.parent = win
    local p = Popup.new { w = 200, h = 100, top = 10 }
    local child = View.new { right = 5, top = 5, w = 40, h = 20 }
    p:add(child)
    layer:add(p)
    if laid then layer:layoutChildren(800, 600) end
    -- (hidden, the pop-up's content was not laid out: the child's place is not known yet)
    t.eq(child.x, 0, name)
    win.mustLayout = pending
    p:open()
    t.eq(win.mustLayout, who == "window", name)
    t.eq(win.inPlace ~= nil and win.inPlace[p] == true, who == "in place", name)
    t.eq(win.dirty, true, name)
    if who == "in place" then
      win:beforeDraw()
      t.eq({ p.x, p.y, child.x, child.y }, { 790, 10, 155, 5 }, name)
      -- the slide's steps then move the pop-up alone
      layer:update(1)
      t.eq({ p.x, child.x, win.mustLayout }, { 590, 155, false }, name)
    end
  end
end)

t.case("grid tile: hover and selection gradients, presses select in the grid", function()
  local grid = Layer.new { w = 400, h = 400 }
  local selected
  function grid:selectItem(item)
    if selected and selected ~= item then selected:deselect() end
    selected = item
    item:select()
  end
  local a = GridItem.new { w = 100, h = 120, title = "A" }
  local b = GridItem.new { w = 100, h = 120, hasTitle = false }
  grid:add(a, b)
  t.eq({ a.titleLabel.text, b.titleLabel, #b.views }, { "A", nil, 1 })
  local bg = a.background
  t.eq(bg.visible, false)
  a:mouseEnter()
  t.eq({ bg.visible, bg.color1 }, { true, "#2fff" })
  a:mouseLeave()
  t.eq(bg.visible, false)
  t.eq(a:mouseDown(1, 5, 5), true)
  t.eq({ selected, bg.visible, bg.color1, bg.color2 }, { a, true, "#f0af", "#f07c" })
  a:mouseLeave()
  t.eq(bg.visible, true, "a selected tile keeps its gradient")
  b:mouseDown(1, 5, 5)
  t.eq({ selected, bg.visible, bg.color1 }, { b, false, "#2fff" })
  a:mouseEnter()
  b:mouseDown(1, 5, 5)
  a:deselect()
  t.eq(bg.visible, true, "deselected under the pointer: the over gradient")
  local pic = a:addImage(View.new {})
  t.eq({ a.views[2], a.views[3] }, { pic, a.titleLabel })
  a:scale(1.5)
  t.eq({ a.w, a.h }, { 150, 180 })
end)

t.case("machine icon: the picture alone, or with flag and label, in a 150-point box", function()
  local icon = MachineIcon.new { w = 75, h = 75 }
  t.eq(#icon.views, 1)
  t.eq(icon.picture.image, require("brx.render.image").named("kvo_machines_zxspectrum48k") and icon.picture.image)
  icon = MachineIcon.new { w = 300, h = 300, image = "kvo_machines_cpc464", flag = "es",
    label = { text = "128K", w = 60, h = 26 } }
  icon:layout(300, 300)
  t.eq(#icon.views, 3)
  local f, l = icon.flagView, icon.labelView
  t.eq({ f.x, f.y, f.w, f.h }, { 108, 108, 32, 32 })
  t.eq({ l.x, l.y, l.w, l.h, l.text }, { 10, 114, 60, 26, "128K" })
  t.eq({ icon.picture.w, icon.picture.h }, { 150, 150 })
end)

t.case("Spectrum state view: line numbers from startLine, levels and the border in the machine's colour", function()
  local palette = {}
  for i = 0, 15 do palette[i] = i * 0x10 end
  palette[5] = 0x00336699 -- 0x00BBGGRR: red 0x99, green 0x66, blue 0x33
  local h = { t = 123, line = 248, ear = 1, mic = 0, level = 0, portFe = 0xFD, palette = palette }
  local v = StateView.new { machine = { handle = h }, w = 300, h = 100 }
  v:updateMachine()
  t.eq(v.label.text, "T-state: 123 line: 0\nEar: 1 Mic: 0 Ear-In: 0\nBorder: 5\n")
  local runs = {}
  for _, r in ipairs(v.label.run.textc) do runs[r[1]] = r[2] end
  local function rgb(c) return { math.floor(c.r * 255 + 0.5), math.floor(c.g * 255 + 0.5), math.floor(c.b * 255 + 0.5) } end
  t.eq(rgb(runs["5\n"]), { 0x99, 0x66, 0x33 })
  t.eq(rgb(runs["1 "]), rgb(Color.paleGreen()))
  t.eq(rgb(runs["0\n"]), rgb(Color.lightCoral()))
  t.eq(rgb(runs["Ear: "]), { 0xcc, 0xcc, 0xcc })
  h.line = 247
  v:updateMachine()
  t.ok(v.label.text:find("line: 311\n", 1, true), v.label.text)
  t.eq(v:shownLine(0), 64)
end)

t.case("built-in resources named by the shared views and sheets resolve", function()
  local resources = require("brx.resources")
  local names = { "kvo_shader_effects_mainEffect", "kvo_machines_zxspectrum48k" }
  -- every flag a machine model of the catalogue names
  local arch = require("kvo.architectures")
  local classes = require("kvo.classes")
  local flags = {}
  for _, e in ipairs(arch.leaves()) do
    local cls = classes.get("machine", e.class)
    local flag = cls and cls.instances.flag
    if flag then flags[flag] = true end
  end
  for _, f in ipairs({ "uk", "es", "fr", "dk", "us" }) do flags[f] = true end
  for f in pairs(flags) do names[#names + 1] = MachineIcon.flagResource(f) end
  for _, n in ipairs(names) do t.ok(resources.named(n), "no resource " .. n) end
  local icons = require("brx.iconnames")
  for _, n in ipairs({ "controller", "magnify", "unfold-less-vertical", "unfold-more-vertical", "cassette", "floppy",
    "chip", "file-outline" }) do
    t.ok(icons[n], "no icon " .. n)
  end
end)

-- An unknown name shows no glyph and prints a warning at run time: every icon a script names by a literal
-- (`icon = "..."`, `setIcon("...")`, `codepoint("...")`) must be in the icon font (a machine descriptor's `icon`
-- names its picture "kvo_icon_machine_<name>" instead).
t.case("every icon named in the scripts exists in the icon font", function()
  local icons = require("brx.iconnames")
  local resources = require("brx.resources")
  local p = io.popen("find '" .. t.root .. "/code' '" .. t.root .. "/apps' -name '*.lua'")
  local named, missing = 0, {}
  for path in p:lines() do
    local f = assert(io.open(path, "rb"))
    local text = f:read("*a")
    f:close()
    for _, pattern in ipairs({ "[%s{,]icon%s*=%s*\"([%w%-]+)\"", "setIcon%(%s*\"([%w%-]+)\"", "codepoint%(%s*\"([%w%-]+)\"" }) do
      for name in text:gmatch(pattern) do
        named = named + 1
        if not icons[name] and not resources.named("kvo_icon_machine_" .. name) then missing[#missing + 1] = name .. " in " .. path:sub(#t.root + 2) end
      end
    end
  end
  p:close()
  t.ok(named > 10, "the scan found the scripts' icons (" .. named .. ")")
  t.eq(missing, {})
end)
