-- The library window's controller, published as `_mainController`: it owns the settings file "options.lson"
-- and the library file "machines.lson" of the data folder (kvo.settings), shows the machines as tiles, and
-- runs the side menu's actions (creating and opening machine files, the gamepad set-up, the firmware vault,
-- the about window). Emulation windows opened from its tiles and the file dialogs of every window reach it
-- through `_mainController` (`options`, `saveOptions`, `window`, `about`).
--
--   local win = require("kvo.controller.main").window()
local class = require("lumo.class")
local settings = require("kvo.settings")

local Main = class.new("kvo.controller.main")
local I = Main.instances

Main.TITLE = "Kestova"
Main.FILTER = { { name = "Kestova (*.kvo)", "kvo" } }
Main.GAMEPAD_KEYS = { "left", "right", "up", "down", "fire1", "fire2", "fire3", "fire4", "pause", "port" }
Main.IDLE = 256

-- The library window: centred, desktop height - 200 high and 4/3 of that wide, made smaller (to 640 x 480 at
-- the least) where the screen's work area, less the window manager's frame, is smaller.
function Main.window(fields)
  local Window = require("brx.window")
  local ctl = Main.make(fields)
  _mainController = ctl
  local _, dh = Window.desktopSize()
  local aw, ah = Window.placingArea()
  local h = math.max(480, dh - 200)
  local w = math.floor(h * 4 / 3)
  if aw > 0 and ah > 0 then w, h = math.max(640, math.min(w, aw)), math.max(480, math.min(h, ah)) end
  return Window.new(ctl, Main.TITLE, w, h, "center")
end

-- A controller object (the window calls its init).
function Main.make(fields)
  local self = Main.create()
  for k, v in pairs(fields or {}) do self[k] = v end
  self.options = self.options or {}
  self.machines = self.machines or {}
  self.imachines = {}
  self.gpState = Main.IDLE
  self.menuOpen = false
  return self
end

-- Files -----------------------------------------------------------------------------------------------------------

-- The data folder (kvo.settings `folder`, or the one the controller was made with), made when missing. Without
-- one (no HOME, or a folder that cannot be made) the library runs on the defaults and saves nothing:
-- `folderError` says why. The library holds its folder while the program runs (kvo.settings `hold`); when another
-- program holds it, this one reads it and saves nothing there: `elsewhere` says so.
local function folder(self)
  local f = self.folder
  if f == nil then
    local err
    f, err = settings.folder()
    self.folder = f or false
    if not f then self.folderError = tostring(err) end
  end
  if not f then return nil end
  if self.elsewhere == nil then
    local held, why = settings.hold(f)
    self.elsewhere = not held and why or false
  end
  self.optionsPath, self.machinesPath = f.options, f.machines
  return f
end

function I:loadOptions()
  folder(self)
  local t = self.optionsPath and settings.read(self.optionsPath) or {}
  local IM = require("kvo.inputManager")
  if type(t.gamepads) == "table" then
    IM.configs = t.gamepads
    for _, dev in pairs(IM.devices) do dev.conf = IM.configs[dev.guid] end
  end
  if type(t.iconScale) ~= "number" then t.iconScale = 1 end
  self.options = t
  return t
end

function I:saveOptions()
  folder(self)
  if not self.optionsPath then return nil, "no settings folder" end
  self.options.gamepads = require("kvo.inputManager").configs
  return settings.write(self.optionsPath, self.options)
end

function I:saveMachines()
  folder(self)
  if not self.machinesPath then return nil, "no settings folder" end
  return settings.write(self.machinesPath, self.machines)
end

-- The machine of a file, or nil and why not (printed already), and for a machine file naming a class this build
-- does not have, the file's table (kvo.machine `load`).
local function loadFile(path)
  local ok, m, why, file = pcall(require("kvo.machine").load, path)
  if ok and m then return m end
  if not ok then print(tostring(m)) end
  return nil, tostring(ok and why or m), ok and file or nil
end

-- What stands in a tile for a machine file that does not open (missing, unreadable, damaged, or naming a class
-- this build does not have): its path, its title (else the file's name), the picture of its machine class when
-- that is at hand, the reason it does not open (`unavailable`, without the path the tile stands for) and the
-- loader's whole message (`why`). Its tile opens nothing and says why; Rename and Close work as on any tile.
function Main.unavailable(path, file, why)
  file = type(file) == "table" and file or {}
  path = tostring(path)
  local title = type(file.title) == "string" and file.title or path:match("([^/]*)$")
  why = require("kvo.errors").text(why)
  local reason = why
  if reason:sub(1, #path + 2) == path .. ": " then reason = reason:sub(#path + 3) end
  local m = { path = path, title = title, unavailable = reason, why = why }
  local cls = require("kvo.classes").get("machine", file.class)
  if cls then
    local i = cls.instances
    m.image, m.flag, m.label, m.name = i.image, i.flag, i.label, i.name
  end
  return m
end

-- The machine of a library entry's file as it is now, or what stands in its tile when it does not open.
function Main.entry(path)
  local m, why, file = loadFile(path)
  if m then return m end
  return Main.unavailable(path, file, why)
end

local function addTile(self, m)
  if self.mainLayer then self.mainLayer:addMachineIcon(m) end
end

-- Reads the library and makes the tiles, one per path (a path listed again gets none). An entry whose file does
-- not open (missing, unreadable, damaged, or naming a class this build does not have) keeps its tile, saying why;
-- it opens once its file is back. The library file is left as it is: only the user's Close takes an entry out.
function I:loadMachines()
  folder(self)
  local list = self.machinesPath and settings.read(self.machinesPath) or {}
  local machines = {}
  self.machines = machines
  self.imachines = {}
  -- (a folder found missing, a stick not plugged in, is asked for once: the files listed in it say what the
  -- first one said)
  local File = require("lumo.io.file")
  local gone = {}
  for _, p in ipairs(list) do
    if type(p) == "string" and not self.imachines[p] then
      local dir = p:match("^(.*/)[^/]+$")
      local m
      if dir and gone[dir] then
        m = Main.unavailable(p, nil, p .. ": " .. gone[dir])
      else
        m = Main.entry(p)
        if dir and m.unavailable and not File.exist(dir) then gone[dir] = m.unavailable end
      end
      machines[#machines + 1] = p
      self.imachines[p] = m
      addTile(self, m)
    end
  end
  require("brx.timer").trace("library machines loaded")
end

-- A tile's machine read again from its file as it is now (a tile click opens the machine of the file, not the one
-- read at start): the new machine, or what stands in the tile when the file does not open. The library keeps it
-- for the path. A machine of a path no longer in the library is given back as it is.
function I:reread(machine)
  local p = machine.path
  if not p or self.imachines[p] ~= machine then return machine end
  local m = Main.entry(p)
  self.imachines[p] = m
  return m
end

-- Adds an existing machine file: false when it is already in the library or does not load (saying why in the
-- window).
function I:loadMachine(path)
  if self.imachines[path] then return false end
  local m, why = loadFile(path)
  if not m then
    self:message("Error loading machine", { subtext = why, printed = true })
    return false
  end
  self.machines[#self.machines + 1] = path
  addTile(self, m)
  self.imachines[path] = m
  self:saveMachines()
  return true
end

-- Stores a tile's new name: through the machine's own save while its window has run it, else only the title
-- in its file (a machine not opened in this run keeps its stored state as it is).
function Main.retitle(machine, title)
  machine.title = title
  if machine.controller then return machine:save() end
  local File = require("lumo.io.file")
  local Machine = require("kvo.machine")
  local d = File.load(machine.path, Machine.MAX_FILE)
  local ok, t = false, nil
  if d then ok, t = pcall(Machine.decode, tostring(d), machine.path, "machine") end
  if not ok or type(t) ~= "table" then return nil, "Cannot read " .. tostring(machine.path) end
  t.title = title
  return settings.write(machine.path, t)
end

-- A machine's window destroyed from outside (see kvo.controller.emulation's `forsake`): the library forgets the
-- window and reads the machine again from its file, so that its tile opens a new window on the machine as it was
-- left. When the file does not load, the tile keeps the machine it had.
function I:windowGone(machine)
  local p, fresh = machine.path, nil
  if p and self.imachines[p] == machine then
    local why
    fresh, why = loadFile(p)
    if fresh then self.imachines[p] = fresh else print(why) end
  end
  if self.mainLayer then self.mainLayer:forget(machine, fresh) end
end

function I:removeMachine(machine)
  local p = machine.path
  self.imachines[p] = nil
  if machine.releaseMedia then machine:releaseMedia() end
  for i = #self.machines, 1, -1 do
    if self.machines[i] == p then table.remove(self.machines, i) end
  end
  self:saveMachines()
end

-- Window hooks ----------------------------------------------------------------------------------------------------

local function setIcons(win)
  local Image = require("brx.render.image")
  local a, b, c = Image.named("kvo_image_logox32"), Image.named("kvo_image_logox48"), Image.named("kvo_image_logox128")
  if a and b and c and win.setIcon then win:setIcon(a, b, c) end
end

function I:dropFiles() end

function I:close()
  self.window:hide()
  return false
end

-- Side menu -------------------------------------------------------------------------------------------------------

function I:onMainMenu()
  if self.menuOpen then
    if self.stack:unstack() then
      self.mainMenu:stop()
      self.menuOpen = false
    end
  else
    if self.stack:stack(self.mainMenu) then
      self.mainMenu:play()
      self.menuOpen = true
    end
  end
  if self.window then self.window:invalidate() end
end

-- Shows a message in the window: `text`, and in `o` a second line `subtext` and the message box's other fields
-- (kvo.layers.mainLayer `showMessage`). Printed on standard output too, unless the caller printed it (`printed`).
function I:message(text, o)
  o = o or {}
  local errors = require("kvo.errors")
  text = errors.text(text)
  if not o.printed then
    print(text)
    if o.subtext then print(errors.text(o.subtext)) end
  end
  local l = self.mainLayer
  if l and l.showMessage then l:showMessage(text, o) end
end

function I:createMachine()
  self:onMainMenu()
  self.newMachineSheet:show()
end

-- The new-machine sheet's leaf: asks for the file and makes the machine there.
function I:selector(leaf)
  self.newMachineSheet:hide()
  self.window:savePanel(Main.FILTER, function(path) self:createAt(leaf, path) end)
end

-- Makes a machine of the leaf's class in the file `path` (".kvo" added when missing). Nil and the reason when the
-- path is already in the library or the machine cannot be made; the machine otherwise.
function I:createAt(leaf, path)
  path = tostring(path)
  if path:lower():sub(-4) ~= ".kvo" then path = path .. ".kvo" end
  if self.imachines[path] then
    self:message("Machine allready opened")
    return nil, "Machine allready opened"
  end
  local devices
  if leaf.devices then
    devices = {}
    for i, d in ipairs(leaf.devices) do devices[i] = d end
  end
  local ok, m, err = pcall(require("kvo.architectures").newMachine, leaf, { path = path, devices = devices })
  if not ok or not m then
    local why = tostring(ok and err or m)
    self:message(why)
    return nil, why
  end
  -- The new file: the class and the leaf's device records (the machine makes its devices when it is opened).
  local saved, serr = settings.write(path, { class = m._className, status = 0, devices = devices })
  if not saved then
    self:message(tostring(serr))
    return nil, serr
  end
  addTile(self, m)
  self.machines[#self.machines + 1] = path
  self.imachines[path] = m
  self:saveMachines()
  return m
end

function I:openMachine()
  self:onMainMenu()
  self.window:openPanel(Main.FILTER, function(path) self:loadMachine(tostring(path)) end)
end

function I:romvault()
  self:onMainMenu()
  self.romvaultSheet:show()
end

function I:about()
  if self.menuOpen then self:onMainMenu() end
  local About = require("kvo.classes").found("kvo.window.about") and require("kvo.window.about")
  if not About then return end
  if not self.aboutWin then self.aboutWin = About.win() end
  self.aboutWin:open()
  return self.aboutWin
end

function I:sure(callback)
  self.sureSheet.onOk = function() callback() end
  self.sureSheet:show()
end

-- Gamepad set-up --------------------------------------------------------------------------------------------------

local function stepsOf(self)
  local steps = {}
  steps[1] = {
    init = function()
      self.gpLabel:setText("Press a button in the device")
      self.gpNext.enabled, self.gpDefaults.enabled = false, false
    end,
    next = function(_, _, device)
      self.conDev = { dev = device }
      self.gpDefaults.enabled = true
      return true
    end,
  }
  for i, key in ipairs(Main.GAMEPAD_KEYS) do
    steps[i + 1] = {
      init = function()
        self.gpNext.enabled, self.gpDefaults.enabled = true, true
        self.gpLabel:setText(string.format("Press button or axis for %s.", key:upper()))
      end,
      next = function(id, value, device)
        if device ~= self.conDev.dev then return false end
        local byId = self.conDev[id] or {}
        self.conDev[id] = byId
        byId[value] = byId[value] or {}
        table.insert(byId[value], key)
        byId[0] = byId[0] or {}
        table.insert(byId[0], key)
        return true
      end,
    }
  end
  steps[#Main.GAMEPAD_KEYS + 2] = {
    init = function()
      require("kvo.inputManager").addConfig(self.conDev)
      self:saveOptions()
      self.gpCancel.click()
    end,
  }
  return steps
end

local function enterStep(self, n)
  self.gpState = n
  local step = self.gpSteps[n]
  if step and step.init then step.init() end
  if self.window then self.window:invalidate() end
end

function I:configureGamepad()
  if self.menuOpen then self:onMainMenu() end
  self.gamepadSheet:show()
  enterStep(self, 1)
end

function I:gameDeviceMsg(id, value, device)
  if value == 0 or self.gpState == Main.IDLE then return end
  local step = self.gpSteps[self.gpState]
  if step and step.next and step.next(id, value, device) then enterStep(self, self.gpState + 1) end
end

-- Wires the gamepad sheet's buttons (gpCancel, gpNext, gpDefaults) to the set-up and makes its steps.
function Main.gamepadButtons(self)
  function self.gpCancel.click()
    self.gpState = Main.IDLE
    self.conDev = nil
    self.gamepadSheet:hide()
  end
  function self.gpNext.click() enterStep(self, self.gpState + 1) end
  function self.gpDefaults.click()
    local IM = require("kvo.inputManager")
    local dev = self.conDev and IM.devices[self.conDev.dev]
    if dev and dev.conf then IM.reset(dev.conf) end
    self:saveOptions()
    self.gpCancel.click()
  end
  self.gpSteps = stepsOf(self)
end

-- Building the screen ---------------------------------------------------------------------------------------------

-- The modules the screen is built of (buildScreen), with what they load themselves.
Main.SCREEN_MODULES = { "brx.view.layer.stack", "kvo.layers.mainMenu", "kvo.layers.backgroundLayer",
  "kvo.layers.mainLayer", "kvo.layers.animLayer", "kvo.sheets.selector", "kvo.sheets.gamepad", "kvo.sheets.romvault",
  "kvo.sheets.sure" }

-- While the window is being made (the first window waits for the GL driver meanwhile): the screen's modules
-- loaded, which its build would load with the window waiting.
function I:prepare(win)
  for _, name in ipairs(Main.SCREEN_MODULES) do require(name) end
end

local function buildScreen(self, win)
  local LayerStack = require("brx.view.layer.stack")
  local MainMenu = require("kvo.layers.mainMenu")
  local BackgroundLayer = require("kvo.layers.backgroundLayer")
  local MainLayer = require("kvo.layers.mainLayer")
  local AnimLayer = require("kvo.layers.animLayer")
  local Selector = require("kvo.sheets.selector")
  local Gamepad = require("kvo.sheets.gamepad")
  local RomVault = require("kvo.sheets.romvault")
  local Sure = require("kvo.sheets.sure")
  self.mainMenu = MainMenu.new { controller = self }
  self.backgroundLayer = BackgroundLayer.new {}
  self.romvaultSheet = RomVault.new { controller = self, vault = rawget(_G, "ROMVAULT"), margin = 40 }
  self.sureSheet = Sure.new { margin = 40 }
  self.stack = LayerStack.new { direction = "left" }
  self.stack:add(self.backgroundLayer)
  self.newMachineSheet = Selector.new { controller = self, data = require("kvo.architectures").data, margin = 40 }
  self.gamepadSheet = Gamepad.new { margin = 40, h = 120 }
  self.gpLabel, self.gpCancel = self.gamepadSheet.label, self.gamepadSheet.cancel
  self.gpDefaults, self.gpNext = self.gamepadSheet.reset, self.gamepadSheet.next
  Main.gamepadButtons(self)
  self.mainLayer = MainLayer.new { controller = self, clock = self.clock }
  self.mainLayer:add(self.newMachineSheet, self.gamepadSheet, self.romvaultSheet, self.sureSheet)
  self.backgroundLayer:add(self.mainLayer)
  win:add(self.stack)
  self.animLayer = AnimLayer.new { credits = require("kvo.site").get().credits, clock = self.clock }
  if not self.noIntro then win:add(self.animLayer) end
end

-- The window calls init with itself: the whole screen is built here.
function I:init(win)
  self.window = win
  if rawget(_G, "initAtlas") then initAtlas() end
  if rawget(_G, "initFonts") then initFonts() end
  setIcons(win)
  self:loadOptions()
  local settingsError = self.folderError
  require("kvo.inputManager").setup()
  win:registerDropFiles()
  win:pushDropTarget(self)
  win:setMinSize(640, 480)   -- (the size every sheet is fitted down to, as the emulation windows')
  buildScreen(self, win)
  self.menuOpen = false
  -- The tiles are made once the first frame is up (the opening hides the grid for its first 4 s).
  self.machinesPending = true
  self.gpState = Main.IDLE
  self.mainLayer.grid:scale(self.options.iconScale or 1)
  -- (said once, printed and kept in the window until the user puts it away)
  local notice = settingsError and Main.settingsMessage(settingsError) or self.elsewhere
  if notice then
    print(notice)
    if self.mainLayer.showNotice then self.mainLayer:showNotice(notice) end
  end
  self:checkVersion()
end

-- What a window says once when there is no settings folder to save into.
function Main.settingsMessage(why) return "Settings cannot be saved: " .. tostring(why) end

function I:draw() self.drawn = true end

function I:update(dt)
  if self.mainLayer and self.mainLayer.tickMessage then
    self.mainLayer:tickMessage(require("kvo.view.emulation.message").frameStep(dt))
  end
  if self.machinesPending and self.drawn then
    self.machinesPending = false
    self:loadMachines()
  end
  return true
end

-- Update check ----------------------------------------------------------------------------------------------------

local function whole(v) return type(v) == "number" and v >= 0 and v == math.floor(v) and v < 2 ^ 31 end

-- The published version when it is a table of whole major, minor and revision newer than `current`.
function Main.newer(published, current)
  if type(published) ~= "table" then return nil end
  local a = { published.major, published.minor, published.revision }
  for i = 1, 3 do if not whole(a[i]) then return nil end end
  local b = { current.major or 0, current.minor or 0, current.revision or 0 }
  for i = 1, 3 do
    if a[i] ~= b[i] then return a[i] > b[i] and published or nil end
  end
  return nil
end

-- The version answer's handling: the notice for a newer version, nothing for any failure.
function I:versionAnswer(res)
  if type(res) ~= "table" or tonumber(res.code) ~= 200 or type(res.body) ~= "function" then return end
  local ok, body = pcall(res.body, res)
  if not ok or type(body) ~= "string" or body == "" then return end
  local ok, t = pcall(require("lumo.data.lson").decode, body)
  if not ok then return end
  local v = Main.newer(t, rawget(_G, "__version") or {})
  if v then
    self.mainLayer:showUpdate(v, require("kvo.site").get().host)
    if self.window then self.window:invalidate() end
  elseif type(t) == "table" then
    print("Version checked OK")
  end
end

function I:checkVersion()
  if self.noUpdateCheck then return end
  local host = require("kvo.site").get().host
  local ok, err = pcall(require("lumo.net.http").requestAsync, "https://" .. host .. "/api/version.lson", {},
    function(res) self:versionAnswer(res) end)
  if not ok then print(tostring(err)) end
end

return Main
