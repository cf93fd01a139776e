-- A tone on channel A of the chip the Spectrum's AY ports reach (FFFD: FF first, which picks a TurboSound's first
-- chip), written by the processor with OUT instructions from a program at 6000h (RAM on every model), which then
-- loops with interrupts off so that nothing else writes the chips.
--
--   require("aytone").program(m)   -- (under the controller's lock while the machine runs)
local M = {}

local TONE = { 0xF3, 0x01, 0xFD, 0xFF, 0x3E, 0xFF, 0xED, 0x79 }   -- DI; LD BC,FFFD; LD A,FF; OUT (C),A
for _, rv in ipairs({ { 7, 0x3E }, { 0, 200 }, { 1, 0 }, { 8, 15 } }) do   -- tone A only, period 200, volume 15
  for _, b in ipairs({ 0x06, 0xFF, 0x3E, rv[1], 0xED, 0x79, 0x06, 0xBF, 0x3E, rv[2], 0xED, 0x79 }) do
    TONE[#TONE + 1] = b
  end
end
TONE[#TONE + 1], TONE[#TONE + 2] = 0x18, 0xFE                      -- JR $
M.BYTES = TONE

-- Puts the program at 6000h and jumps there.
function M.program(m)
  local z = m.handle.z80
  for i, b in ipairs(TONE) do z.setD(z, 0x5FFF + i, b) end
  m.handle.machine.jump(m.handle.machine, 0x6000)
end

return M
