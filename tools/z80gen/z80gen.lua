-- Generates the Z80 opcode functions, micro-operation lists and opcode tables from one description.
--
--   luajit tools/z80gen/z80gen.lua > src/chips/z80/z80ops.inc
--   luajit tools/z80gen/z80gen.lua fast > src/chips/z80/z80fast.inc     (the inlined form, see z80fast.h)
--
-- Every instruction is described once below: the length of its M1 step, its Q behaviour, the work done in the
-- M1 step, and the list of further steps. A step named like "Con1_hl_2" or "ReadInc_pc_b_1" is a generic bus
-- step (kind, address, register, length) whose body follows from its name; any other step is an instruction
-- step given here with its C body. The output holds each step once, each distinct list once, the opcode
-- functions, and the tables as 16x16 grids.

local floor, fmt, concat = math.floor, string.format, table.concat
local band = require("bit").band

-- The step lists are generated once plain and once for each set of wait callbacks a machine may leave at
-- z80NoWait (mask bit 0 con1, bit 1 con2, bit 2 conIO). In such a variant a wait step whose callback is not
-- made (no work, no call) is not a step of its own: its T-states go to the step before it (or to the M1
-- step), so the remaining steps start exactly where they start in the plain lists, with fewer dispatches.
-- With `m1`, the machine's wait callbacks add wait states only in M1 cycles (flags bit 1), so only the opcode
-- fetches ask them.
local VARIANTS = { { mask = 0, suffix = "" }, { mask = 2, suffix = "F2" }, { mask = 6, suffix = "F6" },
                   { mask = 7, suffix = "F7" }, { mask = 7, m1 = true, suffix = "F7M" } }

local function generate(V)

------------------------------------------------------------------------------------------------------------
-- Collectors

local stepBodies, stepOrder = {}, {}
local listByKey, listOrder = {}, {}
local fnBodies, fnOrder = {}, {}
local tables = { nInst = {}, cbInst = {}, ddInst = {}, fdInst = {}, edInst = {}, ddcbInst = {}, fdcbInst = {},
                 nInstN = {}, edInstN = {} }
local dyn = {}   -- steps that end the instruction or install a list themselves (beyond what their body shows)

local ADDR = { pc = "z->r.pc", hl = "z->r.hl", bc = "z->r.bc", de = "z->r.de", sp = "z->r.sp",
               mptr = "z->r.mptr", aux = "z->r.aux", tm = "z->r.tm", ir = "z->r.ir", ix = "z->r.ix",
               iy = "z->r.iy", pcm = "(u16)(z->r.pc - 1)" }

local function A(a) return assert(ADDR[a], "unknown address " .. tostring(a)) end
local function RG(r) assert(r:match("^[%w]+$"), r); return "z->r." .. r end

-- Body of a generic bus step, from its name.
local function genericBody(n)
  local a, len = n:match("^Con1_(%w+)_(%d)$")
  if a then return fmt("z->T = wait1(z, %s) + %s;", A(a), len) end
  a = n:match("^Con1i_(%w+)_2$")
  if a then return fmt("z->T = wait1(z, (u16)(%s + (i8)z->r.tm1)) + 2;", A(a)) end
  if n == "ConDec1_sp_2" then return "z->T = wait1(z, (u16)(z->r.sp - 1)) + 2;" end
  a, len = n:match("^Con2_(%w+)_(%d)$")
  if a then return fmt("z->T = wait2(z, %s) + %s;", A(a), len) end
  a, len = n:match("^ConIO_(%w+)_(%d)$")
  if a then return fmt("z->T = waitIO(z, %s) + %s;", A(a), len) end
  local r
  a, r, len = n:match("^Read_(%w+)_(%w+)_(%d)$")
  if a then return fmt("%s = z->get(z, %s); z->T = %s;", RG(r), A(a), len) end
  a, r, len = n:match("^ReadInc_(%w+)_(%w+)_(%d)$")
  if a then return fmt("%s = z->get(z, %s++); z->T = %s;", RG(r), A(a), len) end
  a, r = n:match("^ReadI_(%w+)_(%w+)_1$")
  if a then
    return fmt("z->r.mptr = (u16)(%s + (i8)z->r.tm1); %s = z->get(z, z->r.mptr); z->T = 1;", A(a), RG(r))
  end
  a, r = n:match("^Write_(%w+)_(%w+)_1$")
  if a then return fmt("z->set(z, %s, %s); z->T = 1;", A(a), RG(r)) end
  a, r = n:match("^WriteInc_(%w+)_(%w+)_1$")
  if a then return fmt("z->set(z, %s++, %s); z->T = 1;", A(a), RG(r)) end
  r = n:match("^WriteDec_sp_(%w+)_1$")
  if r then return fmt("z->set(z, --z->r.sp, %s); z->T = 1;", RG(r)) end
  a, r = n:match("^WriteI_(%w+)_(%w+)_1$")
  if a then
    return fmt("z->r.mptr = (u16)(%s + (i8)z->r.tm1); z->set(z, z->r.mptr, %s); z->T = 1;", A(a), RG(r))
  end
  a, r = n:match("^In_(%w+)_(%w+)_2$")
  if a then return fmt("%s = z->in(z, %s); z->T = 2;", RG(r), A(a)) end
  a, r = n:match("^Out_(%w+)_(%w+)_1$")
  if a then return fmt("z->outF(z, %s, %s); z->T = waitIO(z, %s) + 1;", A(a), RG(r), A(a)) end
  len = n:match("^Wait_(%d)$")
  if len then return fmt("z->T = %s;", len) end
  return nil
end

local function cname(n) return "z80" .. n end

-- A body as the variant runs it: the waits it does not ask are 0.
local function spec(body)
  if V.mask == 0 then return body end
  local m1 = V.m1 and body:find("z->flags |= 2", 1, true)
  if band(V.mask, 1) ~= 0 and not m1 then body = body:gsub("wait1%b()", "0") end
  if band(V.mask, 2) ~= 0 then body = body:gsub("wait2%b()", "0") end
  if band(V.mask, 4) ~= 0 then body = body:gsub("waitIO%b()", "0") end
  return (body:gsub("z%->T = 0 %+ (%d+);", "z->T = %1;"))
end

-- The length of step `n` when the variant leaves it a bare wait: no work and no callback.
local function silentLen(n)
  if V.mask == 0 then return nil end
  local len = n:match("^Con1_%w+_(%d)$") or ((n:match("^Con1i_%w+_2$") or n == "ConDec1_sp_2") and "2")
  if len and band(V.mask, 1) ~= 0 then return tonumber(len) end
  len = n:match("^Con2_%w+_(%d)$")
  if len and band(V.mask, 2) ~= 0 then return tonumber(len) end
  len = n:match("^ConIO_%w+_(%d)$")
  if len and band(V.mask, 4) ~= 0 then return tonumber(len) end
  return nil
end

-- Define an instruction step (or reference a generic one); returns its C name.
local function useStep(n, body)
  if body == nil then
    local g = genericBody(n)
    if g then
      body = g
      n = cname(n)
    elseif stepBodies[n] then
      return n
    else
      error("step without body: " .. n)
    end
  end
  body = spec(body)
  if stepBodies[n] then
    assert(stepBodies[n] == body, "step redefined differently: " .. n)
  else
    stepBodies[n] = body
    stepOrder[#stepOrder + 1] = n
  end
  return n
end

local function changesList(body) return body:find("z->uops = ", 1, true) or body:find("](z);", 1, true) end
local function S(n, body, ends)   -- declare an instruction step, return its name (`ends`: it ends the instruction)
  useStep(n, body)
  if ends then dyn[n] = true end
  return n
end

local function rep(n, s) local t = {} for i = 1, n do t[i] = s end return t end
local function cat(...)
  local t = {}
  for _, l in ipairs({ ... }) do
    if type(l) == "string" then t[#t + 1] = l else for _, s in ipairs(l) do t[#t + 1] = s end end
  end
  return t
end

-- The last step of a list ends the instruction: its "_End" variant runs the boundary hook (breakHandler and
-- ipc) itself, so the step function needs no test after the call. A step that dispatches to an opcode function
-- (prefixes, IM 0/1) leaves that to the opcode function; a block repeat ends the instruction when it does not
-- install its repeat list. Such steps come last in their lists and have no variant.
local function isDynamic(n) return dyn[n] or changesList(stepBodies[n]) ~= nil end
local function endVariant(n)
  if isDynamic(n) then return n end
  local e = n .. "_End"
  if not stepBodies[e] then
    stepBodies[e] = stepBodies[n] .. " instructionEnd(z);"
    stepOrder[#stepOrder + 1] = e
  end
  return e
end

-- The first step of a list follows an M1 cycle, whose flags bit 1 lasts to the end of the M1 step: its "_M1"
-- variant clears the bit first (harmless where the list is installed later in an instruction). Bit 0 (halted)
-- and bit 2 (EI) are never set there, and bit 3 (INT seen) only matters to the step that reads it, so the
-- others simply store 0. A step that dispatches to an opcode function runs its own M1 cycle or follows an
-- interrupt entry, and has no variant.
local function firstVariant(n)
  if isDynamic(n) then return n end
  local v = n .. "_M1"
  if not stepBodies[v] then
    local clear = stepBodies[n]:find("z->flags", 1, true) and "z->flags &= (u8)~2; " or "z->flags = 0; "
    stepBodies[v] = clear .. stepBodies[n]
    stepOrder[#stepOrder + 1] = v
  end
  return v
end

-- Step `n` lasting `e` T-states longer (the bare waits after it).
local function longer(n, e)
  assert(not isDynamic(n), "a list-changing step takes no waits: " .. n)
  local v = n .. "_p" .. e
  if not stepBodies[v] then
    local b, k = stepBodies[n]:gsub("z%->T = (%d+);", function(t) return fmt("z->T = %d;", t + e) end)
    if k == 0 then
      b, k = stepBodies[n]:gsub("z%->T = (.-) %+ (%d+);", function(x, t) return fmt("z->T = %s + %d;", x, t + e) end)
    end
    assert(k == 1, "no single length in " .. n)
    stepBodies[v] = b
    stepOrder[#stepOrder + 1] = v
  end
  return v
end

-- A step the variant leaves without a callback but with work of its own (JR's jump, an internal T-state's
-- arithmetic): its length and its work. Steps that read flags (LD A,I's INT sample) stay steps.
local CALLS = { "z->get(", "z->set(", "z->in(", "z->outF(", "z->outL(", "z->busInt(", "z->nextR(", "wait1(", "wait2(",
                "waitIO(", "z->flags", "instructionEnd", "z->uops", "](z)" }
local function silentWork(c)
  if V.mask == 0 or isDynamic(c) then return nil end
  local b = stepBodies[c]
  for _, k in ipairs(CALLS) do if b:find(k, 1, true) then return nil end end
  local len = b:match("z%->T = (%d+);")
  local work, k = b:gsub("%s*z%->T = %d+;%s*", " ")
  if not len or k ~= 1 or work:find("z->T", 1, true) then return nil end
  return tonumber(len), work:match("^%s*(.-)%s*$")
end

-- Step `n` with the work of step `w` after its own (no callback between them).
local function joined(n, w, work)
  local v = n .. "_" .. w:gsub("^z80", "")
  if not stepBodies[v] then
    stepBodies[v] = stepBodies[n] .. " " .. work
    stepOrder[#stepOrder + 1] = v
  end
  return v
end

-- A NULL-terminated list; identical lists are emitted once under the first name given. Returns the list's name
-- and the T-states of bare waits before its first step, which belong to the step that installs it. In a
-- variant, a step that makes no callback goes into the step before it (a bare wait as T-states, one with work
-- as its work too) unless it is the first or the last: the last runs the boundary hook, which so comes at the
-- T-state it comes at in the plain lists.
local function list(name, steps)
  local cn, extra, lead = {}, {}, 0
  for i, s in ipairs(steps) do
    local n = i < #steps and silentLen(s)
    if n and #cn == 0 then lead = lead + n
    elseif n then extra[#cn] = extra[#cn] + n
    else
      local c = useStep(s)
      local len, work
      if i < #steps and #cn > 0 then len, work = silentWork(c) end
      if len then
        cn[#cn] = joined(cn[#cn], c, work)
        extra[#cn] = extra[#cn] + len
      else
        cn[#cn + 1] = c
        extra[#cn] = 0
      end
      if i < #steps then assert(not isDynamic(c), "a list-changing step must come last: " .. c) end
    end
  end
  if #cn == 0 then return nil, lead end
  for i = 1, #cn do if extra[i] > 0 then cn[i] = longer(cn[i], extra[i]) end end
  cn[#cn] = endVariant(cn[#cn])
  cn[1] = firstVariant(cn[1])
  local key = concat(cn, ",")
  local l = listByKey[key]
  if l then return l.name, lead end
  l = { name = name, steps = cn }
  listByKey[key] = l
  listOrder[#listOrder + 1] = l
  return name, lead
end

-- The code that goes on with list `l` after `lead` T-states more in the current step (or ends the instruction).
local function install(l, lead)
  local t = lead > 0 and fmt("z->T += %d; ", lead) or ""
  return t .. (l and fmt("z->uops = %s;", l) or "instructionEnd(z);")
end

local function fn(name, body)
  if fnBodies[name] then
    assert(fnBodies[name] == body, "opcode function redefined differently: " .. name)
  else
    fnBodies[name] = body
    fnOrder[#fnOrder + 1] = name
  end
  return name
end

-- An opcode function: M1 length T, Q (1 sets, 0 clears, nil leaves), work done in the M1 step, further steps.
-- The dispatcher stores the usual M1 length (m1Base: 4, 3 for the DDCB/FDCB opcode byte) with the fetch's wait
-- states in T before it calls the opcode function, which corrects it when its own M1 step is longer or
-- shorter; an instruction without further steps ends in its opcode function.
local m1Base = 4
local function m1Fix(T, lead)
  local d = (T and T - m1Base or 0) + (lead or 0)
  if d ~= 0 then return fmt("z->T %s= %d;", d > 0 and "+" or "-", math.abs(d)) end
end
local function F(name, T, q, code, steps)
  local l, lead = nil, 0
  if steps and #steps > 0 then l, lead = list(name .. "_uops", steps) end
  local b = {}
  b[#b + 1] = m1Fix(T, lead)
  if code and code ~= "" then b[#b + 1] = code end
  if q ~= nil then b[#b + 1] = fmt("z->r.q = %d;", q) end
  b[#b + 1] = install(l, 0)
  return fn(name, concat(b, " "))
end

-- A conditional or repeating instruction: `cond` chooses between list 1 (false, last pass) and list 2.
local function FC(name, T, q, code, cond, steps1, steps2)
  local l1, lead1 = list(name .. "_uops1", steps1)
  local l2, lead2 = list(name .. "_uops2", steps2)
  local same = l1 and l2 and lead1 == lead2
  local b = {}
  b[#b + 1] = m1Fix(T, same and lead1 or 0)
  if code and code ~= "" then b[#b + 1] = code end
  if q ~= nil then b[#b + 1] = fmt("z->r.q = %d;", q) end
  if same then b[#b + 1] = fmt("z->uops = (%s) ? %s : %s;", cond, l2, l1)
  else b[#b + 1] = fmt("if (%s) { %s } else { %s }", cond, install(l2, lead2), install(l1, lead1)) end
  return fn(name, concat(b, " "))
end

------------------------------------------------------------------------------------------------------------
-- Operand helpers

local R8 = { [0] = "b", "c", "d", "e", "h", "l", "(hl)", "a" }
local RP = { [0] = "bc", "de", "hl", "sp" }
local RP2 = { [0] = "bc", "de", "hl", "af" }
local LO = { bc = "c", de = "e", hl = "l", sp = "spl", af = "f", ix = "ixl", iy = "iyl" }
local HI = { bc = "b", de = "d", hl = "h", sp = "sph", af = "a", ix = "ixh", iy = "iyh" }
local CC = {
  [0] = { "nz", "!(z->r.f & ZF)" }, { "z", "(z->r.f & ZF)" }, { "nc", "!(z->r.f & CF)" }, { "c", "(z->r.f & CF)" },
  { "po", "!(z->r.f & PF)" }, { "pe", "(z->r.f & PF)" }, { "p", "!(z->r.f & SF)" }, { "m", "(z->r.f & SF)" },
}
local ALU = { [0] = "add8", "adc8", "sub8", "sbc8", "and8", "xor8", "or8", "cp8" }
local BITS = { [0] = 1, 2, 4, 8, 16, 32, 64, 128 }
local ROT = { [0] = "rlc", "rrc", "rl", "rr", "sla", "sra", "sll", "srl" }

local PLAIN = { hl = "hl", h = "h", l = "l" }
local IXC = { hl = "ix", h = "ixh", l = "ixl", idx = "ix" }
local IYC = { hl = "iy", h = "iyh", l = "iyl", idx = "iy" }

local function reg8(ctx, i)
  if i == 4 then return ctx.h elseif i == 5 then return ctx.l else return R8[i] end
end
local function rp(ctx, p) return p == 2 and ctx.hl or RP[p] end
local function rp2(ctx, p) return p == 2 and ctx.hl or RP2[p] end

-- Internal T-states after an operand read leave that operand's address (PC - 1, "pcm") on the bus: the
-- displacement of (IX+d) forms, the byte n of LD (IX+d),n, the DDCB opcode byte, CALL's high address byte and
-- the offset of JR/DJNZ (whose jump has already moved PC, so `aux` keeps the offset's address).

-- The displacement read and five internal T-states that open every (IX+d) form.
local IDX_PRE = cat("Con1_pc_2", "ReadInc_pc_tm1_1", rep(5, "Con2_pcm_1"))

-- memory operand name for function names
local function mname(ctx) return ctx.idx and ("m" .. ctx.idx) or "mhl" end

------------------------------------------------------------------------------------------------------------
-- Shared lists and steps

local RET_STEPS = { "Con1_sp_2", "ReadInc_sp_pcl_1", "Con1_sp_2",
  S("retOp", "z->r.pch = z->get(z, z->r.sp++); z->r.mptr = z->r.pc; z->T = 1;") }
local CALL_STEPS = { "Con1_pc_2", "ReadInc_pc_mptrl_1", "Con1_pc_2", "ReadInc_pc_mptrh_1",
  S("callOp", "z->r.tm = z->r.pc; z->r.pc = z->r.mptr; z->T = wait2(z, (u16)(z->r.tm - 1)) + 1;"),
  "ConDec1_sp_2", "WriteDec_sp_tm2_1", "ConDec1_sp_2", "WriteDec_sp_tm1_1" }
local NN_STEPS = { "Con1_pc_2", "ReadInc_pc_mptrl_1", "Con1_pc_2", "ReadInc_pc_mptrh_1" }
local JR_STEPS = cat("Con1_pc_2", "ReadInc_pc_tm1_1",
  S("jrOp", "z->r.aux = (u16)(z->r.pc - 1); z->r.pc += (i8)z->r.tm1; z->r.mptr = z->r.pc; " ..
    "z->T = wait2(z, z->r.aux) + 1;"), rep(4, "Con2_aux_1"))
local LD_MPTR_A = S("ldMptrAOp", "z->set(z, z->r.mptr, z->r.a); z->r.mptrl++; z->r.mptrh = z->r.a; z->T = 1;")

------------------------------------------------------------------------------------------------------------
-- Unprefixed table (plain, DD and FD forms)

local function genMain(ctx, t)
  local HL = ctx.hl
  for op = 0, 255 do
    local x, y, zz = floor(op / 64), floor(op / 8) % 8, op % 8
    local p, q = floor(y / 2), y % 2
    local name
    if x == 0 then
      if zz == 0 then
        if y == 0 then name = F("nop", 4, 0)
        elseif y == 1 then name = F("ex_af_af", 4, 0, "u16 t = z->r.af; z->r.af = z->r.afp; z->r.afp = t;")
        elseif y == 2 then
          local pre = { "Con2_ir_1", "Con1_pc_2", "ReadInc_pc_tm1_1" }
          name = FC("djnz", 4, 0, "z->r.b--;", "z->r.b", pre, cat(pre,
            S("jrOp"), rep(4, "Con2_aux_1")))
        elseif y == 3 then name = F("jr", 4, 0, nil, JR_STEPS)
        else
          local c = CC[y - 4]
          name = FC("jr" .. c[1], 4, 0, nil, c[2], { "Con1_pc_2", "ReadInc_pc_tm1_1" }, JR_STEPS)
        end
      elseif zz == 1 then
        local r = rp(ctx, p)
        if q == 0 then
          name = F("ld_" .. r .. "_nn", 4, 0, nil,
            { "Con1_pc_2", "ReadInc_pc_" .. LO[r] .. "_1", "Con1_pc_2", "ReadInc_pc_" .. HI[r] .. "_1" })
        else
          name = F("add16_" .. HL .. "_" .. r, 4, 1, fmt("z->r.%s = add16(z, z->r.%s, z->r.%s);", HL, HL, r),
            rep(7, "Con2_ir_1"))
        end
      elseif zz == 2 then
        if q == 0 then
          if p == 0 then name = F("ld_mbc_a", 4, 0, "z->r.mptr = z->r.bc;", { "Con1_bc_2", LD_MPTR_A })
          elseif p == 1 then name = F("ld_mde_a", 4, 0, "z->r.mptr = z->r.de;", { "Con1_de_2", LD_MPTR_A })
          elseif p == 2 then
            name = F("ld_mnn_" .. HL, 4, 0, nil, cat(NN_STEPS, "Con1_mptr_2", "WriteInc_mptr_" .. LO[HL] .. "_1",
              "Con1_mptr_2", "Write_mptr_" .. HI[HL] .. "_1"))
          else name = F("ld_mnn_a", 4, 0, nil, cat(NN_STEPS, "Con1_mptr_2", LD_MPTR_A)) end
        else
          if p == 0 then name = F("ld_a_mbc", 4, 0, "z->r.mptr = z->r.bc;", { "Con1_mptr_2", "ReadInc_mptr_a_1" })
          elseif p == 1 then name = F("ld_a_mde", 4, 0, "z->r.mptr = z->r.de;", { "Con1_mptr_2", "ReadInc_mptr_a_1" })
          elseif p == 2 then
            name = F("ld_" .. HL .. "_mnn", 4, 0, nil, cat(NN_STEPS, "Con1_mptr_2", "ReadInc_mptr_" .. LO[HL] .. "_1",
              "Con1_mptr_2", "Read_mptr_" .. HI[HL] .. "_1"))
          else name = F("ld_a_mnn", 4, 0, nil, cat(NN_STEPS, "Con1_mptr_2", "ReadInc_mptr_a_1")) end
        end
      elseif zz == 3 then
        local r = rp(ctx, p)
        name = F((q == 0 and "inc16_" or "dec16_") .. r, 4, 0, fmt("z->r.%s%s;", r, q == 0 and "++" or "--"),
          { "Con2_ir_1", "Con2_ir_1" })
      elseif zz == 4 or zz == 5 then
        local f = zz == 4 and "inc8" or "dec8"
        if y ~= 6 then
          local r = reg8(ctx, y)
          name = F(f .. "_" .. r, 4, 1, fmt("z->r.%s = %s(z, z->r.%s);", r, f, r))
        elseif not ctx.idx then
          name = F(f .. "_mhl", 4, 1, nil, { "Con1_hl_2", "Read_hl_tm1_1",
            S(f .. "_mhl_Op", fmt("z->r.tm1 = %s(z, z->r.tm1); z->T = wait2(z, z->r.hl) + 1;", f)),
            "Con1_hl_2", "Write_hl_tm1_1" })
        else
          name = F(f .. "_" .. mname(ctx), 4, 1, nil, cat(IDX_PRE, "Con1i_" .. ctx.idx .. "_2",
            "ReadI_" .. ctx.idx .. "_tm2_1",
            S(f .. "_midx_Op", fmt("z->r.tm2 = %s(z, z->r.tm2); z->T = wait2(z, z->r.mptr) + 1;", f)),
            "Con1_mptr_2", "Write_mptr_tm2_1"))
        end
      elseif zz == 6 then
        if y ~= 6 then
          local r = reg8(ctx, y)
          name = F("ld_" .. r .. "_n", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_" .. r .. "_1" })
        elseif not ctx.idx then
          name = F("ld_mhl_n", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_tm1_1", "Con1_hl_2", "Write_hl_tm1_1" })
        else
          name = F("ld_" .. mname(ctx) .. "_n", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_tm1_1", "Con1_pc_2",
            "ReadInc_pc_tm2_1", "Con2_pcm_1", "Con2_pcm_1", "Con1i_" .. ctx.idx .. "_2", "WriteI_" .. ctx.idx .. "_tm2_1" })
        end
      else
        local codes = {
          [0] = { "rlca", "u8 a = z->r.a; z->r.a = (u8)((a << 1) | (a >> 7)); " ..
            "z->r.f = (z->r.f & (SF | ZF | PF)) | (z->r.a & (YF | XF | CF));" },
          { "rrca", "u8 a = z->r.a; z->r.a = (u8)((a >> 1) | (a << 7)); " ..
            "z->r.f = (z->r.f & (SF | ZF | PF)) | (z->r.a & (YF | XF)) | (a & CF);" },
          { "rla", "u8 a = z->r.a; z->r.a = (u8)((a << 1) | (z->r.f & CF)); " ..
            "z->r.f = (z->r.f & (SF | ZF | PF)) | (z->r.a & (YF | XF)) | (a >> 7);" },
          { "rra", "u8 a = z->r.a; z->r.a = (u8)((a >> 1) | (z->r.f << 7)); " ..
            "z->r.f = (z->r.f & (SF | ZF | PF)) | (z->r.a & (YF | XF)) | (a & CF);" },
          { "daa", "daaOp(z);" },
          { "cpl", "z->r.a = (u8)~z->r.a; z->r.f = (z->r.f & (SF | ZF | PF | CF)) | HF | NF | (z->r.a & (YF | XF));" },
          { "scf", "z->r.f = (z->r.f & (SF | ZF | PF)) | CF | (((z->r.q ? 0 : z->r.f) | z->r.a) & (YF | XF));" },
          { "ccf", "z->r.f = (u8)((z->r.f & (SF | ZF | PF)) | ((z->r.f & CF) ? HF : CF) | " ..
            "(((z->r.q ? 0 : z->r.f) | z->r.a) & (YF | XF)));" },
        }
        name = F(codes[y][1], 4, 1, codes[y][2])
      end
    elseif x == 1 then
      if y == 6 and zz == 6 then
        name = F("halt", 4, 0, "z->flags = 1;")
      elseif y == 6 or zz == 6 then
        -- one side is memory: the register is the real one even under DD/FD
        if zz == 6 then
          local r = R8[y]
          if not ctx.idx then name = F("ld_" .. r .. "_mhl", 4, 0, nil, { "Con1_hl_2", "Read_hl_" .. r .. "_1" })
          else
            name = F("ld_" .. r .. "_" .. mname(ctx), 4, 0, nil,
              cat(IDX_PRE, "Con1i_" .. ctx.idx .. "_2", "ReadI_" .. ctx.idx .. "_" .. r .. "_1"))
          end
        else
          local r = R8[zz]
          if not ctx.idx then name = F("ld_mhl_" .. r, 4, 0, nil, { "Con1_hl_2", "Write_hl_" .. r .. "_1" })
          else
            name = F("ld_" .. mname(ctx) .. "_" .. r, 4, 0, nil,
              cat(IDX_PRE, "Con1i_" .. ctx.idx .. "_2", "WriteI_" .. ctx.idx .. "_" .. r .. "_1"))
          end
        end
      else
        local d, s = reg8(ctx, y), reg8(ctx, zz)
        name = F("ld_" .. d .. "_" .. s, 4, 0, fmt("z->r.%s = z->r.%s;", d, s))
      end
    elseif x == 2 then
      local f = ALU[y]
      if zz ~= 6 then
        local r = reg8(ctx, zz)
        name = F(f .. "_" .. r, 4, 1, fmt("%s(z, z->r.%s);", f, r))
      elseif not ctx.idx then
        name = F(f .. "_mhl", 4, 1, nil, { "Con1_hl_2", S(f .. "_mhl_Op", fmt("%s(z, z->get(z, z->r.hl)); z->T = 1;", f)) })
      else
        name = F(f .. "_" .. mname(ctx), 4, 1, nil, cat(IDX_PRE, "Con1i_" .. ctx.idx .. "_2",
          S(f .. "_" .. mname(ctx) .. "_Op", fmt("z->r.mptr = (u16)(z->r.%s + (i8)z->r.tm1); " ..
            "%s(z, z->get(z, z->r.mptr)); z->T = 1;", ctx.idx, f))))
      end
    else -- x == 3
      if zz == 0 then
        local c = CC[y]
        name = FC("ret" .. c[1], 4, 0, nil, c[2], { "Con2_ir_1" }, cat("Con2_ir_1", RET_STEPS))
      elseif zz == 1 then
        if q == 0 then
          local r = rp2(ctx, p)
          name = F("pop_" .. r, 4, 0, nil,
            { "Con1_sp_2", "ReadInc_sp_" .. LO[r] .. "_1", "Con1_sp_2", "ReadInc_sp_" .. HI[r] .. "_1" })
        elseif p == 0 then name = F("ret", 4, 0, nil, RET_STEPS)
        elseif p == 1 then
          name = F("exx", 4, 0, "u16 t = z->r.bc; z->r.bc = z->r.bcp; z->r.bcp = t; t = z->r.de; z->r.de = z->r.dep; " ..
            "z->r.dep = t; t = z->r.hl; z->r.hl = z->r.hlp; z->r.hlp = t;")
        elseif p == 2 then name = F("jp_" .. HL, 4, 0, fmt("z->r.pc = z->r.%s;", HL))
        else name = F("ld_sp_" .. HL, 4, 0, fmt("z->r.sp = z->r.%s;", HL), { "Con2_ir_1", "Con2_ir_1" }) end
      elseif zz == 2 then
        local c = CC[y]
        name = FC("jp" .. c[1], 4, 0, nil, c[2], NN_STEPS, { "Con1_pc_2", "ReadInc_pc_mptrl_1", "Con1_pc_2",
          S("jpccOp", "z->r.mptrh = z->get(z, z->r.pc); z->r.pc = z->r.mptr; z->T = 1;") })
      elseif zz == 3 then
        if y == 0 then
          name = F("jp", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_mptrl_1", "Con1_pc_1", "ReadInc_pc_mptrh_1",
            S("jpOp", "z->r.pc = z->r.mptr; z->T = 1;") })
        elseif y == 1 then name = ctx.idx and ("z80Prefix2" .. (ctx.idx == "ix" and "dd" or "fd") .. "cb") or "z80Prefixcb"
        elseif y == 2 then
          name = F("out_mn_a", 4, 0, nil, { "Con1_pc_2",
            S("outnaOp", "z->r.tm1 = z->get(z, z->r.pc++); z->r.tm2 = z->r.a; z->T = 2;"), "Out_tm_a_1",
            S("outnaOp2", "z->outL(z, z->r.tm, z->r.a); z->r.mptrl = (u8)(z->r.tm1 + 1); z->r.mptrh = z->r.a; z->T = 2;") })
        elseif y == 3 then
          name = F("in_a_mn", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_tm1_2",
            S("inanOp", "z->r.tm2 = z->r.a; z->r.mptr = (u16)(z->r.tm + 1); z->T = waitIO(z, z->r.tm) + 1;"),
            "In_tm_a_2" })
        elseif y == 4 then
          name = F("ex_msp_" .. HL, 4, 0, nil, { "Con1_sp_2", "ReadInc_sp_mptrl_1", "Con1_sp_2", "Read_sp_mptrh_1",
            "Con2_sp_1", "Con1_sp_2", "Write_sp_" .. HI[HL] .. "_1", "ConDec1_sp_2", "WriteDec_sp_" .. LO[HL] .. "_1",
            "Con2_sp_1", S("ex_msp_" .. HL .. "_Op", fmt("z->r.%s = z->r.mptr; z->T = wait2(z, z->r.sp) + 1;", HL)) })
        elseif y == 5 then name = F("ex_de_hl", 4, 0, "u16 t = z->r.de; z->r.de = z->r.hl; z->r.hl = t;")
        elseif y == 6 then name = F("di", 4, 0, "z->r.iff = 0; z->r.iff2 = 0;")
        else name = F("ei", 4, 0, "z->r.iff = 1; z->r.iff2 = 1; z->flags |= 4;") end
      elseif zz == 4 then
        local c = CC[y]
        name = FC("call" .. c[1], 4, 0, nil, c[2], NN_STEPS, CALL_STEPS)
      elseif zz == 5 then
        if q == 0 then
          local r = rp2(ctx, p)
          name = F("push_" .. r, 4, 0, nil, { "Con2_ir_1", "ConDec1_sp_2", "WriteDec_sp_" .. HI[r] .. "_1",
            "ConDec1_sp_2", "WriteDec_sp_" .. LO[r] .. "_1" })
        elseif p == 0 then name = F("call", 4, 0, nil, CALL_STEPS)
        elseif p == 1 then name = "z80Prefixdd"
        elseif p == 2 then name = "z80Prefixed"
        else name = "z80Prefixfd" end
      elseif zz == 6 then
        local f = ALU[y]
        name = F(f .. "_n", 4, 1, nil, { "Con1_pc_2", S(f .. "_n_Op", fmt("%s(z, z->get(z, z->r.pc++)); z->T = 1;", f)) })
      else
        name = F(fmt("rst_%02x", y * 8), 4, 0, fmt("z->r.tm = z->r.pc; z->r.pc = 0x%02x; z->r.mptr = 0x%02x;", y * 8, y * 8),
          { "Con2_ir_1", "ConDec1_sp_2", "WriteDec_sp_tm2_1", "ConDec1_sp_2", "WriteDec_sp_tm1_1" })
      end
    end
    -- DD/FD leave EX DE,HL and EXX alone
    t[op] = name
  end
end

------------------------------------------------------------------------------------------------------------
-- CB table

local function genCB(t)
  for op = 0, 255 do
    local x, y, zz = floor(op / 64), floor(op / 8) % 8, op % 8
    local r = R8[zz]
    local name
    if x == 0 then
      local f = ROT[y]
      if zz ~= 6 then name = F(f .. "_" .. r, 4, 1, fmt("z->r.%s = %s(z, z->r.%s);", r, f, r))
      else
        name = F(f .. "_mhl", 4, 1, nil, { "Con1_hl_2", "Read_hl_tm1_1",
          S(f .. "_mhl_Op", fmt("z->r.tm1 = %s(z, z->r.tm1); z->T = wait2(z, z->r.hl) + 1;", f)),
          "Con1_hl_2", "Write_hl_tm1_1" })
      end
    elseif x == 1 then
      if zz ~= 6 then name = F(fmt("bit_%d_%s", y, r), 4, 1, fmt("bit(z, %d, z->r.%s, z->r.%s);", y, r, r))
      else
        name = F(fmt("bit_%d_mhl", y), 4, 1, nil, { "Con1_hl_2", "Read_hl_tm1_1",
          S(fmt("bit_%d_mhl_Op", y), fmt("bit(z, %d, z->r.tm1, z->r.mptrh); z->T = wait2(z, z->r.hl) + 1;", y)) })
      end
    else
      local f = x == 2 and "res" or "set"
      local opx = x == 2 and fmt("&= 0x%02x", 255 - BITS[y]) or fmt("|= 0x%02x", BITS[y])
      if zz ~= 6 then name = F(fmt("%s_%d_%s", f, y, r), 4, 0, fmt("z->r.%s %s;", r, opx))
      else
        name = F(fmt("%s_%d_mhl", f, y), 4, 0, nil, { "Con1_hl_2", "Read_hl_tm1_1",
          S(fmt("%s_%d_mhl_Op", f, y), fmt("z->r.tm1 %s; z->T = wait2(z, z->r.hl) + 1;", opx)),
          "Con1_hl_2", "Write_hl_tm1_1" })
      end
    end
    t[op] = name
  end
end

-- DDCB / FDCB: the opcode byte is read as a memory cycle (M1 3), then two internal T-states at its address, the read at
-- IX+d, the operation, and (except BIT) the write back, with a copy into the register of the column.
local function genXYCB(ctx, t)
  local X = ctx.idx
  for op = 0, 255 do
    local x, y, zz = floor(op / 64), floor(op / 8) % 8, op % 8
    local pre = { "Con2_pcm_1", "Con2_pcm_1", "Con1i_" .. X .. "_2", "ReadI_" .. X .. "_tm2_1" }
    local copy = zz ~= 6 and fmt(" z->r.%s = z->r.tm2;", R8[zz]) or ""
    local suffix = zz ~= 6 and ("_" .. R8[zz]) or ""
    local name
    if x == 0 then
      local f = ROT[y]
      name = F(f .. "_" .. X .. "d" .. suffix, 3, 1, nil, cat(pre,
        S(f .. "_midx" .. suffix .. "_Op", fmt("z->r.tm2 = %s(z, z->r.tm2);%s z->T = wait2(z, z->r.mptr) + 1;", f, copy)),
        "Con1_mptr_2", "Write_mptr_tm2_1"))
    elseif x == 1 then
      name = F(fmt("bit_%d_%sd", y, X), 3, 1, nil, cat(pre,
        S(fmt("bit_%d_midx_Op", y), fmt("bit(z, %d, z->r.tm2, z->r.mptrh); z->T = wait2(z, z->r.mptr) + 1;", y))))
    else
      local f = x == 2 and "res" or "set"
      local opx = x == 2 and fmt("&= 0x%02x", 255 - BITS[y]) or fmt("|= 0x%02x", BITS[y])
      name = F(fmt("%s_%d_%sd%s", f, y, X, suffix), 3, 0, nil, cat(pre,
        S(fmt("%s_%d_midx%s_Op", f, y, suffix), fmt("z->r.tm2 %s;%s z->T = wait2(z, z->r.mptr) + 1;", opx, copy)),
        "Con1_mptr_2", "Write_mptr_tm2_1"))
    end
    t[op] = name
  end
end

------------------------------------------------------------------------------------------------------------
-- ED table

local function genED(t)
  local hole = F("ednop", 4, 0)
  for op = 0, 255 do
    local x, y, zz = floor(op / 64), floor(op / 8) % 8, op % 8
    local p, q = floor(y / 2), y % 2
    local name = hole
    if x == 1 then
      if zz == 0 then
        local r = y == 6 and "tm1" or R8[y]
        name = F("in_" .. (y == 6 and "f" or r) .. "_mc", 5, 1, nil, { "ConIO_bc_2",
          S("in_" .. r .. "_mc_Op", fmt("z->r.mptr = (u16)(z->r.bc + 1); z->r.%s = z->in(z, z->r.bc); " ..
            "z->r.f = (z->r.f & CF) | sz53pcFlags[z->r.%s]; z->T = 1;", r, r)) })
      elseif zz == 1 then
        if y == 6 then
          name = F("out_mc_0", 5, 0, nil, {
            S("out_mc_0_Op", "z->outF(z, z->r.bc, 0); z->T = waitIO(z, z->r.bc) + 1;"),
            S("out_mc_0_Op2", "z->outL(z, z->r.bc, 0); z->r.mptr = (u16)(z->r.bc + 1); z->T = 2;") })
        else
          local r = R8[y]
          name = F("out_mc_" .. r, 5, 0, nil, { "Out_bc_" .. r .. "_1",
            S("out_mc_" .. r .. "_Op2", fmt("z->outL(z, z->r.bc, z->r.%s); z->r.mptr = (u16)(z->r.bc + 1); z->T = 2;", r)) })
        end
      elseif zz == 2 then
        local r = RP[p]
        local f = q == 0 and "sbc16" or "adc16"
        name = F(f .. "_hl_" .. r, 4, 1, fmt("z->r.hl = %s(z, z->r.hl, z->r.%s);", f, r), rep(7, "Con2_ir_1"))
      elseif zz == 3 then
        local r = RP[p]
        if q == 0 then
          name = F("ld_mnn_" .. r, 4, 0, nil, cat(NN_STEPS, "Con1_mptr_2", "WriteInc_mptr_" .. LO[r] .. "_1",
            "Con1_mptr_2", "Write_mptr_" .. HI[r] .. "_1"))
        else
          name = F("ld_" .. r .. "_mnn", 4, 0, nil, cat(NN_STEPS, "Con1_mptr_2", "ReadInc_mptr_" .. LO[r] .. "_1",
            "Con1_mptr_2", "Read_mptr_" .. HI[r] .. "_1"))
        end
      elseif zz == 4 then
        name = F("neg", 4, 1, "u8 v = z->r.a; z->r.a = 0; sub8(z, v);")
      elseif zz == 5 then
        -- every RETN/RETI opcode copies IFF2 to IFF1 on the NMOS part
        name = F(y == 1 and "reti" or "retn", 4, 0, "z->r.iff = z->r.iff2;", RET_STEPS)
      elseif zz == 6 then
        local m = ({ [0] = 0, 0, 1, 2, 0, 0, 1, 2 })[y]
        name = F("im" .. m, 4, 0, fmt("z->r.iMode = %d;", m))
      else
        if y == 0 then name = F("ld_i_a", 4, 0, "z->r.tm = z->r.ir; z->r.i = z->r.a;", { "Con2_tm_1" })
        elseif y == 1 then name = F("ld_r_a", 4, 0, "z->r.tm = z->r.ir; z->r.r = z->r.a;", { "Con2_tm_1" })
        elseif y == 2 or y == 3 then
          -- P/V = IFF2, but 0 when INT was asserted with IFF1 = 1 during the instruction (flags bit 3): the
          -- interrupt is then taken at its end, and the part reports the flip-flop already cleared
          name = F(y == 2 and "ld_a_i" or "ld_a_r", 3, 1, y == 2 and "z->r.a = z->r.i;" or "z->r.a = z->r.r;", {
            S("ldairOp", "u8 pv = z->r.iff2 & (u8)~((z->flags >> 3) & z->r.iff); " ..
              "z->r.f = (z->r.f & CF) | sz53cFlags[z->r.a] | (u8)(pv << 2); z->T = 1;"), "Con2_ir_1" })
        elseif y == 4 or y == 5 then
          local f = y == 4 and "rrd" or "rld"
          local body = y == 4
            and "u8 v = z->r.tm1; z->r.tm1 = (u8)((z->r.a << 4) | (v >> 4)); z->r.a = (u8)((z->r.a & 0xf0) | (v & 0x0f));"
            or "u8 v = z->r.tm1; z->r.tm1 = (u8)((v << 4) | (z->r.a & 0x0f)); z->r.a = (u8)((z->r.a & 0xf0) | (v >> 4));"
          name = F(f, 4, 1, nil, cat("Con1_hl_2", "Read_hl_tm1_1",
            S(f .. "Op", body .. " z->r.f = (z->r.f & CF) | sz53pcFlags[z->r.a]; z->r.mptr = (u16)(z->r.hl + 1); " ..
              "z->T = wait2(z, z->r.hl) + 1;"), rep(3, "Con2_hl_1"), "Con1_hl_2", "Write_hl_tm1_1"))
        end
      end
    elseif x == 2 and zz <= 3 and y >= 4 then
      local inc = (y % 2 == 0) and "++" or "--"
      local sfx = (y % 2 == 0) and "i" or "d"
      local repeats = y >= 6
      -- LDI/LDD's internal T-states show the address written, CPI/CPD's the address read (before the step)
      if zz == 0 then -- LDI LDD LDIR LDDR
        if not repeats then
          name = F("ld" .. sfx, 4, 1, nil, { "Con1_hl_2", "Read_hl_tm1_1", "Con1_de_2", "Write_de_tm1_1", "Con2_de_1",
            S("ld" .. sfx .. "Op", fmt("z->T = wait2(z, z->r.de) + 1; z->r.hl%s; z->r.de%s; z->r.bc--; ldFlags(z);", inc, inc)) })
        else
          local pre = { "Con1_hl_2", "Read_hl_tm1_1", "Con1_aux_2", "Write_aux_tm1_1", "Con2_aux_1" }
          local body = fmt("z->r.hl%s; z->r.de%s; ldFlags(z); z->T = wait2(z, z->r.aux) + 1;", inc, inc)
          name = FC("ld" .. sfx .. "r", 4, 1, "z->r.bc--; z->r.aux = z->r.de;", "z->r.bc",
            cat(pre, S("ld" .. sfx .. "rOp", body)),
            cat(pre, S("ld" .. sfx .. "rRepOp", body .. " blockRepeat(z); z->r.mptr = (u16)(z->r.pc + 1);"),
              rep(5, "Con2_aux_1")))
        end
      elseif zz == 1 then -- CPI CPD CPIR CPDR
        if not repeats then
          name = F("cp" .. sfx, 4, 1, nil, cat("Con1_hl_2", "Read_hl_tm1_1", rep(4, "Con2_hl_1"),
            S("cp" .. sfx .. "Op", fmt("z->T = wait2(z, z->r.hl) + 1; z->r.hl%s; z->r.bc--; z->r.mptr%s; cpFlags(z);", inc, inc))))
        else
          local tail = install(list("cpxrRep_uops", rep(5, "Con2_aux_1")))
          name = F("cp" .. sfx .. "r", 4, 1, "z->r.aux = z->r.hl;", cat("Con1_aux_2", "Read_aux_tm1_1", rep(4, "Con2_aux_1"),
            S("cp" .. sfx .. "rOp", fmt("z->r.hl%s; z->r.bc--; cpFlags(z); z->T = wait2(z, z->r.aux) + 1; " ..
              "if (z->r.bc && !(z->r.f & ZF)) { blockRepeat(z); z->r.mptr = (u16)(z->r.pc + 1); %s } " ..
              "else { z->r.mptr%s; instructionEnd(z); }", inc, tail, inc), true)))
        end
      elseif zz == 2 then -- INI IND INIR INDR
        local cadj = (y % 2 == 0) and "z->r.c + 1" or "z->r.c - 1"
        local mp = (y % 2 == 0) and "z->r.bc + 1" or "z->r.bc - 1"
        local pre = { "Con2_ir_2", "ConIO_bc_1", "In_bc_tm1_2" }
        if y == 4 then
          name = F("ini", 4, 1, nil, cat(pre, "Con1_hl_1",
            S("iniOp", fmt("z->r.mptr = (u16)(%s); z->r.b--; ioFlags(z, (u8)(%s)); z->T = 1;", mp, cadj)),
            "WriteInc_hl_tm1_1"))
        else
          local body = fmt("z->r.mptr = (u16)(%s); z->set(z, z->r.hl%s, z->r.tm1); z->r.b--; ioFlags(z, (u8)(%s)); z->T = 1;",
            mp, inc, cadj)
          if not repeats then
            name = F("ind", 4, 1, nil, cat(pre, "Con1_hl_2", S("indOp", body)))
          else
            name = FC("in" .. sfx .. "r", 4, 1, "z->r.aux = z->r.hl;", "z->r.b != 1",
              cat(pre, "Con1_hl_2", S("in" .. sfx .. "rOp", body)),
              cat(pre, "Con1_hl_2", S("in" .. sfx .. "rRepOp", body .. " ioRepeat(z);"), rep(5, "Con2_aux_1")))
          end
        end
      else -- OUTI OUTD OTIR OTDR
        local mp = (y % 2 == 0) and "z->r.bc + 1" or "z->r.bc - 1"
        local rd = (y % 2 == 0) and "ReadInc_hl_tm1_2" or "Read_hl_tm1_2"
        local first = (y % 2 == 0)
          and S("outiOp", "z->outF(z, z->r.bc, z->r.tm1); ioFlags(z, z->r.l); z->T = waitIO(z, z->r.bc) + 1;")
          or S("outdOp", "z->outF(z, z->r.bc, z->r.tm1); z->r.hl--; ioFlags(z, z->r.l); z->T = waitIO(z, z->r.bc) + 1;")
        local last = S("outxOp2", "z->outL(z, z->r.bc, z->r.tm1); z->T = 2;")
        local pre = { "Con2_ir_1", "Con1_hl_2", rd, first }
        local code = fmt("z->r.b--; z->r.mptr = (u16)(%s);", mp)
        if not repeats then
          name = F(y == 4 and "outi" or "outd", 4, 1, code, cat(pre, last))
        else
          name = FC(y == 6 and "otir" or "otdr", 4, 1, code, "z->r.b",
            cat(pre, last), cat(pre, S("otxrOp2", "ioRepeat(z); z->outL(z, z->r.bc, z->r.tm1); z->T = 2;"),
              rep(5, "Con2_bc_1")))
        end
      end
    end
    t[op] = name
  end
end

------------------------------------------------------------------------------------------------------------
-- Z80N additions to the ED table

local function genEDN(t)
  for op = 0, 255 do t[op] = tables.edInst[op] end
  local function N(op, name) t[op] = name end
  N(0x23, F("swapnib", 4, 0, "z->r.a = (u8)((z->r.a << 4) | (z->r.a >> 4));"))
  N(0x24, F("mirror_a", 4, 0, "z->r.a = mirror8(z->r.a);"))
  N(0x27, F("test_n", 4, 1, nil, { "Con1_pc_2",
    S("test_n_Op", "z->r.f = sz53pcFlags[z->r.a & z->get(z, z->r.pc++)] | HF; z->T = 1;") }))
  N(0x28, F("bsla_de_b", 4, 0, "z->r.de = (u16)(z->r.de << (z->r.b & 31));"))
  N(0x29, F("bsra_de_b", 4, 0, "z->r.de = (u16)(((i32)(i16)z->r.de) >> (z->r.b & 31));"))
  N(0x2a, F("bsrl_de_b", 4, 0, "z->r.de = (u16)(z->r.de >> (z->r.b & 31));"))
  N(0x2b, F("bsrf_de_b", 4, 0, "z->r.de = (u16)((z->r.de >> (z->r.b & 31)) | signExtend[z->r.b & 31]);"))
  N(0x2c, F("brlc_de_b", 4, 0, "unsigned n = z->r.b & 15; z->r.de = (u16)((z->r.de << n) | (z->r.de >> ((16 - n) & 15)));"))
  N(0x30, F("mul_d_e", 4, 0, "z->r.de = (u16)(z->r.d * z->r.e);"))
  N(0x31, F("add_hl_a", 4, 0, "z->r.hl = (u16)(z->r.hl + z->r.a);"))
  N(0x32, F("add_de_a", 4, 0, "z->r.de = (u16)(z->r.de + z->r.a);"))
  N(0x33, F("add_bc_a", 4, 0, "z->r.bc = (u16)(z->r.bc + z->r.a);"))
  for i, r in ipairs({ "hl", "de", "bc" }) do
    N(0x33 + i, F("add_" .. r .. "_nn", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_tm1_1", "Con1_pc_2",
      S("add_" .. r .. "_nn_Op", fmt("z->r.tm2 = z->get(z, z->r.pc++); z->r.%s = (u16)(z->r.%s + z->r.tm); z->T = 1;", r, r)) }))
  end
  N(0x8a, F("push_nn", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_tm2_1", "ConDec1_sp_2", "WriteDec_sp_tm2_1",
    "Con1_pc_2", "ReadInc_pc_tm1_1", "ConDec1_sp_2", "WriteDec_sp_tm1_1" }))
  N(0x91, F("nextreg_n_n", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_tm1_1", "Con1_pc_2", "ReadInc_pc_tm2_1",
    S("nextregOp", "z->nextR(z, z->r.tm1, z->r.tm2); z->T = 4;"), "Wait_4" }))
  N(0x92, F("nextreg_n_a", 4, 0, nil, { "Con1_pc_2", "ReadInc_pc_tm1_1",
    S("nextregAOp", "z->nextR(z, z->r.tm1, z->r.a); z->T = 4;"), "Wait_4" }))
  N(0x93, F("pixeldn", 4, 0, "u16 hl = z->r.hl; if ((hl & 0x0700) != 0x0700) hl = (u16)(hl + 0x100); " ..
    "else if ((hl & 0x00e0) != 0x00e0) hl = (u16)((hl & 0xf8ff) + 0x20); else hl = (u16)((hl + 0x800) & 0xf81f); z->r.hl = hl;"))
  N(0x94, F("pixelad", 4, 0, "u8 d = z->r.d; z->r.hl = (u16)(0x4000 | ((d & 0x07) << 8) | ((d & 0xc0) << 5) | " ..
    "((d & 0x38) << 2) | (z->r.e >> 3));"))
  N(0x95, F("setae", 4, 0, "z->r.a = (u8)(0x80 >> (z->r.e & 7));"))
  N(0x98, F("jp_mc", 5, 0, nil, { "ConIO_bc_1",
    S("jp_mc_Op", "z->r.pc = (u16)((z->r.pc & 0xc000) | (z->in(z, z->r.bc) << 6)); z->T = 2;") }))
  -- copies: mr(source), opening at DE, conditional write, i(DE), flags step at DE after its step
  local function copy(nm, src, hlstep, repeats)
    local rd = src and { "Con1_hl_2", S(nm .. "Read", "z->r.tm1 = z->get(z, (u16)((z->r.hl & 0xfff8) | (z->r.e & 7))); z->T = 1;") }
      or { "Con1_hl_2", "Read_hl_tm1_1" }
    local wr = S("ldxWriteOp", "if (z->r.tm1 != z->r.a) z->set(z, z->r.de, z->r.tm1); z->T = 1;")
    local pre = cat(rd, "Con1_de_2", wr, "Con2_de_1")
    local body = fmt("z->r.hl%s; z->r.de++; ldFlags(z); z->T = wait2(z, z->r.de) + 1;", hlstep)
    if not repeats then
      return F(nm, 4, 1, nil, cat(pre, S(nm .. "Op", "z->r.bc--; " .. body)))
    end
    return FC(nm, 4, 1, "z->r.bc--;", "z->r.bc", cat(pre, S(nm .. "Op", body)),
      cat(pre, S(nm .. "RepOp", body .. " z->r.pc = (u16)(z->r.pc - 2); z->r.mptr = (u16)(z->r.pc + 1);"),
        rep(5, "Con2_de_1")))
  end
  N(0xa4, copy("ldix", false, "++", false))
  N(0xac, copy("lddx", false, "--", false))
  N(0xb4, copy("ldirx", false, "++", true))
  N(0xb6, t[0xb4])
  N(0xbc, copy("lddrx", false, "--", true))
  N(0xb7, copy("ldpirx", true, "++", true))
  N(0xa5, F("ldws", 4, 0, nil, { "Con1_hl_2", "Read_hl_tm1_1", "Con1_de_2",
    S("ldwsOp", "z->set(z, z->r.de, z->r.tm1); z->r.l++; u8 c = z->r.f & CF; z->r.d = inc8(z, z->r.d); " ..
      "z->r.f = (u8)((z->r.f & ~CF) | c); z->T = 1;") }))
end

------------------------------------------------------------------------------------------------------------
-- Prefixes and interrupt entries

local function prefix(p, tbl, m1)
  -- second M1 cycle of a prefixed instruction
  -- (flags bit 1 stays set for the rest of the step, as in the first M1 cycle)
  local body = fmt("z->flags |= 2; u32 c = wait1(z, z->r.pc); z->T = 4 + (c & 0xff); u8 op = z->get(z, z->r.pc++); " ..
    "z80_incR(z); %s[op](z);", tbl)
  S("z80PrefixOp" .. p, body)
  fn("z80Prefix" .. p, install(list("prefix" .. p .. "_uops", { "z80PrefixOp" .. p })))
end
prefix("dd", "ddInst")
prefix("fd", "fdInst")
prefix("ed", "edInst")
prefix("cb", "cbInst")
if V.mask == 0 then prefix("edN", "edInstN") end
for _, X in ipairs({ "dd", "fd" }) do
  S("z80Prefix2Op" .. X .. "cb", fmt("u32 c = wait1(z, z->r.pc); z->T = 3 + (c & 0xff); u8 op = z->get(z, z->r.pc++); " ..
    "%scbInst[op](z);", X))
  fn("z80Prefix2" .. X .. "cb",
    install(list("prefix2" .. X .. "cb_uops", { "Con1_pc_2", "ReadInc_pc_tm1_1", "z80Prefix2Op" .. X .. "cb" })))
end

-- The interrupt entries (z80_boundary's) use the plain lists in every variant.
if V.mask == 0 then

fn("z80_nmi", fmt("z->r.tm = z->r.pc; z->r.pc = 0x66; z->r.mptr = 0x66; z->r.q = 0; z->T = 5; z->uops = %s;",
  list("nmi_uops", { "Con1_sp_2", "WriteDec_sp_tm2_1", "Con1_sp_2", "WriteDec_sp_tm1_1" })))
fn("z80_i0", fmt("z->r.tm1 = z->busInt(z); z->r.q = 0; z->T = 2; z->uops = %s;", list("i0_uops", {
  S("z80_i0Op", "u32 c = wait1(z, z->r.pc); z->T = 4 + (c & 0xff); nInst[z->r.tm1](z);") })))
fn("z80_i1", fmt("z->r.q = 0; z->T = 2; z->uops = %s;", list("i1_uops", {
  S("z80_i1Op", "u32 c = wait1(z, z->r.pc); z->T = 4 + (c & 0xff); nInst[0xff](z);") })))
fn("z80_i2", fmt("z->r.tm1 = z->busInt(z); z->r.tm2 = z->r.i; z->r.q = 0; z->T = 7; z->uops = %s;", list("i2_uops", {
  "Con1_sp_2", "WriteDec_sp_pch_1", "Con1_sp_2", "WriteDec_sp_pcl_1", "Con1_tm_2", "ReadInc_tm_pcl_1", "Con1_tm_2",
  S("z80_i2Op", "z->r.pch = z->get(z, z->r.tm); z->r.mptr = z->r.pc; z->T = 1;") })))
end

genMain(PLAIN, tables.nInst)
genMain(IXC, tables.ddInst)
genMain(IYC, tables.fdInst)
-- EX DE,HL and EXX exchange HL under DD/FD too; the prefix bytes after DD/FD start over
genCB(tables.cbInst)
m1Base = 3
genXYCB(IXC, tables.ddcbInst)
genXYCB(IYC, tables.fdcbInst)
m1Base = 4
genED(tables.edInst)
if V.mask == 0 then
  genEDN(tables.edInstN)
  for op = 0, 255 do tables.nInstN[op] = tables.nInst[op] end
  tables.nInstN[0xed] = "z80PrefixedN"
end

return { stepBodies = stepBodies, stepOrder = stepOrder, listOrder = listOrder, fnBodies = fnBodies,
         fnOrder = fnOrder, tables = tables, dyn = dyn }
end

------------------------------------------------------------------------------------------------------------
-- Output

local out = {}
local function w(...) out[#out + 1] = fmt(...) end


-- A step of fixed length stores it first, so that a bus call that ends the step is its last act.
local function lengthFirst(body)
  local tail = body:match(" instructionEnd%(z%);$") and " instructionEnd(z);" or ""
  local b = tail ~= "" and body:sub(1, #body - #tail) or body
  local head, len = b:match("^(.-) ?z%->T = (%d+);$")
  if head and not head:find("z->T", 1, true) then b = fmt("z->T = %s;%s%s", len, head ~= "" and " " or "", head) end
  return b .. tail
end
-- A step whose length is a wait plus a constant ends with waitStep, which stores the constant alone when the
-- machine has no wait states (no call then, and no saved registers on that path).
local CB = { ["1"] = "con1", ["2"] = "con2", IO = "conIO" }
local function waitLast(body)
  local head, k, a, len = body:match("^(.-)z%->T = wait(%w+)%(z, (.-)%) %+ (%d+);$")
  if not head then return body end
  return fmt("%swaitStep(z, z->%s, %s, %s);", head, assert(CB[k]), a, len)
end
-- The inlined form (`z80gen.lua fast`): from the plain lists, every opcode function of the plain Z80's tables as
-- straight-line code templated on the owner's bus B, its further steps written out after its M1 step. A step's
-- bus calls go to B (get, set, in, outF, outL, busInt, con1, con2, conIO), its length to B::tick after its work,
-- the boundary hook to B::boundary at the start of the instruction's last step, as the step lists make them;
-- a prefix's step goes on in the switch of the next table. INT is sampled (B::intLine) where the step lists
-- look at it inside an instruction for a step that reads it: LD A,I / LD A,R's flag step and the prefix steps
-- before it.
local function fastForm()
  local g = generate(VARIANTS[1])
  local lists = {}
  for _, l in ipairs(g.listOrder) do lists[l.name] = l.steps end
  local SAMPLE = "if (b.intLine()) z->flags |= 8; "
  local TICK = "b.tick(T); if constexpr (B::seesT) z->T = 0;"
  local expand
  -- A body in the inlined form. `T` is the current step's length.
  local function tr(body)
    body = lengthFirst(body):gsub("z%->T", "T")
    -- an owner whose callbacks read the step length (B::seesT) finds it in z->T as with the step lists
    body = body:gsub("%f[%w_]T ([-+]?=) ([^;]+);", "T %1 %2; if constexpr (B::seesT) z->T = T;")
    body = body:gsub("z%->get%(z, ", "b.get("):gsub("z%->set%(z, ", "b.set("):gsub("z%->in%(z, ", "b.in(")
    body = body:gsub("z%->outF%(z, ", "b.outF("):gsub("z%->outL%(z, ", "b.outL("):gsub("z%->busInt%(z%)", "b.busInt()")
    body = body:gsub("wait1%(z, ", "b.con1("):gsub("wait2%(z, ", "b.con2("):gsub("waitIO%(z, ", "b.conIO(")
    assert(not body:find("nextR", 1, true), "the inlined form has no Z80N")
    body = body:gsub("instructionEnd%(z%);",
      "z->ipc = z->r.pc; b.boundary(z->r.pc); b.tick(T); if constexpr (B::seesT) z->T = 0; return;")
    body = body:gsub("([%w_]+)%[([^%]]+)%]%(z%);", function(t, op)
      return fmt("f_%s(z, b, %s, T); return;", t == "nInst" and "nInstOut" or t, op)
    end)
    body = body:gsub("z%->uops = (%b()) %? ([%w_]+) : ([%w_]+);", function(c, l2, l1)
      return fmt("if %s { %s %s } else { %s %s }", c, TICK, expand(l2), TICK, expand(l1))
    end)
    body = body:gsub("z%->uops = ([%w_]+);", function(l) return TICK .. " " .. expand(l) end)
    return body
  end
  -- The steps of list `l`, each in a block of its own.
  expand = function(l)
    local steps = assert(lists[l], "no list " .. l)
    local t = {}
    for _, n in ipairs(steps) do
      local raw = g.stepBodies[n]
      local b = tr(raw)
      if not b:find("return;", 1, true) then b = b .. " b.tick(T); if constexpr (B::seesT) z->T = 0;" end
      local sample = ((n == "z80PrefixOpdd" or n == "z80PrefixOpfd" or n == "z80PrefixOped") or raw:find("z->flags >> 3", 1, true)) and SAMPLE or ""
      t[#t + 1] = "{ " .. sample .. b .. " }"
    end
    return concat(t, " ")
  end
  local PLAIN = { "nInst", "cbInst", "ddInst", "fdInst", "edInst", "ddcbInst", "fdcbInst" }
  local used, order = {}, {}
  for _, tn in ipairs(PLAIN) do
    for op = 0, 255 do
      local n = g.tables[tn][op]
      if not used[n] then used[n] = true; order[#order + 1] = n end
    end
  end
  for _, n in ipairs({ "z80_nmi", "z80_i0", "z80_i1", "z80_i2" }) do used[n] = true; order[#order + 1] = n end
  w("/* z80fast.inc -- generated by tools/z80gen/z80gen.lua fast; do not edit. Included by z80fast.h. */\n\n")
  for _, tn in ipairs(PLAIN) do w("template <class B> void f_%s(z80 *z, B &b, u8 op, u32 T);\n", tn) end
  w("template <class B> void f_nInstOut(z80 *z, B &b, u8 op, u32 T);\n")
  w("\n")
  for _, n in ipairs(order) do
    local body = assert(g.fnBodies[n], "no opcode function " .. n)
    -- An interrupt entry's fetch-like opening ends with flags cleared (z80_boundary does that after it).
    if n:match("^z80_[in]") then body = body:gsub("z%->uops = ", "z->flags = 0; z->uops = ", 1) end
    local b = tr(body)
    w("template <class B> Z80F_INLINE void f_%s(z80 *z, B &b, u32 T) { %s }\n", n, b)
  end
  w("\n")
  for _, tn in ipairs(PLAIN) do
    w("template <class B> %s void f_%s(z80 *z, B &b, u8 op, u32 T) {\n    switch (op) {\n",
      tn == "nInst" and "Z80F_INLINE" or "Z80F_TABLE", tn)
    for op = 0, 255 do w("    case 0x%02X: return f_%s(z, b, T);\n", op, g.tables[tn][op]) end
    w("    }\n}\n\n")
  end
  w("/* The main table out of line, for the interrupt entries of IM 0 and IM 1. */\n")
  w("template <class B> Z80F_TABLE void f_nInstOut(z80 *z, B &b, u8 op, u32 T) { f_nInst(z, b, op, T); }\n")
  io.write(concat(out))
end
if arg and arg[1] == "fast" then
  fastForm()
  return
end

local ORDER = { "nInst", "cbInst", "ddInst", "fdInst", "edInst", "ddcbInst", "fdcbInst", "nInstN", "edInstN" }

w("/* z80ops.inc -- generated by tools/z80gen/z80gen.lua; do not edit. Included by z80.cpp. */\n\n")
for vi, V in ipairs(VARIANTS) do
  local g = generate(V)
  local stepBodies, listOrder, fnBodies, fnOrder, tables = g.stepBodies, g.listOrder, g.fnBodies, g.fnOrder, g.tables
  local used = {}
  for _, l in ipairs(listOrder) do for _, n in ipairs(l.steps) do used[n] = true end end
  local stepOrder = {}
  for _, n in ipairs(g.stepOrder) do if used[n] then stepOrder[#stepOrder + 1] = n end end
  -- A variant's symbols carry its suffix; the plain ones are the names the core and the header use.
  local sym = {}
  for _, n in ipairs(stepOrder) do sym[n] = true end
  for _, l in ipairs(listOrder) do sym[l.name] = true end
  for _, n in ipairs(fnOrder) do sym[n] = true end
  for tn in pairs(tables) do sym[tn] = true end
  local function R(text)
    if V.suffix == "" then return text end
    return (text:gsub("[%a_][%w_]*", function(id) if sym[id] then return id .. V.suffix end end))
  end
  local tableNames = {}
  for _, tn in ipairs(ORDER) do if next(tables[tn]) then tableNames[#tableNames + 1] = tn end end
  if V.suffix == "" then
    w("/* Steps: %d. Lists: %d. Opcode functions: %d. */\n\n", #g.stepOrder, #listOrder, #fnOrder)
  else
    w("\n/* z80Fuse's lists for wait callbacks left at z80NoWait: mask %d (bit 0 con1, bit 1 con2, bit 2 conIO)%s. " ..
      "Steps: %d. Lists: %d. Opcode functions: %d. */\n\n", V.mask, V.m1 and ", but for the M1 cycles' waits" or "",
      #g.stepOrder, #listOrder, #fnOrder)
    local d = {}
    for _, tn in ipairs(tableNames) do d[#d + 1] = R(tn) .. "[256]" end
    w("extern const inst %s;\n", concat(d, ", "))
  end
  for _, n in ipairs(stepOrder) do w("static void %s(z80 *z);\n", R(n)) end
  w("\n")
  for _, l in ipairs(listOrder) do
    w("static const inst %s[] = { %s, NULL };\n", R(l.name), R(concat(l.steps, ", ")))
  end
  w("\n")
  for _, n in ipairs(stepOrder) do w("static void %s(z80 *z) { %s }\n", R(n), R(waitLast(lengthFirst(stepBodies[n])))) end
  w("\n")
  for _, n in ipairs(fnOrder) do w("static void %s(z80 *z) { %s }\n", R(n), R(fnBodies[n])) end
  w("\n")
  for _, tn in ipairs(tableNames) do
    local t = tables[tn]
    w("%sconst inst %s[256] = {\n", V.suffix == "" and "extern \"C\" " or "", R(tn))
    w("/*        %s */\n", (function()
      local h = {}
      for c = 0, 15 do h[#h + 1] = fmt("%-15s", fmt("x%X", c)) end
      return concat(h, " ")
    end)())
    for row = 0, 15 do
      local cells = {}
      for c = 0, 15 do
        local n = t[row * 16 + c]
        assert(n and (fnBodies[n] or n:match("^z80Prefix")), tn .. " missing " .. (row * 16 + c))
        cells[#cells + 1] = fmt("%-15s", R(n) .. ",")
      end
      w("/* %Xx */ %s\n", row, concat(cells, " "))
    end
    w("};\n\n")
  end
end
io.write(concat(out))
