-- The debugger workspace: a layer the emulation window slides in over the picture, with run and step icons, a
-- tree of split panes each hosting one debugger panel from the machine's list, floating inner windows and tool
-- windows of their own. The controller builds it once and loads the machine file's saved layout into it at its
-- first layout pass; `save` gives that layout back.
--
--   local ws = Debugger2.new { controller = ctl }
--   ws:load(machine.debuggerSnap)            -- the saved tree; unknown panels are skipped with a message
--   local view, pane = ws:addPayload(ws:firstPane(), Z80Regs.new { controller = ctl, top = 20 })
--
-- A saved layout is outside input: Debugger2.sanitize keeps only what a layout can hold (panels of the machine's
-- own list, the two split modes, split points between 0 and 1, a bounded depth) before anything is built.
local Layer = require("brx.view.layer")
local Color = require("lumo.color")

local format, type, tostring, tonumber = string.format, type, tostring, tonumber

local Debugger2 = Layer:derive("kvo.layers.panels.debugger2")
local I = Debugger2.instances

Debugger2._defaultOptions = { left = 0, top = 0, right = 0, bottom = 0 }

Debugger2.BACKGROUND = "#333"
-- The colour of inner and tool windows: halfway between #333 and #008.
Debugger2.WINDOW_COLOR = Color.new("#333"):interpolate(Color.new("#008"), 0.5)
-- A saved tree deeper than this is cut (every half is at least 128 points wide or high).
Debugger2.MAX_DEPTH = 16
-- Split points are saved as a fraction of the panel's width or height, to this many decimals.
Debugger2.POINT_DECIMALS = 4

-- Pane ids: one running number for all workspaces.
Debugger2.nextId = 0

-- The step icons, disabled while the machine runs: field, icon, tooltip, controller operation, left margin.
Debugger2.STEPS = {
  { "stepi", "debug-step-into", "Step", "step", 20 },
  { "stepo", "debug-step-over", "Step Over", "stepO" },
  { "stept", "alpha-t-box", "Step T-State", "stepT" },
  { "step1", "numeric-1-box", "Step 1 line", "stepMonitorLine", 20 },
  { "step8", "numeric-8-box", "Step 8 lines", "stepMonitorLine8" },
  { "stepf", "alpha-f-box", "Step Frame", "stepMonitorFrame" },
}

-- The Panels menu: these panels of the machine's list, each opened in an inner window.
Debugger2.PANELS_MENU = { "Memory", "Disassembly" }

-- Validation of a saved layout --------------------------------------------------------------------------------

local MODES = { horizontal = true, vertical = true }

local function validPoint(p)
  return type(p) == "number" and p == p and p >= 0 and p <= 1
end

local function sanitizeNode(s, allowed, messages, depth)
  if type(s) ~= "table" then
    if s ~= nil and s ~= false then messages[#messages + 1] = "a pane that is not a table was left empty" end
    return {}
  end
  if s.splitted == true then
    if depth >= Debugger2.MAX_DEPTH then
      messages[#messages + 1] = "splits nested too deep were left out"
      return {}
    end
    if not MODES[s.mode] then
      messages[#messages + 1] = format("a split with mode %q was left out", tostring(s.mode))
      return sanitizeNode(s.one, allowed, messages, depth + 1)
    end
    if not validPoint(s.point) then
      messages[#messages + 1] = format("a split at %s (not between 0 and 1) was left out", tostring(s.point))
      return sanitizeNode(s.one, allowed, messages, depth + 1)
    end
    return { splitted = true, mode = s.mode, point = s.point,
      one = sanitizeNode(s.one, allowed, messages, depth + 1), two = sanitizeNode(s.two, allowed, messages, depth + 1) }
  end
  local cls = s.class
  if cls == nil or cls == false then return {} end
  if type(cls) ~= "string" or not allowed[cls] then
    messages[#messages + 1] = format("the panel %q is not one of this machine's panels and was skipped",
      type(cls) == "string" and cls:sub(1, 80) or tostring(type(cls)))
    return {}
  end
  return { class = cls, data = type(s.data) == "table" and s.data or nil }
end

-- The layout tree `s` reduced to what can be built: only classes that are keys of `allowed`, the two split
-- modes, points between 0 and 1 and at most MAX_DEPTH levels. Returns the tree (nil for a missing layout) and
-- the list of what was left out.
function Debugger2.sanitize(s, allowed)
  local messages = {}
  if s == nil then return nil, messages end
  return sanitizeNode(s, allowed or {}, messages, 0), messages
end

-- The set of panel classes of a machine's debuggerPanels() list.
function Debugger2.allowedClasses(machine)
  local set = {}
  if machine and machine.debuggerPanels then
    for _, e in ipairs(machine:debuggerPanels()) do
      if type(e.class) == "string" then set[e.class] = true end
    end
  end
  return set
end

-- Construction ----------------------------------------------------------------------------------------------

local function icon(name, tooltip, extra)
  local Icon = require("brx.view.icon")
  local o = { icon = name, w = 20, h = 30, size = 18, tooltip = tooltip, over = "#fff", toolw = 125,
    toolx = -50, distance = 0.1 }
  for k, v in pairs(extra or {}) do o[k] = v end
  return Icon.new(o)
end

-- (as tall as its entries, up to sixteen: more scroll)
local function popupMenu(data)
  local Menu = require("brx.view.menu")
  return Menu.new { w = 200, h = 20 * math.max(1, math.min(#data, 16)), itemHeight = 20, textSize = 12, images = true, color1 = "#333",
    color2 = "#555", data = data, itemOptions = { size = 12, iconSize = 12, backColor1 = "#333", backColor2 = "#555",
      textColor = "#ccc" } }
end

function I:init(options)
  Layer.instances.init(self, options)
  local Stack = require("brx.view.stack")
  local Background = require("brx.view.background")
  local Panel = require("brx.view.panel")
  local ctl, me = self.controller, self
  self.machine = ctl and ctl.machine

  self.background = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#222", color2 = "#333" }
  function self.background:postMouseMove() return true end

  -- (the icons' row sits 5 below the top; a group's left margin widens its first icon, glyph at the right; the
  -- rows of icons are drawn from pictures of them while nothing in them changes)
  self.appButtons = Stack.new { right = 5, top = 5, h = 30, orientation = "horizontal", autoSize = true, cached = true }
  self.exit = icon("close-thick", nil, { over = "#900" })
  function self.exit.click() ctl:closeDebugger() end
  self.appButtons:add(self.exit)

  self.mainButtons = Stack.new { left = 5, top = 5, h = 30, orientation = "horizontal", autoSize = true, cached = true }
  self.newWin = icon("plus-box", "New tool window")
  self.stop = icon("stop", "Stop emulation", { normal = "#a00", over = "#c00" })
  self.play = icon("play", "Run emulation", { normal = "#0a0", over = "#0c0" })
  function self.stop.click() ctl:debug(true) end
  function self.play.click() ctl:debug(false) end
  self.mainButtons:add(self.newWin, self.stop, self.play)
  for _, d in ipairs(Debugger2.STEPS) do
    local i = icon(d[2], d[3], { enabled = false })
    if d[5] then i.w, i.align = 20 + d[5], "right" end
    local op = d[4]
    i.click = function() ctl[op](ctl) end
    self[d[1]] = i
    self.mainButtons:add(i)
  end
  self.clear = icon("alpha-x-box", "Clear Panels", { w = 40, align = "right" })
  function self.clear.click() me:clearPanels() end
  self.ipanels = icon("alpha-m-box", "Panels", { w = 40, align = "right" })
  self.mainButtons:add(self.clear, self.ipanels)

  self.panel = Panel.new { top = 40, left = 5, right = 3, bottom = 5, bkColor = Debugger2.BACKGROUND }
  self:configurePanel(self.panel)

  local entries = self.machine and self.machine:debuggerPanels() or {}
  local function items(action)
    local out = {}
    for i, e in ipairs(entries) do
      out[i] = { name = e.name, icon = e.icon, target = e, action = function(entry) action(entry) end }
    end
    return out
  end
  self.menu = popupMenu(items(function(e) me:fillPane(me.selectedLayer, e) end))
  self.menun = popupMenu(items(function(e) me:openInner(e) end))
  local pdata = {}
  for _, n in ipairs(Debugger2.PANELS_MENU) do
    for _, e in ipairs(entries) do
      if e.name == n then pdata[#pdata + 1] = { name = n, target = e, action = function() me:openInner(e) end } end
    end
  end
  self.panelsMenu = popupMenu(pdata)
  self.ipanels.menu = self.panelsMenu
  function self.newWin.click() me:showMenuAt(me.menun, me.newWin) end
  function self.ipanels.click() me:showMenuAt(me.panelsMenu, me.ipanels) end

  self:add(self.background, self.appButtons, self.mainButtons, self.panel, self.menu, self.menun, self.panelsMenu)
  self.debugState = nil
  return self
end

-- Shows a pop-up menu at the icon's place in this layer, offset by (5, 5), in front of the inner windows.
function I:showMenuAt(menu, at)
  local x, y = at:screenCoords(0, 0)
  local ox, oy = self:screenCoords(0, 0)
  self:moveToFront(menu)
  menu:showModal(x - ox + 5, y - oy + 5)
end

-- Panes ------------------------------------------------------------------------------------------------------

-- Makes a pane layer in `panel`: its header icons (split, split below, close; "+" and the title) and its hosted
-- view (`payload`, none yet).
function I:configurePanel(panel)
  local Stack = require("brx.view.stack")
  local Icon = require("brx.view.icon")
  local th = require("kvo.theme")
  local me = self
  local lay = Layer.new { left = 0, top = 0, right = 0, bottom = 0 }
  lay.id = Debugger2.nextId
  Debugger2.nextId = Debugger2.nextId + 1
  lay.isPane = true
  lay.rightStack = Stack.new { top = 5, right = 8, h = 16, orientation = "horizontal", autoSize = true, cached = true }
  local function headerIcon(name, over, size)
    return Icon.new { icon = name, w = 16, h = 16, size = size or 14, over = over, normal = "#ccc" }
  end
  lay.splitH = headerIcon("arrow-left-bold", "#0a0")
  lay.splitV = headerIcon("arrow-down-bold", "#0a0")
  lay.unsplitb = headerIcon("close-thick", "#900")
  function lay.splitH.click() me:splitPane(lay, "horizontal") end
  function lay.splitV.click() me:splitPane(lay, "vertical") end
  function lay.unsplitb.click() me:closePane(lay) end
  lay.rightStack:add(lay.splitH, lay.splitV, lay.unsplitb)
  lay.leftStack = Stack.new { top = 5, left = 5, h = 16, orientation = "horizontal", autoSize = true,
    verticalAlign = "middle", padding = { l = 2 }, cached = true }
  lay.plus = headerIcon("plus-thick", "#00a", 12)
  lay.titleLabel = th.label("normal", { w = 240, h = 16, size = 12, textColor = "#ccc", text = "" })
  function lay.plus.click()
    me.selectedLayer = lay
    me:showMenuAt(me.menu, lay.plus)
  end
  lay.leftStack:add(lay.plus, lay.titleLabel)
  lay:add(lay.rightStack, lay.leftStack)
  function lay.addPayload(_, payload) return me:addPayload(lay, payload) end
  panel:add(lay)
  return lay
end

-- The pane of a leaf panel.
local function paneOf(panel)
  for _, v in ipairs(panel.views or {}) do
    if v.isPane then return v end
  end
end

-- The first pane of the tree (the first leaf).
function I:firstPane()
  local p = self.panel
  while p.splitted do p = p.one end
  return paneOf(p)
end

-- Hosts `payload` in the pane `lay` in place of the view it had; returns the view and the pane.
function I:addPayload(lay, payload)
  local title = payload.titleName or (payload._class and payload._class.titleName) or ""
  lay.titleLabel:clear()
  lay.titleLabel:printc("#fff", "%s", tostring(title))
  local old = lay.payload
  if old then
    if old.removeLayer then old:removeLayer(lay) end
    lay:remove(old)
  end
  lay.payload = payload
  lay:add(payload)
  if payload.configureLayer then payload:configureLayer(lay) end
  lay:invalidateAll()
  return payload, lay
end

-- A panel view of a menu entry {name, class, options}, with the given place (entry options win); nil and the
-- reason when it cannot be made.
function I:makePanel(entry, place)
  local o = {}
  for k, v in pairs(place) do o[k] = v end
  for k, v in pairs(entry.options or {}) do o[k] = v end
  o.controller = self.controller
  local ok, cls = pcall(require, entry.class)
  if not ok or type(cls) ~= "table" or not cls.new then return nil, "no panel " .. tostring(entry.class) end
  local made, view = pcall(cls.new, o)
  if not made then return nil, tostring(view) end
  view.panelClass = entry.class
  return view
end

Debugger2.PANE_PLACE = { top = 20, left = 2, right = 5, bottom = 2 }
Debugger2.INNER_PLACE = { top = 20, left = 5, right = 8, bottom = 20 }

function I:fillPane(lay, entry)
  if not lay then return nil end
  local v, err = self:makePanel(entry, Debugger2.PANE_PLACE)
  if not v then return self:report({ err }) end
  return self:addPayload(lay, v)
end

function I:openInner(entry)
  local v, err = self:makePanel(entry, Debugger2.INNER_PLACE)
  if not v then return self:report({ err }) end
  local w = self:createiWindow(v)
  self:add(w)
  self:moveToFront(self.menun)
  self:moveToFront(self.panelsMenu)
  return w
end

-- Splits the pane's panel side by side ("horizontal") or one above the other; the pane's view stays in the
-- first half and the second half gets a fresh pane.
function I:splitPane(lay, mode)
  local panel = lay.parent
  if not panel or panel.splitted then return false end
  local fits = mode == "horizontal" and panel:canSplitH() or mode == "vertical" and panel:canSplitV()
  if not fits then return false end
  panel.mode = mode
  if not panel:split() then return false end
  panel.one.bkColor, panel.two.bkColor = panel.bkColor, panel.bkColor
  self:configurePanel(panel.two)
  return true
end

local function dropPayloads(panel)
  if panel.splitted then
    dropPayloads(panel.one)
    dropPayloads(panel.two)
    return
  end
  local lay = paneOf(panel)
  local p = lay and lay.payload
  if p and p.removeLayer then p:removeLayer(lay) end
end

-- A pane's close icon: the half it is in goes (the root has no parent and stays).
function I:closePane(lay)
  local panel = lay.parent
  local parent = panel and panel.parentPanel
  if not parent then return false end
  dropPayloads(panel)
  parent:removePanel(panel)
  return true
end

-- Collapses every split, keeping the first leaf of the tree with its view.
function I:clearPanels()
  local function clear(p)
    if not p.splitted then return end
    clear(p.one)
    clear(p.two)
    dropPayloads(p.two)
    p:removePanel(p.two)
  end
  clear(self.panel)
  self:invalidateAll()
end

-- Inner and tool windows -------------------------------------------------------------------------------------

local function classOf(v) return v._class or {} end

function I:createiWindow(v, w, h)
  local IWindow = require("brx.view.iwindow")
  local Stack = require("brx.view.stack")
  local Label = require("brx.view.label")
  local Icon = require("brx.view.icon")
  local cls, me = classOf(v), self
  local bk = Debugger2.WINDOW_COLOR
  local white = Color.new(1, 1, 1, 1)
  local win = IWindow.new { x = 150, y = 150, w = w or cls.defw or 320, h = h or cls.defh or 500, bkcolor = bk,
    resizeColor = bk:interpolate(white, 4 / 15), resizeOverColor = bk:interpolate(white, 8 / 15),
    minw = cls.minw or 0, minh = cls.minh or 0, maxw = cls.maxw or math.huge, maxh = cls.maxh or math.huge,
    resizable = cls.resizable ~= false }
  local left = Stack.new { top = 5, left = 5, h = 16, orientation = "horizontal", autoSize = true }
  local title = Label.new { w = 240, h = 16, size = 12, textColor = "#ccc",
    text = tostring(v.titleName or cls.titleName or "") }
  left:add(title)
  local right = Stack.new { top = 5, right = 8, h = 16, orientation = "horizontal", autoSize = true }
  local detach = Icon.new { icon = "application", w = 16, h = 16, size = 14, normal = "#ccc", over = "#090" }
  local close = Icon.new { icon = "close-thick", w = 16, h = 16, size = 14, normal = "#ccc", over = "#900" }
  right:add(detach, close)
  win.rightStack, win.titleLabel, win.payload = right, title, v
  function detach.click() me:detach(win) end
  function close.click() me:closeInner(win) end
  win:add(left, right, v)
  if v.configureLayer then v:configureLayer(win) end
  return win
end

function I:closeInner(win)
  local v = win.payload
  if v and v.removeLayer then v:removeLayer(win) end
  if win.parent then win.parent:remove(win) end
end

-- The inner window becomes a tool window at its place on the screen, of its size.
function I:detach(win)
  local v = win.payload
  local sx, sy = win:screenCoords(0, 0)
  local host = self:getWindow()
  local s = host and host:scale() or 1
  local _, _, hx, hy = 0, 0, 0, 0
  if host and host.getPosition then _, _, hx, hy = host:getPosition() end
  local w, h = win.w, win.h
  self:closeInner(win)
  win:remove(v)
  return self:createWindow(v, hx + sx * s, hy + sy * s, w, h)
end

-- A host window holding the view, with icons to dock it back and to hide it.
function I:createWindow(v, x, y, w, h)
  local Window = require("brx.window")
  local cls, me = classOf(v), self
  local tool = { view = v }
  w = w or cls.minw or 320
  h = h or cls.minh or 500
  function tool.init(t, win)
    local Background = require("brx.view.background")
    local Stack = require("brx.view.stack")
    local Icon = require("brx.view.icon")
    t.window = win
    t.background = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = Debugger2.WINDOW_COLOR,
      color2 = Debugger2.WINDOW_COLOR }
    t.rightStack = Stack.new { top = 5, right = 8, h = 16, orientation = "horizontal", autoSize = true }
    t.dock = Icon.new { icon = "application-import", w = 16, h = 16, size = 14, normal = "#ccc", over = "#090" }
    t.close = Icon.new { icon = "close-thick", w = 16, h = 16, size = 14, normal = "#ccc", over = "#900" }
    t.rightStack:add(t.dock, t.close)
    function t.dock.click() me:dock(t) end
    function t.close.click()
      win:hide()
      me.toolWindows[t] = nil
      local ctl = me.controller
      if ctl and ctl.dettachWindow then ctl:dettachWindow(t) end
    end
    v.parent = nil
    t.background:add(v, t.rightStack)
    if v.configureLayer then v:configureLayer(t) end
    win:add(t.background)
  end
  function tool.update() return true end
  -- shown and hidden with the controller's other debugger windows (a call from the window itself is its own)
  function tool.show(t, from)
    if from ~= t.window and t.window then t.window:show() end
  end
  function tool.hide(t, from)
    if from ~= t.window and t.window then t.window:hide(from) end
  end
  -- closed from the window manager: no longer one of the controller's windows
  function tool.close(t)
    me.toolWindows[t] = nil
    local ctl = me.controller
    if ctl and ctl.dettachWindow then ctl:dettachWindow(t) end
  end
  local win = Window.new(tool, tostring(v.titleName or cls.titleName or ""), w, h, x or "random", y, 1, true)
  local minw, minh, maxw, maxh = cls.minw or 0, cls.minh or 0, cls.maxw, cls.maxh
  if cls.resizable == false then
    minw, minh = cls.defw or w, cls.defh or h
    maxw, maxh = minw, minh
  end
  win:setMinSize(minw, minh)
  if maxw or maxh then win:setMaxSize(maxw or 100000, maxh or 100000) end
  self.toolWindows = self.toolWindows or {}
  self.toolWindows[tool] = true
  local ctl = self.controller
  if ctl and ctl.attachWindow then ctl:attachWindow(tool) end
  return tool, win
end

-- A tool window's view back in an inner window of the tool window's size; the tool window hides.
function I:dock(tool)
  local v, win = tool.view, tool.window
  if v.removeLayer then v:removeLayer(tool) end
  tool.background:remove(v)
  local iw = self:createiWindow(v, win.w, win.h)
  self:add(iw)
  win:hide()
  if self.toolWindows then self.toolWindows[tool] = nil end
  local ctl = self.controller
  if ctl and ctl.dettachWindow then ctl:dettachWindow(tool) end
  return iw
end

-- Saving and loading ---------------------------------------------------------------------------------------

local function round(x)
  local k = 10 ^ Debugger2.POINT_DECIMALS
  return math.floor(x * k + 0.5) / k
end

local function saveNode(panel)
  if panel.splitted then
    local len = panel.mode == "horizontal" and panel.w or panel.h
    local point = (len and len > 0) and round(panel.point / len) or 0.5
    return { splitted = true, mode = panel.mode, point = math.max(0, math.min(1, point)), one = saveNode(panel.one),
      two = saveNode(panel.two) }
  end
  local lay = paneOf(panel)
  local p = lay and lay.payload
  if not p then return { splitted = false } end
  local t = { class = p.panelClass or p._className }
  if p.save then t.data = p:save() end
  return t
end

function I:save() return saveNode(self.panel) end

-- Tells what a layout left out: printed, and shown as the window's message.
function I:report(messages)
  if #messages == 0 then return end
  self.loadMessages = messages
  for _, m in ipairs(messages) do print("Debugger layout: " .. m) end
  local ctl = self.controller
  if ctl and ctl.message then
    ctl:message { text = "Debugger layout", subtext = messages[1] .. (#messages > 1 and format(" (+%d)", #messages - 1) or ""),
      icon = "alert-circle", color = "#fb0" }
  end
end

local function loadNode(self, panel, s, w, h, messages)
  if s.splitted then
    local margin = panel.margin or 4
    local len = s.mode == "horizontal" and w or h
    local point = s.point * len
    panel.mode = s.mode
    if not panel:split(point) then return end
    panel.one.bkColor, panel.two.bkColor = panel.bkColor, panel.bkColor
    self:configurePanel(panel.two)
    local half = margin / 2
    if s.mode == "horizontal" then
      loadNode(self, panel.one, s.one, math.max(0, point - half), h, messages)
      loadNode(self, panel.two, s.two, math.max(0, w - point - half), h, messages)
    else
      loadNode(self, panel.one, s.one, w, math.max(0, point - half), messages)
      loadNode(self, panel.two, s.two, w, math.max(0, h - point - half), messages)
    end
    return
  end
  if not s.class then return end
  local lay = paneOf(panel)
  local entry = { class = s.class }
  local v, err = self:makePanel(entry, Debugger2.PANE_PLACE)
  if not v then
    messages[#messages + 1] = err
    return
  end
  self:addPayload(lay, v)
  if s.data and v.load then
    local ok, e = pcall(v.load, v, s.data)
    if not ok then messages[#messages + 1] = format("%s: %s", s.class, tostring(e)) end
  end
end

-- Builds the saved tree into the workspace (over a cleared tree); what cannot be built is reported.
function I:load(s)
  if s == nil then return end
  local tree, messages = Debugger2.sanitize(s, Debugger2.allowedClasses(self.machine))
  self:clearPanels()
  local root = self.panel
  local lay = paneOf(root)
  if lay and lay.payload then
    if lay.payload.removeLayer then lay.payload:removeLayer(lay) end
    lay:remove(lay.payload)
    lay.payload = nil
    lay.titleLabel:clear()
  end
  local ok, err = pcall(loadNode, self, root, tree, root.w, root.h, messages)
  if not ok then messages[#messages + 1] = tostring(err) end
  self:report(messages)
  self:invalidateAll()
end

-- Refresh ----------------------------------------------------------------------------------------------------

function I:refresh(s)
  self.debugState = s
  for _, d in ipairs(Debugger2.STEPS) do self[d[1]].enabled = s end
  self.play.visible = s
  self.stop.visible = not s
  self:invalidateAll()
end

function I:update(dt, ...)
  Layer.instances.update(self, dt, ...)
  local ctl = self.controller
  local s = ctl and ctl.handle ~= nil and ctl:debug() or false
  if s ~= self.debugState then self:refresh(s) end
  return true
end

return Debugger2
