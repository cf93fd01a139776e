-- Typing into the 128's editor with a US keyboard's Shift: the host Shift with a digit types the digit's symbol
-- (Shift+9 "(", Shift+8 "*", Shift+0 ")"), not the Caps Shift editing key of that digit (Shift+8 was cursor right,
-- which left the line and entered it: the line was wiped). PRINT (2*3) typed key by key through the window reads
-- back from the screen as typed, and Enter prints 6.
local gui = require("guitest")
local check = gui.check
local bit = require("bit")

local home = gui.home("spectrumkeys")
noShader = true

local m = require("spectrumtest").machines(home, "128k")
if not m then return end
local Emulation = require("kvo.controller.emulation")

local win = Emulation.window(m, nil, {}, 800)
local ctl = gui.stepInUpdate(win.controller)

-- One row (0-23) of the screen as text: each cell matched against the 48 BASIC ROM's character set, plain or
-- inverse ("?" for anything else).
local function screenRow(row)
  local scr, font = m.handle.ram[5], m.handle.rom[1] + 0x3D00
  local out = {}
  for col = 0, 31 do
    local found = "?"
    for c = 0, 95 do
      local plain, inverse = true, true
      for l = 0, 7 do
        local y = row * 8 + l
        local b = scr[bit.lshift(bit.band(y, 0xC0), 5) + bit.lshift(bit.band(y, 7), 8) + bit.lshift(bit.band(y, 0x38), 2)
          + col]
        local f = font[c * 8 + l]
        if f ~= b then plain = false end
        if bit.band(bit.bnot(f), 0xFF) ~= b then inverse = false end
      end
      if plain or inverse then
        found = string.char(32 + c)
        break
      end
    end
    out[#out + 1] = found
  end
  return table.concat(out)
end

-- The Spectrum keys held in the matrix, as their names in alphabetical order ("B SS").
local MATRIX = { { "CS", "Z", "X", "C", "V" }, { "A", "S", "D", "F", "G" }, { "Q", "W", "E", "R", "T" },
  { "1", "2", "3", "4", "5" }, { "0", "9", "8", "7", "6" }, { "P", "O", "I", "U", "Y" }, { "EN", "L", "K", "J", "H" },
  { "SP", "SS", "M", "N", "B" } }
local function held()
  local out = {}
  for r = 0, 7 do
    for b = 0, 4 do
      if bit.band(m.handle.keyboard[r], bit.lshift(1, b)) == 0 then out[#out + 1] = MATRIX[r + 1][b + 1] end
    end
  end
  table.sort(out)
  return table.concat(out, " ")
end

gui.steps(function()
  ctl:start()
  gui.frameWait("the 128's menu", function() return screenRow(9):find("128 BASIC", 1, true) ~= nil end)
  -- From here the machine runs only the frames the script gives it: each key is held for three frames once the
  -- matrix holds what the host keys press, and let go for six (a slow host's xdotool never lets a key repeat nor
  -- cuts a press short).
  ctl:stop()
  local xdo = gui.xdotool("KVO Emu Window")
  xdo("windowfocus --sync WIN")
  local function press(keys, matrix)
    xdo("keydown --window WIN " .. keys)
    gui.frameWait(string.format("%s on the matrix as %s (now %q)", keys, matrix, held()),
      function() return held() == matrix end)
    m:runFrames(3)
    xdo("keyup --window WIN " .. keys)
    gui.frameWait(keys .. " let go", function() return held() == "" end)
    m:runFrames(6)
  end
  press("Down", "6 CS")
  press("Return", "EN")
  for _ = 1, 100 do
    if screenRow(21):find("128 BASIC", 1, true) then break end
    m:runFrames(2)
  end
  check(screenRow(21):find("128 BASIC", 1, true), "128 BASIC's editor: %q", screenRow(21))
  m:runFrames(50)
  for _, k in ipairs { { "p", "P" }, { "r", "R" }, { "i", "I" }, { "n", "N" }, { "t", "T" }, { "space", "SP" },
    { "shift+9", "8 SS" }, { "2", "2" }, { "shift+8", "B SS" }, { "3", "3" }, { "shift+0", "9 SS" } } do
    press(k[1], k[2])
  end
  local line = screenRow(0)
  check(line:sub(1, 12) == "print (2*3) ", "the edit line reads what was typed: %q", line)
  press("Return", "EN")
  for _ = 1, 100 do
    if screenRow(1):sub(1, 2) == "6 " then break end
    m:runFrames(2)
  end
  check(screenRow(1):sub(1, 2) == "6 ", "the answer: %q", screenRow(1))
  gui.save(gui.presentSettled(win, "the answer"), gui.out .. "/spectrumkeys.png")
  gui.finish()
end)
