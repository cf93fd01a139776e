local t = require("testing")
local Theme = require("kvo.theme")
local Data = require("lumo.data")
local shelltest = require("shelltest")

local hex = shelltest.hex

t.case("spectrum: EAR, MIC and the border from port #FE", function()
  local sh = shelltest.new()
  sh:command(require("kvo.command.machine.zxspectrum.spectrum"))
  local cases = {
    { 0x18, "EAR: ON\nMIC: ON\nBorder: BLACK\n\n", "#888888" },
    { 0x07, "EAR: OFF\nMIC: OFF\nBorder: WHITE\n\n", "#ffffff" },
    { 0x01, "EAR: OFF\nMIC: OFF\nBorder: BLUE\n\n", "#0000ff" },
  }
  for _, c in ipairs(cases) do
    sh.machine.handle.portFe = c[1]
    sh:clear()
    sh:exec("sp")
    t.eq(sh:text(), c[2], ("#%02x"):format(c[1]))
    local r = sh:runs()
    t.eq({ r[2][1], r[#r][1] }, { hex(Theme.palette()[c[1] == 0x18 and "ink6" or "ink1"]), c[3] })
  end
end)

t.case("rom: the slots against the built-in images, -r puts them back; a machine without firmware slots", function()
  require("kvo.architectures")
  require("kvo.machine.chain").use(require("kvo.machine.chain.native"))
  local cls = assert(require("kvo.classes").get("machine", "kvo.machine.zxspectrum.spectrum48k"))
  local dir = t.tmpdir()
  t.cleanup(function() t.removeTree(dir) end)
  local m = cls.new { path = dir .. "/zx48.lson" }
  if m:romAvailable() ~= "ok" then t.skip("no 48K firmware in this build (see ../shared/firmware/spectrum)") end
  m:loadRoms()
  t.ok(m.commands.spectrum, "the Spectrum classes register spectrum")
  local sh = shelltest.new { machine = m }
  local sha = Data.sha1str(m:roms()[1].data)
  local name = m:configurableRoms()[1][1].name
  local function row(detected) return ("┃        ROM ┃ %40s ┃ %-25s┃"):format(sha, detected) end
  sh:exec("rom")
  local lines = {}
  for l in sh:text():gmatch("[^\n]+") do lines[#lines + 1] = l end
  t.eq({ lines[2], lines[4] }, { "┃    Name    ┃                 SHA1SUM                  ┃         Detected         ┃",
    row(name) })
  t.eq(#lines, 5)
  m:setRom(1, ("\0"):rep(16384))
  sh:clear()
  sh:exec("rom")
  sha = Data.sha1str(("\0"):rep(16384))
  t.ok(sh:text():find(row("Unknown"), 1, true), sh:text())
  sh:clear()
  sh:exec("rr -r")
  sha = Data.sha1str(m:roms()[1].data)
  t.eq(sh:text():sub(1, 20), "\nRestoring roms...\n\n")
  t.ok(sh:text():find(row(name), 1, true), sh:text())
  t.eq(sh.controller.locks, 0)

  local plain = shelltest.new()
  plain:exec("rom")
  t.eq(plain:text(), "\n┏━━━━━━━━━━━━┳" .. ("━"):rep(42) .. "┳" .. ("━"):rep(26) .. "┓\n" ..
    "┃    Name    ┃                 SHA1SUM                  ┃         Detected         ┃\n" ..
    "┣━━━━━━━━━━━━╋" .. ("━"):rep(42) .. "╋" .. ("━"):rep(26) .. "┫\n" ..
    "┗━━━━━━━━━━━━┻" .. ("━"):rep(42) .. "┻" .. ("━"):rep(26) .. "┛\n\n")
  plain:clear()
  plain:exec("rom -r")
  t.eq(plain:text(), "\nRestoring roms...\nERROR: No default firmware for this machine\n\n")
end)
