-- Every model of the machine list whose firmware this build lacks, started from the firmware vault as a user does
-- it: the library window's "Firmware Vault" sheet, an entry chosen in its drop-down, "Fill..." and a file. The
-- files are stand-ins of the entries' sizes made here (zeros: the processor runs through them); a stand-in
-- cannot have a genuine image's digest, so the vault of this test is the program's catalogue without the
-- published digests. The Pentagon's window is open first: it names the entries to fill, refuses nothing by
-- itself, and starts the machine once they are filled; a file of a wrong size is refused by the sheet with the
-- entry's name and size.
local gui = require("guitest")
local check = gui.check

local home = gui.home("vault")
noShader = true
gui.setenv("XDG_DATA_HOME", home .. "/.local/share")

local startup = require("kvo.startup")
startup.globals()
local Vault = require("kvo.romvault")
local classes = require("kvo.classes")
local arch = require("kvo.architectures")
require("kvo.view.emulation").time = function() return 10 end
require("kvo.controller.emulation").time = function() return 0.7 end

-- The program's catalogue without the digests, in a vault folder of this test.
local catalogue = {}
for i, e in ipairs(Vault.CATALOGUE) do
  local c = {}
  for k, v in pairs(e) do c[k] = v end
  c.sha1 = nil
  catalogue[i] = c
end
ROMVAULT = Vault.new(catalogue)

-- The models of the list that need vault entries: {command, class, names}. Every key a model names is an entry
-- of the vault (a build made without the shared firmware folder asks it for each Spectrum and CPC ROM).
local models = {}
for _, e in ipairs(arch.leaves()) do
  local cls = classes.get("machine", e.class)
  local proto = cls and cls.instances
  if proto and proto.missingFirmware and proto:romAvailable() == "error" then
    local names = proto:missingFirmware()
    for _, n in ipairs(names) do
      check(ROMVAULT:entry(n), "%s waits for %s, which the vault has no entry for", e.class, n)
    end
    if #names > 0 then models[#models + 1] = { command = (arch.describe(cls)), class = e.class, names = names } end
  end
end
if #models == 0 then return gui.skip("this build carries the firmware of every model") end

local now = 0
local Main = require("kvo.controller.main")
local lib = Main.window { clock = function() return now end, noUpdateCheck = true }
local ctl = gui.stepInUpdate(lib.controller)
gui.answerPanels(lib)
local sheet = ctl.romvaultSheet

local function standin(name, size)
  local path = home .. "/" .. name
  local f = assert(io.open(path, "wb"))
  f:write(string.rep("\0", size))
  f:close()
  return path
end

-- Chooses the entry in the sheet's drop-down and fills it with the file through "Fill..." and the dialog.
local function fill(name, path)
  sheet.entries:selectValue(name, false)
  check(sheet.entries.selected and sheet.entries.selected.value == name, "the drop-down offers %s", name)
  lib.answers = { path }
  sheet.fill:click()
  return sheet.result.text
end

local function fillAll(names)
  for _, name in ipairs(names) do
    local e = ROMVAULT:entry(name)
    if e.status == "missing" then
      local text = fill(name, standin(e.file, e.size))
      check(text == string.format('"%s" filled (unverified)', e.title), "filled %s: %s", name, text)
    end
  end
end

local function running(mctl, m, what)
  local f0
  gui.frameWait(what, function()
    if not mctl:running() then return false end
    f0 = f0 or tonumber(m:frame())
    return tonumber(m:frame()) > f0 + 5
  end)
end

gui.steps(function()
  gui.frames(3)
  now = 5
  gui.frameWait("the opening's end", function() return ctl.animLayer.parent == nil end)
  -- the side menu, then its "Firmware Vault..." entry
  ctl:onMainMenu()
  gui.frameWait("the side menu", function() return ctl.menuOpen and not ctl.stack:busy() end)
  ctl:romvault()
  gui.frameWait("the vault sheet", function() return sheet.open and not sheet.sliding end)

  -- The Pentagon's window first: off, naming its entries; it starts once the last is filled.
  local first
  for i, mo in ipairs(models) do
    if mo.command == "pentagon128" then first = table.remove(models, i) end
  end
  check(first, "the Pentagon needs the vault")
  local m, win = startup.boot(first.command)
  local mctl = gui.stepInUpdate(win.controller)
  gui.frameWait("the firmware message", function() return mctl.msg and mctl.msg.text == "Firmware not available" end)
  check(not mctl:running(), "the Pentagon is off")
  check(mctl.msg.subtext == 'Fill "Pentagon ROM-0", "Pentagon ROM-1", "Pentagon TR-DOS" in the Firmware Vault',
    "the message names the entries: %s", tostring(mctl.msg.subtext))
  gui.save(gui.present(win), gui.out .. "/vault_pentagon_missing.png")
  local short = standin("short.rom", 16000)
  check(fill(first.names[1], short) == string.format('"Pentagon ROM-0" takes a file of 16384 bytes; %s has 16000', short),
    "a wrong size refused: %s", sheet.result.text)
  check(ROMVAULT:entry(first.names[1]).status == "missing" and not mctl:running(), "nothing taken")
  gui.save(gui.present(lib), gui.out .. "/vault_sheet_refused.png")
  fillAll(first.names)
  running(mctl, m, "the Pentagon started by the filled vault")
  check(mctl.msg == nil or mctl.msg.text ~= "Firmware not available", "the firmware message is gone")
  gui.save(gui.present(win), gui.out .. "/vault_pentagon_running.png")
  win:close()
  gui.frames(2)

  -- Every other model starts once its entries are filled. The first of each family of entries is opened before:
  -- off under the message naming the entries it still lacks (those an earlier model shares are filled already).
  local asked = {}
  for _, mo in ipairs(models) do
    local family = ROMVAULT:entry(mo.names[1]).category
    local ask = not asked[family]
    asked[family] = true
    if not ask then fillAll(mo.names) end
    local mm, w = startup.boot(mo.command)
    check(mm, "%s boots", mo.command)
    local mc = gui.stepInUpdate(w.controller)
    if ask and mm:romAvailable() == "error" then
      local lacking = mm:missingFirmware()
      gui.frameWait(mo.command .. "'s firmware message", function()
        return mc.msg and mc.msg.text == "Firmware not available"
      end)
      check(not mc:running(), "%s is off", mo.command)
      gui.present(w)  -- (the window is drawn, as the user sees it, before its entries are filled)
      local text = tostring(mc.msg.subtext)
      check(text:find("^Fill ") and text:find(" in the Firmware Vault$"), "%s: the message names entries: %s",
        mo.command, text)
      for i = 1, math.min(#lacking, 3) do
        local title = ROMVAULT:entry(lacking[i]).title
        check(text:find('"' .. title .. '"', 1, true), "%s: the message names \"%s\": %s", mo.command, title, text)
      end
      fillAll(lacking)
    end
    running(mc, mm, mo.command .. " running from the vault")
    w:close()
    gui.frames(2)
  end
  gui.save(gui.present(lib), gui.out .. "/vault_sheet_filled.png")
  print(string.format("%d models started from the vault", #models + 1))
  gui.finish()
end)
