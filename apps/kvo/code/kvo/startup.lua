-- What the main module does on the application thread: the globals, the command-line options, the banner and
-- the branches (help, machine list, standalone boot, start window). `kvo.main` runs `run (arg)`; tests call the
-- pieces with their own console, window maker and exit.
--
--   local startup = require("kvo.startup")
--   startup.run({ "-b", "zx48k" })
local bit = require("bit")
local console = require("lumo.io.console")
local params = require("tools.misc.params")
local classes = require("kvo.classes")

local format = string.format
local M = {}

-- Ends the application with a status: the boot loop of the main thread stops this thread and exits with it.
function M.exit(status)
  local Queue = require("brx.thread.queue")
  Queue.new(__out):push("quit", tostring(status or 0))
end

-- The version record: the resource kvo_version with the build date of the resource kvo_build_date.
function M.version()
  local resources = require("brx.resources")
  local lson = require("lumo.data.lson")
  local d = resources.dataNamed("kvo_version")
  local v = d and lson.decode(tostring(d)) or {}
  local date = resources.dataNamed("kvo_build_date")
  v.date = v.date or (date and (tostring(date):gsub("%s+$", ""))) or ""
  v.tag = v.tag or ""
  return v
end

-- The file loader: a host file, or a member of a ZIP archive written archive "@:zip:@" member, members of
-- archives inside archives included (the reader stops at a bounded depth). A file larger than its kind of
-- medium may be is refused by its size before it is read (kvo.io.limits). Nothing for nil; nil and the reason
-- for a file or member that cannot be read.
function M.load(fn)
  if fn == nil then return end
  local d, err = require("kvo.io").load(fn)
  if d == nil and err == "Archive nested too deeply" then print(err) end
  return d, err
end

function M.globals()
  -- Without the software database the program still starts; cartridges are then not recognised.
  local ok, db = pcall(require("kvo.db").new)
  if ok then Romdb = db else print(tostring(db)) end
  ROMVAULT = require("kvo.romvault").new()
  __version = M.version()
  ls, rs, bnot, bxor, bor, band = bit.lshift, bit.rshift, bit.bnot, bit.bxor, bit.bor, bit.band
  inverseTable = require("kvo.architectures").inverseTable
  load = M.load
  noShader = false
  local glyphs = "ABCDEFGHIJKLMNÑOPQRSTUVWXYZ0123456789"
  initFonts = function()
    if digitalFont then return end
    local Font = require("brx.render.font")
    local resources = require("brx.resources")
    digitalFont = Font.new(resources.dataNamed("kvo_font_01digit"), nil, 1024)
    digitalFont2 = Font.new(resources.dataNamed("kvo_font_d7"), nil, 1024)
    digitalFont:cacheStringLater(glyphs)
    digitalFont2:cacheStringLater(glyphs)
  end
  initAtlas = function()
    if toolbarAtlas then return end
    local TextureAtlas = require("brx.render.textureAtlas")
    local Image = require("brx.render.image")
    toolbarAtlas = TextureAtlas.new(512, 512, "trilinear", "rgba8")
    for _, name in ipairs(M.TOOLBAR_ICONS) do
      toolbarAtlas:add(name, Image.named("kvo_icons_toolbar_" .. name))
    end
  end
end

M.TOOLBAR_ICONS = { "audio", "hammer", "card", "tv", "pause", "power", "reset", "warp", "sd", "tape", "gear", "disk",
  "rom", "dandanator", "romba", "cart", "chip" }

-- The built-in pictures the first frame of the library window shows, and those of every first window (the
-- toolbar atlas and the window icons), or of a standalone machine's (the monitor around the shaded picture): decoded
-- on helper threads from the start (brx.render.image prefetch).
M.LIBRARY_PICTURES = { "kvo_castillow", "kvo_logo", "kvo_menu_add", "kvo_menu_folder", "kvo_menu_gamepads",
  "kvo_menu_about", "kvo_adso", "kvo_barbarian", "kvo_titleLogo", "kvo_castillo" }

function M.firstPictures(library)
  local names = {}
  for _, name in ipairs(M.TOOLBAR_ICONS) do names[#names + 1] = "kvo_icons_toolbar_" .. name end
  for _, size in ipairs({ 32, 48, 128 }) do names[#names + 1] = "kvo_image_logox" .. size end
  if library then
    for _, name in ipairs(M.LIBRARY_PICTURES) do names[#names + 1] = name end
  elseif not noShader then
    names[#names + 1] = "kvo_devices_monitor_screen"
  end
  return names
end

function M.banner(out, v)
  out = out or console
  v = v or __version or M.version()
  local name = "Kestova"
  for i = 1, #name do
    local c = require("lumo.color").fromHSV((i - 1) / #name, 1, 1)
    out:ink(c, name:sub(i, i))
  end
  out:silver(format(" v%d.%d.%d ", v.major or 0, v.minor or 0, v.revision or 0)):cyan(format("%s", v.tag or ""))
  out:print("\n")
  local os = jit.os == "OSX" and "MacOs" or jit.os
  out:paleGreen(format("%s %s ", os, jit.arch)):plum(format("Build: %d ", v.build or 0)):white("-")
    :pink(format(" (%s UTC)", v.date or "")):print("\n")
  out:orange("Z80 machines emulated on one desktop."):print("\n")
  out:gray(require("lumo.version").description):reset("\n\n")
end

-- "-list": every present leaf with its identifier right-aligned in 16 characters and its description.
function M.list(out)
  out = out or console
  local arch = require("kvo.architectures")
  out:print("Available machines:\n\n")
  for _, e in ipairs(arch.leaves()) do
    local cls = classes.get("machine", e.class)
    if cls then
      local command, description = arch.describe(cls)
      out:print(format("  %16s: %s\n", tostring(command), tostring(description)))
    end
  end
  out:reset("")
end

function M.help(out, p)
  out = out or console
  for _, spec in ipairs(p.paramsA) do
    out:yellow(format(" -%s ", spec.name)):silver(format("(-%s):", spec.abr)):print("\n")
    for _, line in ipairs(spec.help) do out:white(format("    %s", line)):print("\n") end
  end
  out:reset("")
end

-- Boots the machine of identifier id standalone: its window comes from makeWindow (machine, callback).
-- Returns the machine, or nil after printing the unknown-machine message and the list (or that there is no
-- emulation window).
function M.boot(id, makeWindow, out)
  local arch = require("kvo.architectures")
  local _, entry = arch.find(id)
  if not entry then
    (out or console):print(format("Machine %s unknown.\n\n", tostring(id)))
    M.list(out)
    return nil
  end
  if not makeWindow then
    if not classes.found("kvo.controller.emulation") then
      (out or console):print("This build has no emulation window.\n")
      return nil
    end
    makeWindow = function(machine, callback) return require("kvo.controller.emulation").window(machine, callback) end
  end
  local m = assert(arch.newMachine(entry, { mode = "boot" }))
  require("brx.timer").trace("machine made")
  local window = makeWindow(m, function(ctrl)
    ctrl.noreset = true
    m:bootFast()
  end)
  return m, window
end

-- What the program opens without options: the library window (nil when this build has none).
function M.startWindow()
  if classes.found("kvo.controller.main") then return require("kvo.controller.main").window() end
end

-- The options in declaration order; `what` receives the branch chosen.
function M.options(what)
  local p = params.new()
  p:add("help", "h", 0, function() what.help = true end, { "Shows information about the available options." })
  p:add("nocolor", "nc", 0, function() console.setDriver(require("lumo.io.console.drivers.none")) end,
    { "Disable colors in the terminal." })
  p:add("list", "li", 0, function() what.list = true end, { "List the available machines and their machine id's." })
  p:add("boot", "b", 1, function(v) what.boot = v[1] end, { "Boot the emulator in standalone mode.",
    "The machine " .. "doesn't save" .. " the state in this mode.",
    "EXAMPLE: " .. "Kestova -b cpc464" .. " ;boots a temporal cpc464" })
  p:add("noshader", "ns", 0, function() noShader = true end,
    { "Disable the shader in the output view of the emulation.", "Useful when running kvo in low end machines" })
  return p
end

-- The command lines answered without a display, on the main state before it opens one ("-help" and "-list"):
-- the banner and the answer are printed and the exit status returned; nil for every other command line.
function M.console(args, out)
  out = out or console
  local what = {}
  local p = M.options(what)
  p:parse(args or {})
  if not (what.help or what.list) then return nil end
  M.banner(out)
  if what.help then M.help(out, p) else M.list(out) end
  return 0
end

-- The main module's work. hooks: exit (status), makeWindow (machine, callback), startWindow () for tests.
function M.run(args, hooks)
  hooks = hooks or {}
  local exit = hooks.exit or M.exit
  local trace = require("brx.timer").trace
  M.globals()
  trace("globals made (software database, firmware vault)")
  require("kvo.settings").removeStaleTemps()
  local what = {}
  local p = M.options(what)
  p:parse(args or {})
  M.banner()
  if what.help then
    M.help(console, p)
    return exit(0)
  elseif what.list then
    M.list()
    return exit(0)
  elseif what.boot then
    require("brx.render.image").prefetch(M.firstPictures(false))
    if not M.boot(what.boot, hooks.makeWindow) then return exit(1) end
  else
    require("brx.render.image").prefetch(M.firstPictures(true))
    local w = (hooks.startWindow or M.startWindow)(hooks.makeWindow)
    if not w then
      M.list()
      return exit(0)
    end
  end
end

return M
