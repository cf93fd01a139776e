-- The 128K line's machine state: the 48K view's lines, then the paging port 0x7FFD: the RAM page at 0xC000, the
-- ROM, the screen page shown and whether paging is still enabled (bit 5 locks it until the next reset).
local bit = require("bit")
local StateView = require("kvo.view.machine.zxspectrum.spectrum48k")

local StateView128 = StateView:derive("kvo.view.machine.zxspectrum.spectrum128k")
local I = StateView128.instances

local band = bit.band

-- Prints the paging lines of a 0x7FFD value into label l.
function I:printPaging(l, v)
  v = tonumber(v)
  l:printc(self.nc, "Ram: "):printc(self.nc, "%d ", band(v, 7))
  l:printc(self.nc, "Rom: "):printc(self.nc, "%d ", band(v, 16) ~= 0 and 1 or 0)
  l:printc(self.nc, "Screen: "):printc(self.nc, "%d\n", band(v, 8) ~= 0 and 7 or 5)
  l:printc(self.nc, "Pagging: ")
  if band(v, 32) ~= 0 then
    l:printc(self.offc, "Disabled\n")
  else
    l:printc(self.onc, "Enabled\n")
  end
end

-- The 48K lines, then the paging port's.
function I:printState(l, h)
  StateView.instances.printState(self, l, h)
  self:printPaging(l, h.memory7f)
end

return StateView128
