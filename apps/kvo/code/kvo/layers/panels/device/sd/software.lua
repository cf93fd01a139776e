-- The software installer: copies the built-in software collections (ZIP archives) chosen with its switches onto
-- the card in a slot, as a task of the application thread's event loop with a progress bar.
--
--   local s = Software.new { io = machine.io, zxuno = false, w = 420, h = 500, right = -600, bottom = 10 }
--   s:open(0)       -- slot 0: drive "sd"; "Install..." copies, then the pop-up closes
local Popup = require("kvo.view.popup")
local Layer = require("brx.view.layer")
local Label = require("brx.view.label")
local Switch = require("brx.view.switch")
local Progress = require("brx.view.progress")
local Animation = require("brx.animation")
local Loop = require("lumo.loop")
local Zip = require("lumo.io.zip")
local theme = require("kvo.theme")

local format, sort = string.format, table.sort

local Software = Popup:derive("kvo.layers.panels.device.sd.software")
local I = Software.instances

Software._defaultOptions = { w = 420, h = 500, visible = false, backgroundColor = "#d222", transitionDuration = 0.5 }

Software.SLICE = 0.005

-- The collection (a built-in resource holding a ZIP archive) behind each switch. A build carries only the
-- collections whose software may be given away; a switch without its collection is not offered.
Software.COLLECTIONS = {
  esxdos = "kvo_software_esxdos089", esxdosZxuno = "kvo_software_zxuno_sys", games = "kvo_software_games",
  utils = "kvo_software_zxuno",
}

function Software.carried(name) return require("brx.resources").dataNamed(name) ~= nil end

-- The switches offered, in order: {key, title, text} of each whose collection the build carries.
function Software.choices(forZxuno)
  local C = Software.COLLECTIONS
  local all = {
    { "esxdos", forZxuno and C.esxdosZxuno or C.esxdos, "ESXDOS", "Install the EsxDOS System files.\n  " },
    { "games", C.games, "Games", "Install some homebrew games in the games folder.\n  " },
  }
  if forZxuno then
    all[#all + 1] = { "utils", C.utils, "ZXUNO Utils", "  Install some utils dot commads for the ZXUno.\n    " }
  end
  local out = {}
  for _, c in ipairs(all) do
    if Software.carried(c[2]) then out[#out + 1] = c end
  end
  return out
end

-- The collections a choice installs, in order (only those the build carries).
function Software.sources(esxdos, games, utils, forZxuno)
  local C, out = Software.COLLECTIONS, {}
  local function add(on, name)
    if on and Software.carried(name) then out[#out + 1] = name end
  end
  add(esxdos, forZxuno and C.esxdosZxuno or C.esxdos)
  add(games, C.games)
  add(utils, C.utils)
  return out
end

-- True when the installer has something to offer.
function I:offers() return #Software.choices(self.forZxuno) > 0 end

-- A member name that may be written below the card's root: no ".." part, not absolute, no NUL or backslash.
function Software.safeMember(name)
  if name == "" or name:sub(1, 1) == "/" or name:find("[%z\\]") then return false end
  for part in name:gmatch("[^/]+") do
    if part == ".." then return false end
  end
  return true
end

function I:collectionInit()
  if Popup.instances.collectionInit then Popup.instances.collectionInit(self) end
  local sw = self
  local forZxuno = self.zxuno
  self.forZxuno = forZxuno and true or false
  self.title = Label.new { left = 10, right = 10, top = 8, text = "Install Software", size = 30, textColor = "#ccc" }
  self.switchLayer = Layer.new { left = 0, right = 0, top = 0, bottom = 0 }
  self.progressLayer = Layer.new { left = 0, right = 0, top = 0, bottom = 0, visible = false }
  local function switch(title, top, text)
    local s = Switch.new { left = 10, top = top, w = 360, h = 40, size = 28, textColor = "#ccc", onText = title,
      offText = title, state = true }
    local d = Label.new { left = 20, right = 10, top = top + 38, size = 14, textColor = "pink", text = text }
    self.switchLayer:add(s, d)
    return s
  end
  self.esxdos, self.games, self.zxuno = nil, nil, nil
  for i, c in ipairs(Software.choices(forZxuno)) do
    self[c[1] == "utils" and "zxuno" or c[1]] = switch(c[3], 50 + 70 * (i - 1), c[4])
  end
  self.install = theme.button("ok", { title = "Install...", right = 10, bottom = 10 })
  self.install.click = function() sw:transitionInstall() end
  self.cancel = theme.button("cancel", { title = "Cancel", right = 110, bottom = 10 })
  self.cancel.click = function() sw:close() end
  self.switchLayer:add(self.install, self.cancel)
  self.progress = Progress.new { left = 10, right = 10, bottom = 45, h = 20, value = 0 }
  self.status = Label.new { left = 10, right = 10, bottom = 70, size = 14, textColor = "#ccc", text = "" }
  self.progressLayer:add(self.progress, self.status)
  self:add(self.title, self.switchLayer, self.progressLayer)
end

function I:open(drive, callback)
  self.drive = drive
  self.h = 500
  self.switchLayer.visible, self.switchLayer.alpha = true, 1
  self.progressLayer.visible = false
  for _, k in ipairs({ "esxdos", "games", "zxuno" }) do
    if self[k] then self[k]:setState(true) end
  end
  self.progress:setValue(0)
  self.messages = {}
  return Popup.instances.open(self, callback)
end

local function host(self)
  local p = self.parent
  if p and p.addAnimation then return p end
  return self
end

-- The switches give way to the progress bar over the transition, then the copy starts.
function I:transitionInstall(callback)
  self.progressLayer.visible, self.progressLayer.alpha = true, 0
  local sw = self
  local a = { t = 0, d = self.transitionDuration, h0 = self.h }
  function a:animate(dt)
    self.t = self.t + dt
    local k = self.d > 0 and math.min(self.t / self.d, 1) or 1
    sw.h = Animation.interpolate(0, 1, self.h0, 200, k)
    sw.switchLayer.alpha = 1 - k
    sw.progressLayer.alpha = k
    sw:invalidateAll()
    if k >= 1 then
      sw.h = 200
      sw.switchLayer.visible = false
      sw:doInstall(sw.drive)
      if callback then callback() end
      return false
    end
    return true
  end
  host(self):addAnimation(self, "install", a)
end

function I:note(msg)
  self.messages = self.messages or {}
  self.messages[#self.messages + 1] = msg
  self.status:setText(msg)
end

-- Every member of the sources, sorted by name (folders come before what they hold).
function Software.members(names)
  local out = {}
  for _, name in ipairs(names) do
    local d = type(name) == "string" and require("brx.resources").dataNamed(name) or name
    local z = d and Zip.new(d)
    if z then
      for _, m in ipairs(z:dir()) do out[#out + 1] = m end
    end
  end
  sort(out, function(a, b) return a.filename < b.filename end)
  return out
end

-- The collections the switches choose (resource names, or archives as lumo.data).
function I:chosenSources()
  local function on(s) return s ~= nil and s.state end
  return Software.sources(on(self.esxdos), on(self.games), on(self.zxuno), self.forZxuno)
end

-- Copies the chosen collections onto the slot's card as a task; the pop-up closes at the end or on an error.
function I:doInstall(drive)
  local names = self:chosenSources()
  if #names == 0 then return self:close() end
  local dest = drive == 1 and "sdb@/" or "sd@/"
  local sw = self
  local function task()
    local last = Loop.thread() and Loop.time() or 0
    local ok, err = pcall(function()
      local members = Software.members(names)
      local n = #members
      for k, m in ipairs(members) do
        sw.progress:setValue(n > 0 and k / n or 1)
        sw.done, sw.total = k, n
        sw:installMember(dest, m)
        if Loop.thread() and Loop.time() - last > Software.SLICE then
          Loop.yield()
          last = Loop.time()
        end
      end
    end)
    if not ok then sw:note(tostring(err)) end
    sw.finished = ok and true or tostring(err)
    sw:close()
  end
  local l = self.loop or Loop.current()
  if l then
    self.task = l:add(task)
  else
    task()
  end
  return self.task
end

-- Writes one member below dest (a folder when its name ends in "/").
function I:installMember(dest, m)
  local io = self.io
  local name = m.filename
  if not Software.safeMember(name) then
    self:note(format('"%s" skipped: not a name below the card\'s root', name))
    return
  end
  local target = dest .. name:gsub("/+$", "")
  if name:sub(-1) == "/" then
    io:makeDirIfNotExist(target)
    return
  end
  local parent = target:match("^(.*)/[^/]*$")
  if parent and parent ~= dest:gsub("/$", "") then io:makeDirIfNotExist(parent) end
  local data, err = m:extract()
  if data == nil and err then error(err, 0) end
  local f, ferr = io:open(target, "w")
  if not f then error(ferr or "No space left", 0) end
  if data then
    local w, werr = f:write(data)
    if w == nil and werr ~= nil then
      f:abort()
      error(werr, 0)
    end
  end
  local closed, cerr = f:close()
  if closed == nil and cerr ~= nil then error(cerr, 0) end
end

return Software
