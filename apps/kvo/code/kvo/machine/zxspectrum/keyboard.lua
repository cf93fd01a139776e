-- The Spectrum's host key tables as the scripts see them (the native key handlers hold the same ones) and the
-- game-controller configurations.
--
--   keys[hid]      = {rows, masks, label}: the matrix positions a host key presses (row 8 is the NMI key)
--   shifted[hid]   = {rows, masks, label}: what a host symbol key presses instead while a host Shift is down
--   recreatedK[i]  = {row, mask} for i = recreatedShift + hid (0-511): row bit 4 set = release, 0xFF = nothing
local ascii = require("kvo.machine.zxspectrum.keyboard.ascii")

local K = ascii.key
local CS, SS, NMI = K.CS, K.SS, { 8, 0 }

local M = {}

local keys = {}
local function set(hid, label, ...)
  local rows, masks = {}, {}
  for i, k in ipairs({ ... }) do rows[i], masks[i] = k[1], k[2] end
  keys[hid] = { rows, masks, label }
end
for i = 0, 25 do
  local ch = string.char(97 + i)
  set(4 + i, ch:upper(), K[ch])
end
for i = 0, 9 do
  local d = tostring((i + 1) % 10)
  set(30 + i, d, K[d])
  set(89 + i, d, K[d])
end
set(40, "Enter", K.EN)
set(88, "Enter", K.EN)
set(44, "Space", K.SP)
set(225, "Shift", CS)
set(229, "Shift", CS)
set(224, "Symbol", SS)
set(228, "Symbol", SS)
set(230, "Extend", CS, SS)
set(41, "Break", CS, K.SP)
set(42, "Delete", CS, K["0"])
set(43, "Edit", CS, K["1"])
set(57, "CapsLock", CS, K["2"])
set(45, "TrueVideo", CS, K["3"])
set(46, "InvVideo", CS, K["4"])
set(53, "Graphics", CS, K["9"])
set(100, "Graphics", CS, K["9"])
set(80, "CursorLeft", CS, K["5"])
set(81, "CursorDown", CS, K["6"])
set(82, "CursorUp", CS, K["7"])
set(79, "CursorRight", CS, K["8"])
set(51, ";", SS, K.o)
set(52, '"', SS, K.p)
set(54, ",", SS, K.n)
set(55, ".", SS, K.m)
set(99, ".", SS, K.m)
set(84, "/", SS, K.v)
set(85, "*", SS, K.b)
set(86, "-", SS, K.j)
set(87, "+", SS, K.k)
set(103, "=", SS, K.l)
set(58, "TEST", K.q, K.a, K.z, K.p, K.l, K.m)
set(74, "Home", NMI)
M.keys = keys

-- Host digits and symbol keys typed with Shift give the character a US keyboard types: Symbol Shift and the
-- Spectrum's key for it, and the host Shift's Caps Shift is let go while they are down (both shifts would be
-- Extended mode, Caps Shift with a digit an editing key). The keypad keys keep their character. [ ] \ ` are left
-- out: the Spectrum types { } | ~ only in Extended mode.
local shifted = {}
local function shift(hid, label, key) shifted[hid] = { { SS[1], key[1] }, { SS[2], key[2] }, label } end
shift(30, "!", K["1"])
shift(31, "@", K["2"])
shift(32, "#", K["3"])
shift(33, "$", K["4"])
shift(34, "%", K["5"])
shift(35, "^", K.h)
shift(36, "&", K["6"])
shift(37, "*", K.b)
shift(38, "(", K["8"])
shift(39, ")", K["9"])
shift(45, "_", K["0"])
shift(46, "+", K.k)
shift(51, ":", K.z)
shift(52, '"', K.p)
shift(54, "<", K.r)
shift(55, ">", K.t)
shift(56, "?", K.c)
shift(84, "/", K.v)
shift(85, "*", K.b)
shift(86, "-", K.j)
shift(87, "+", K.k)
shift(99, ".", K.m)
shift(103, "=", K.l)
M.shifted = shifted

-- Recreated keyboard: each Spectrum key has a host key that presses it and one that releases it; "S" entries are
-- sent with the host's left Shift down (225 added to the index).
local S = 225
local function h(c) return 4 + c:byte() - 97 end
local function n(d) return d == 0 and 39 or 29 + d end
local rec = {}
for i = 0, 511 do rec[i] = { 0xFF, 0 } end
local function pair(key, press, release)
  rec[press] = { key[1], key[2] }
  rec[release] = { bit.bor(key[1], 0x10), key[2] }
end
local letters = "abcdefghijklmnopqrstuvwxyz"
for d = 1, 10 do
  pair(K[tostring(d % 10)], h(letters:sub(2 * d - 1, 2 * d - 1)), h(letters:sub(2 * d, 2 * d)))
end
pair(K.q, h("u"), h("v"))
pair(K.w, h("w"), h("x"))
pair(K.e, h("y"), h("z"))
local shifted = { "r", "t", "y", "u", "i", "o", "p", "a", "s", "d", "f", "g", "h" }
for i, key in ipairs(shifted) do
  pair(K[key], S + h(letters:sub(2 * i - 1, 2 * i - 1)), S + h(letters:sub(2 * i, 2 * i)))
end
pair(K.j, n(0), n(1))
pair(K.k, n(2), n(3))
pair(K.l, n(4), n(5))
pair(K.EN, n(6), n(7))
pair(CS, n(8), n(9))
pair(K.z, S + 54, S + 55)
pair(K.x, 45, 46)
pair(K.c, 47, 48)
pair(K.v, 51, S + 51)
pair(K.b, 54, 55)
pair(K.n, 56, S + 56)
pair(K.m, S + 47, S + 48)
pair(SS, S + n(1), S + n(4))
pair(K.SP, S + n(5), S + n(6))
M.recreatedK = rec

-- Game-controller configurations: each control names a matrix key (a character of ascii.key) or a Kempston
-- bit {kempston = mask}.
local KEMPSTON = { right = 1, left = 2, down = 4, up = 8, fire = 16 }
M.GAMEPADS = {
  { id = "gpcKempston", name = "Kempston Inteface", left = { kempston = KEMPSTON.left },
    right = { kempston = KEMPSTON.right }, up = { kempston = KEMPSTON.up }, down = { kempston = KEMPSTON.down },
    fire = { kempston = KEMPSTON.fire } },
  { id = "gpcI2p1", name = "Sinclair Port #1", left = "6", right = "7", up = "9", down = "8", fire = "0" },
  { id = "gpcI2p2", name = "Sinclair Port #2", left = "1", right = "2", up = "4", down = "3", fire = "5" },
  { id = "gpcCursor", name = "Cursor interface", left = "5", right = "8", up = "7", down = "6", fire = "0" },
  { id = "gpcOPQASpMNB", name = "Keyboard OPQASpMNB", left = "o", right = "p", up = "q", down = "a",
    fire1 = "SP", fire2 = "m", fire3 = "n", fire4 = "b" },
}

return M
