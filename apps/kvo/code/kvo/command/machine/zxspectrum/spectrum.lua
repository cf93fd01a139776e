-- spectrum: the ZX Spectrum's port #FE as last written (EAR, MIC, border colour).
local Spectrum = require("kvo.command"):derive("kvo.command.machine.zxspectrum.spectrum")

Spectrum.name = "spectrum"
Spectrum.abr = "sp"
Spectrum.shortDescription = "Show information about the ZX Spectrum machine"

Spectrum.BORDER = { { "BLACK", "#888" }, { "BLUE", "#00F" }, { "RED", "#F00" }, { "MAGENTA", "#F0F" },
  { "GREEN", "#0F0" }, { "CYAN", "#0FF" }, { "YELLOW", "#FF0" }, { "WHITE", "#FFF" } }

local function onOff(t, on)
  if on then t:ink6("ON\n") else t:ink1("OFF\n") end
end

function Spectrum:action(cmdM)
  local t = cmdM.terminal
  local v = tonumber(cmdM.machine.handle.portFe) or 0
  t:ink4("EAR: ")
  onOff(t, bit.band(v, 0x10) ~= 0)
  t:ink4("MIC: ")
  onOff(t, bit.band(v, 0x08) ~= 0)
  local b = Spectrum.BORDER[bit.band(v, 7) + 1]
  t:ink4("Border: "):printc(b[2], "%s\n\n", b[1])
end

return Spectrum
