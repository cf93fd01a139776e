-- The CPC keyboard as the scripts see it: the matrix by key name, the host key table (the native key handlers
-- hold the same positions, and the keypad's /, *, - and + besides) and the three game-controller
-- configurations.
--
--   keyboard.key["A"]   = {row, bit}                  bit numbers 0-7, not masks
--   keyboard.keys[hid]  = {rows, masks, name}          as the Spectrum's table: masks are bit masks
--   keyboard.GAMEPADS   = {{name, left = {row, bit}, ...}, ...}
local bit = require("bit")

local M = {}

-- Key names by row, bit 7 first; each with the HID usages that press it.
M.ROWS = {
  [0] = { { "Fdot", 99 }, { "Enter", 88 }, { "F3", 60, 91 }, { "F6", 63, 94 }, { "F9", 66, 97 }, { "Down", 81 },
    { "Right", 79 }, { "Up", 82 } },
  { { "F0", 67, 98 }, { "F2", 59, 90 }, { "F1", 58, 89 }, { "F5", 62, 93 }, { "F8", 65, 96 }, { "F7", 64, 95 },
    { "Copy", 230 }, { "Left", 80 } },
  { { "Ctrl", 224 }, { "\\", 53, 100 }, { "Shift", 225, 229 }, { "F4", 61, 92 }, { "]", 48 }, { "Return", 40 },
    { "[", 49 }, { "Clr", 76 } },
  { { ".", 55 }, { "/", 56 }, { ":", 51 }, { ";", 52 }, { "P", 19 }, { "@", 47 }, { "-", 45 }, { "^", 46 } },
  { { ",", 54 }, { "M", 16 }, { "K", 14 }, { "L", 15 }, { "I", 12 }, { "O", 18 }, { "9", 38 }, { "0", 39 } },
  { { "Space", 44 }, { "N", 17 }, { "J", 13 }, { "H", 11 }, { "Y", 28 }, { "U", 24 }, { "7", 36 }, { "8", 37 } },
  { { "V", 25 }, { "B", 5 }, { "F", 9 }, { "G", 10 }, { "T", 23 }, { "R", 21 }, { "5", 34 }, { "6", 35 } },
  { { "X", 27 }, { "C", 6 }, { "D", 7 }, { "S", 22 }, { "W", 26 }, { "E", 8 }, { "3", 32 }, { "4", 33 } },
  { { "Z", 29 }, { "Caps Lock", 57 }, { "A", 4 }, { "Tab", 43 }, { "Q", 20 }, { "Esc", 41 }, { "2", 31 },
    { "1", 30 } },
  { { "Del", 42 } },
}

local key, keys = {}, {}
for row = 0, 9 do
  for i, e in ipairs(M.ROWS[row]) do
    local b = 8 - i
    key[e[1]] = { row, b }
    for j = 2, #e do keys[e[j]] = { { row }, { bit.lshift(1, b) }, e[1] } end
  end
end
M.key, M.keys = key, keys

-- Joystick directions and buttons on the matrix.
local function port(row, name)
  local function b(n) return { row, n } end
  return { name = name, left = b(2), right = b(3), up = b(0), down = b(1), fire1 = b(4), fire2 = b(5),
    fire3 = b(6), fire4 = b(4) }
end
M.GAMEPADS = {
  port(9, "Joystick Port #1"),
  port(6, "Joystick Port #2"),
  { name = "Simulating Keys Q,A,O,P,Space,M,N,B", left = key.O, right = key.P, up = key.Q, down = key.A,
    fire1 = key.Space, fire2 = key.M, fire3 = key.N, fire4 = key.B },
}

return M
