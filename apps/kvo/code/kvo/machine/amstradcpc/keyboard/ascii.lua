-- The characters the typing routine can press on a CPC: each code maps to the {line, bit} matrix positions
-- (keyboard row and bit number) held together to type it. Codes without an entry are skipped.
local class = require("lumo.class")
local keyboard = require("kvo.machine.amstradcpc.keyboard")

local Ascii = class.new("kvo.machines.amstradcpc.keyboard.ascii")

local K = keyboard.key
local SHIFT = K.Shift

local t = {}
for c = ("a"):byte(), ("z"):byte() do
  local k = K[string.char(c - 32)]
  t[c] = { k }
  t[c - 32] = { SHIFT, k }
end
for d = 0, 9 do t[48 + d] = { K[tostring(d)] } end
t[10] = { K.Enter }
t[32] = { K.Space }
for _, ch in ipairs({ ",", ".", "/", ":", ";", "@", "-", "^", "[", "]", "\\" }) do t[ch:byte()] = { K[ch] } end
local SHIFTED = { ["!"] = "1", ['"'] = "2", ["#"] = "3", ["$"] = "4", ["%"] = "5", ["&"] = "6", ["'"] = "7",
  ["("] = "8", [")"] = "9", ["*"] = ":", ["+"] = ";", ["<"] = ",", ["="] = "-", [">"] = ".", ["?"] = "/",
  ["_"] = "0", ["{"] = "[", ["|"] = "@", ["}"] = "]" }
for ch, k in pairs(SHIFTED) do t[ch:byte()] = { SHIFT, K[k] } end

Ascii.table = t
Ascii.instances.table = t
return Ascii
