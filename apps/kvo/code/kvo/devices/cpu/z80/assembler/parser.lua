-- The assembler's source grammar: lines, operands and expressions.
--
-- An expression becomes an evaluator: a function of no arguments returning a signed 64-bit value (an int64_t
-- cdata, from the number literal on) or nil when a symbol is not defined yet. Symbols are looked up when the
-- evaluator runs, through the context given to the parser (`asm`): asm:symbol(name, labelInForce), with
-- asm.lastLabel read when the expression is parsed and asm.asec (current section: org + i) read when "$" is
-- parsed. The shell and the register views pass objects of their own with these members.
--
--   local P = require("kvo.devices.cpu.z80.assembler.parser")
--   P.fexpr(ctx, "1+2*3")()     --> 7LL
--   P.parse("start: ld a,b ; c")[1] --> { type = "inst", label = "start", op = "ld", args = { "a", "b " }, ... }
local lpeg = require("lumo.text.lpeg")
local ffi = require("ffi")
local bit = require("bit")

local P, R, S, C, Cc, Ct, Carg, V = lpeg.P, lpeg.R, lpeg.S, lpeg.C, lpeg.Cc, lpeg.Ct, lpeg.Carg, lpeg.V
local Cf, Cg = lpeg.Cf, lpeg.Cg
local match = lpeg.match
local band, bor, bxor, bnot, lshift, rshift = bit.band, bit.bor, bit.bxor, bit.bnot, bit.lshift, bit.rshift
local format, lower, byte, error = string.format, string.lower, string.byte, error

local M = {}

local i64 = ffi.typeof("int64_t")
local ZERO, MINUS1 = i64(0), i64(-1)

-- The mnemonics the encoder knows, and the directive words (recognised by the line grammar's re-reading).
local MNEMONICS = {}
for m in ([[adc add and bit call ccf cp cpd cpdr cpi cpir cpl daa dec di djnz ei ex exx halt im in inc ind indr
  ini inir jp jr ld ldd lddr ldi ldir neg nop or otdr otir out outd outi pop push res ret reti retn rl rla rlc
  rlca rld rr rra rrc rrca rrd rst sbc scf set sla sll sra srl sub xor]]):gmatch("%a+") do MNEMONICS[m] = true end
M.mnemonics = MNEMONICS

local DIRECTIVES = {}
for d in ([[db byte defb dm dw word defw dl long defl ds defs org readbin incbin read include run error print
  section file deploy mount umount createdisk createtape tapeblock if else elseif endif align write list
  nolist]]):gmatch("%a+") do DIRECTIVES[d] = true end
M.directives = DIRECTIVES

function M.isOpcode(word) return MNEMONICS[lower(word)] == true end

local function caseless(s)
  local p = P(true)
  for ch in s:gmatch(".") do
    local l, u = ch:lower(), ch:upper()
    p = p * (l == u and P(ch) or S(l .. u))
  end
  return p
end

-- Character classes.
local blank = S(" \t\f\r")
local blanks = blank ^ 0
local letter = R("az", "AZ") + P("_")
local digit = R("09")
local alnum = letter + digit
local identifier = P(".") ^ -1 * letter * alnum ^ 0
local hexdigit = R("09", "af", "AF")

-- ---- expressions ----

-- Numbers, accumulated in 64 bits: a decimal one up to the largest signed value, a hexadecimal or binary one up
-- to 64 bits (the signed value of those bits). A larger number is nil: it overflows.
local DEC_MAX, BITS_MAX = 9223372036854775807ULL, 0xFFFFFFFFFFFFFFFFULL
local function numberOf(digits, base)
  local limit = base == 10 and DEC_MAX or BITS_MAX
  local v = 0ULL
  for i = 1, #digits do
    local c = byte(digits, i)
    local d = c <= 57 and c - 48 or (c >= 97 and c - 87 or c - 55)
    if v > (limit - d) / base then return nil end
    v = v * base + d
  end
  return i64(v)
end
local function constant(v) return function() return v end end

-- The evaluator of a number literal (`text` as written). One that overflows is a line error in the assembler (a
-- context with `lineError`), as "$" without a section is; elsewhere its evaluator raises the message.
function M.overflow(text) return format("the number %s overflows 64 bits", text) end
function M.overflows(msg) return type(msg) == "string" and msg:match("^the number %S+ overflows 64 bits$") ~= nil end
local function literal(base)
  return function(asm, text, digits)
    local v = numberOf(digits, base)
    if v ~= nil then return constant(v) end
    if asm and asm.lineError then asm:lineError((M.overflow(text):gsub("^%l", string.upper))) end
    return function() error(M.overflow(text), 0) end
  end
end

local hex = Carg(1) * C((P("0x") + P("0X") + S("&#") + P("$")) * C(hexdigit ^ 1)) / literal(16)
local bin = Carg(1) * C((P("0b") + P("0B") + P("%")) * C(S("01") ^ 1)) / literal(2)
local dec = Carg(1) * C(C(digit ^ 1)) / literal(10)
local chr = (P("'") * C(P(1)) * P("'") + P('"') * C(P(1)) * P('"')) / function(c) return constant(i64(byte(c))) end
local number = hex + bin + dec + chr

-- "$" alone: the current address when the expression is parsed. Without a section, the context decides:
-- the assembler stops with a line error, anything else gets an undefined value.
local dollar = Carg(1) * P("$") / function(asm)
  local sec = asm.asec
  if not sec then
    if asm.noSection then asm:noSection() end
    return function() return nil end
  end
  local v = i64(sec.org + sec.i)
  return function() return v end
end

local name = Carg(1) * C(P(".") ^ -1 * identifier) / function(asm, n)
  local label = asm.lastLabel
  n = lower(n)
  return function() return asm:symbol(n, label) end
end

local function binary(f)
  return function(a, b)
    return function()
      local x = a()
      if x == nil then return nil end
      local y = b()
      if y == nil then return nil end
      return f(x, y)
    end
  end
end
-- A 64-bit division or remainder by zero answers the most negative value, in the assembler and the shell alike.
local function compare(f) return binary(function(x, y) return f(x, y) and MINUS1 or ZERO end) end

local OPS = {
  ["<="] = compare(function(x, y) return x <= y end), [">="] = compare(function(x, y) return x >= y end),
  ["!="] = compare(function(x, y) return x ~= y end), ["=="] = compare(function(x, y) return x == y end),
  ["<"] = compare(function(x, y) return x < y end), [">"] = compare(function(x, y) return x > y end),
  ["+"] = binary(function(x, y) return x + y end), ["-"] = binary(function(x, y) return x - y end),
  ["*"] = binary(function(x, y) return x * y end), ["/"] = binary(function(x, y) return x / y end),
  ["%"] = binary(function(x, y) return x % y end),
  ["&"] = binary(band), ["|"] = binary(bor), ["^"] = binary(bxor),
  ["<<"] = binary(function(x, y) return lshift(x, y) end), [">>"] = binary(function(x, y) return rshift(x, y) end),
  ["^^"] = binary(function(x, y) return x ^ y end),
}
OPS.mod, OPS["and"], OPS["or"], OPS.xor = OPS["%"], OPS["&"], OPS["|"], OPS["^"]

-- A unary operator on an undefined value is an error of the evaluation.
M.UNDEFINED_OPERAND = "Error in expression"
local function unary(f)
  return function(a)
    return function()
      local x = a()
      if x == nil then error(M.UNDEFINED_OPERAND, 0) end
      return f(x)
    end
  end
end
local UNARY = { ["-"] = unary(function(x) return -x end), ["+"] = unary(function(x) return x end),
                ["~"] = unary(bnot) }

local function fold(acc, op, rhs) return OPS[lower(op)](acc, rhs) end
local function level(operand, ops) return Cf(operand * Cg(blanks * C(ops) * blanks * operand) ^ 0, fold) end
local word = -alnum

local expression = P({
  "cmp",
  cmp = level(V("sum"), P("<=") + P(">=") + P("!=") + P("==") + (P("<") - P("<<")) + (P(">") - P(">>"))),
  sum = level(V("prod"), S("+-")),
  prod = level(V("bits"), S("*/%") + caseless("mod") * word),
  bits = level(V("shift"), P("&") + P("|") + (P("^") - P("^^")) + (caseless("and") + caseless("or") +
    caseless("xor")) * word),
  shift = level(V("unary"), P("<<") + P(">>") + P("^^")),
  unary = (C(S("-+~")) * blanks * V("unary")) / function(op, a) return UNARY[op](a) end + V("value"),
  value = number + dollar + name + P("(") * blanks * V("cmp") * blanks * P(")"),
})
M.expression = expression

-- The evaluator of the longest expression at the start of the text, or nil.
function M.expr(asm, text) return match(expression, text, 1, asm) end

-- The evaluator when the expression (and optional blanks) fills the whole text, or nil.
local fullExpression = expression * blanks * -1
function M.fexpr(asm, text) return match(fullExpression, text, 1, asm) end

-- Strings: single or double quotes, no escape characters.
local quoted = P("'") * C((1 - P("'")) ^ 0) * P("'") + P('"') * C((1 - P('"')) ^ 0) * P('"')
function M.str(text) return match(quoted, text) end

-- A string (quoted form filling the text) or an evaluator.
function M.strexp(asm, text)
  local s = match(blanks * quoted * blanks * -1, text)
  if s then return s end
  return match(blanks * fullExpression, text, 1, asm)
end

function M.ident(text) return match(C(identifier), text) end

function M.passign(text)
  local n, v = text:match("^([^=]*)=(.*)$")
  if not n then return (text:match("^%s*(.-)%s*$")) end
  return n:match("^%s*(.-)%s*$"), v:match("^%s*(.-)%s*$")
end

-- ---- lines ----

local comment = P(";") * P(1) ^ 0
local eol = blanks * comment ^ -1 * -1
local primed = caseless("af'") + caseless("bc'") + caseless("de'") + caseless("hl'")
local operandText = C((primed + P("'") * (1 - P("'")) ^ 0 * P("'") + P('"') * (1 - P('"')) ^ 0 * P('"') +
  (1 - S(";,"))) ^ 1)
local operandList = Ct(operandText * blanks * (P(",") * blanks * operandText * blanks) ^ 0)
local commentCapture = Cg(C(comment), "comment")

-- Assignment: name, "=" or "equ", expression text.
local assignName = C(P(".") ^ -1 * alnum ^ 1) * P(":") ^ -1
M.assign = Ct(Cg(Cc("expr"), "type") * blanks * assignName * blanks * (P("=") + caseless("equ") * word) *
  blanks * C((1 - P(";")) ^ 0) * commentCapture ^ -1 * -1)

local label = Cg(C(P(".") ^ -1 * alnum ^ 1), "label") * P(":") ^ -1
local opWord = Cg(C(letter * alnum ^ 0), "op")
local instBody = (opWord * blanks * Cg(operandList, "args") ^ -1) ^ -1 * blanks * commentCapture ^ -1 * -1
M.line = Ct(Cg(Cc("inst"), "type") * blanks * label ^ -1 * blanks * instBody) +
  Ct(Cg(Cc("inst"), "type") * blanks * instBody)

local function trim(s) return (s:gsub("^[ \t\f\r]+", ""):gsub("[ \t\f\r]+$", "")) end

-- The label/mnemonic re-reading: a "label" that is a mnemonic or directive is the operation.
local function reread(rec)
  local l = rec.label
  if not l then return end
  local ll = lower(l)
  if not (MNEMONICS[ll] or DIRECTIVES[ll]) then return end
  local args = rec.args or {}
  if rec.op then
    local first = args[1]
    if first then
      local sep = first:find("^[%a_]") and " " or ""
      args[1] = rec.op .. sep .. first
    else
      args[1] = rec.op
    end
  end
  rec.label, rec.op, rec.args = nil, l, args
end

function M.parse(code)
  local lines, n = {}, 0
  for text in (code .. "\n"):gmatch("([^\n]*)\n") do
    n = n + 1
    local rec = match(M.assign, text) or match(M.line, text)
    if not rec then error(format("Syntax error in line %d: %s", n, text), 0) end
    if rec.type == "expr" then
      rec[2] = trim(rec[2])
    else
      reread(rec)
      rec.args = rec.args or {}
    end
    rec.line, rec.linen = text, n
    lines[n] = rec
  end
  return lines
end

-- ---- operand terms ----

local REGISTERS = { "ixl", "ixh", "iyl", "iyh", "af'", "af", "bc", "de", "hl", "ix", "iy", "sp", "a", "b", "d",
                    "e", "h", "l", "r", "i", "nz", "z", "nc", "po", "pe", "p", "m", "c", "f" }
-- The register names in their order, each alternative followed by what must come after it.
local function registerThen(after)
  local p = P(false)
  for _, r in ipairs(REGISTERS) do p = p + Cc(r) * caseless(r) * after end
  return p
end

local term = Ct(
  P("(") * blanks * Cg(registerThen(blanks * P("+")) / function(r) return "(" .. r .. ")+" end, "id") * blanks *
    Cg(expression, "displacement") * blanks * P(")") * -1 +
  P("(") * blanks * Cg(registerThen(blanks * P(")") * -1) / function(r) return "(" .. r .. ")" end, "id") +
  Cg(registerThen(-1), "id") +
  P("(") * blanks * Cg(expression, "value") * blanks * P(")") * -1 * Cg(Cc("(n)"), "id") +
  Cg(expression, "value") * blanks * -1 * Cg(Cc("n"), "id"))
M.term = term

-- Builds line.term for a mnemonic line; false when the line has no mnemonic.
function M.opcode(asm, line)
  local op = line.op
  if not op or not MNEMONICS[lower(op)] then return false end
  local args = line.args
  if #args > 3 then error(format("Too many operands in line %d: %s", line.linen, line.line), 0) end
  local terms = {}
  for i, a in ipairs(args) do
    local text = trim(a)
    local t = match(term, text, 1, asm)
    if not t then
      error(format("Invalid operand %d \"%s\" in line %d: %s", i, text, line.linen, line.line), 0)
    end
    terms[i] = t
  end
  line.term = terms
  return true
end

return M
