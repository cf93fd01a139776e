-- The register view without a window: expressions typed into it (masked, refused, failing), the hexadecimal and
-- decimal texts, the change colours over refreshes, and the edit modes refusing typed text.
local t = require("testing")
t.textViews()
local Register = require("kvo.view.register")
local color = require("brx.view.colors")

local function same(c, name)
  local w = color(name)
  return c.r == w.r and c.g == w.g and c.b == w.b and c.a == w.a
end

local function sameColor(a, b) return a.r == b.r and a.g == b.g and a.b == b.b and a.a == b.a end

t.case("entered text: expressions stored masked, anything else restores the value's text", function()
  local cases = {
    -- start value, type, mask, typed, stored value, shown text
    { 0, 8, 255, "16+2", 18, "#12" },
    { 0, 16, 255, "0x1234", 0x34, "#0034" },
    { 0x10, 16, 65535, " $ff00 | 3 ", 0xFF03, "#ff03" },
    { 0x10, 8, 255, "-1", 0xFF, "#ff" },
    { 7, 8, 255, "ld a,b", 7, "#07" },       -- not an expression
    { 7, 8, 255, "-foo", 7, "#07" },         -- evaluation fails (a unary operator on an unknown name)
    { 7, 8, 255, "foo", 7, "#07" },          -- an unknown name has no value
    { 7, 8, 255, "$", 7, "#07" },            -- no current address here
    { 7, 8, 255, "", 7, "#07" },
  }
  for _, c in ipairs(cases) do
    local s = { v = c[1] }
    local r = Register.new { struct = s, field = "v", type = c[2], mask = c[3] }
    r:setText(c[4])
    r:onTextEnter(c[4])
    t.eq({ s.v, r.text }, { c[5], c[6] }, c[4])
  end
  -- with validate: the value goes to it, and the text shows what it answers
  local seen
  local r = Register.new { type = 16, validate = function(_, v)
    if v then seen = v end
    return seen or 1
  end }
  r:onTextEnter("2*21")
  t.eq({ seen, r.text }, { 42, "#002a" })
end)

t.case("texts in both modes and the change colours over refreshes", function()
  local cases = { { 5, 8, "hex", "#05" }, { 5, 16, "hex", "#0005" }, { 5, 8, "dec", "  5" }, { 5, 16, "dec", "    5" },
    { 65535, 16, "dec", "65535" }, { 255, 8, "dec", "255" } }
  for _, c in ipairs(cases) do t.eq(Register.text(c[1], c[2], c[3]), c[4], c[3] .. c[2]) end
  local s = { v = 1 }
  local r = Register.new { struct = s, field = "v", type = 8 }
  s.v = 2
  r:updateValue()
  t.ok(same(r.textColor, "lightCoral"), "a changed value is light coral")
  r:updateValue()
  t.ok(same(r.textColor, "paleGreen"), "pale green at the next refresh that finds it unchanged")
  s.v = 3
  r:updateValue()
  r:updateValue(true)
  t.ok(same(r.textColor, "lightCoral"), "a forced refresh keeps the colour")
  r.mode = "dec"
  r:updateValue(true)
  t.eq(r.text, "  3")
  r:updateValue()
  t.ok(same(r.textColor, "paleGreen"))
end)

t.case("refreshing views of a native union by its bytes shows what each view's own refresh shows", function()
  local ffi = require("ffi")
  ffi.cdef [[
    typedef union { struct { uint16_t bc, hl; }; struct { uint8_t c, b, l, h; }; } kvoRegisterTestRegs;
  ]]
  local regs = ffi.new("kvoRegisterTestRegs")
  -- twins: the same fields, one set refreshed together, the other view by view
  local function views()
    local list = {}
    for _, f in ipairs({ { "bc", 16 }, { "b", 8 }, { "c", 8 }, { "hl", 16 }, { "h", 8 } }) do
      list[#list + 1] = Register.new { struct = regs, field = f[1], type = f[2] }
    end
    return list
  end
  local together, alone = views(), views()
  local steps = {
    -- what the machine writes, then a forced refresh or not, mode
    { function() regs.bc = 0x1234 end, false, "hex" },
    { function() end, false, "hex" },
    { function() regs.h = 0xab end, false, "hex" },
    { function() regs.hl = 0xab00 end, false, "hex" },   -- the same value written again
    { function() regs.c = 0xff end, true, "dec" },
    { function() end, false, "dec" },
  }
  for i, s in ipairs(steps) do
    s[1]()
    for k = 1, #together do together[k].mode, alone[k].mode = s[3], s[3] end
    Register.refresh(together, regs, s[2])
    for _, r in ipairs(alone) do r:updateValue(s[2]) end
    for k, r in ipairs(together) do
      local a = alone[k]
      t.eq({ r.text, r.changed, sameColor(r.textColor, a.textColor) }, { a.text, a.changed, true }, i .. " " .. r.field)
    end
  end
  t.eq(together[1].text, " 4863", "bc in decimal")
  t.eq(together[4].text, "43776", "hl as written")
end)

t.case("edit modes: the caret and typed text are refused where editing is not allowed", function()
  local stopped = false
  local ctl = { debug = function() return stopped end }
  local s = { v = 9 }
  local function typed(r)
    r:setText("")
    r:textInput { text = "4" }
    return r.text
  end
  local live = Register.new { struct = s, field = "v", editMode = "live" }
  t.eq({ live:checkFocus(), typed(live) }, { true, "4" })
  local noEdit = Register.new { struct = s, field = "v", editMode = "noEdit" }
  t.eq({ noEdit:checkFocus(), typed(noEdit), noEdit.noBackground }, { false, "", true })
  noEdit:onTextEnter("4")
  t.eq(s.v, 9, "Return does not write through a noEdit box")
  local notLive = Register.new { struct = s, field = "v", editMode = "notLive", controller = ctl }
  t.eq({ notLive:checkFocus(), typed(notLive) }, { false, "" })
  stopped = true
  t.eq({ notLive:checkFocus(), typed(notLive) }, { true, "4" })
  notLive:onTextEnter("4")
  t.eq(s.v, 4)
end)

t.case("the values view's meshes after each refresh hold what a values view made afresh holds", function()
  local ffi = require("ffi")
  local C = ffi.C
  local VERTEX = ffi.sizeof("brxVertex")
  local s = { a = 0, f = 0, hl = 0, sp = 0, pc = 0 }
  local panel = require("brx.view.layer").new { left = 0, top = 0, w = 300, h = 200 }
  local fields = {}
  for i, d in ipairs({ { "a", 8 }, { "f", 8 }, { "hl", 16 }, { "sp", 16 }, { "pc", 16 } }) do
    local wide = d[2] == 16
    fields[i] = Register.new { struct = s, field = d[1], type = d[2], mask = wide and 65535 or 255,
      prompt = string.format(wide and "%4s" or "%3s", d[1]:upper()), left = 5 + (i - 1) % 2 * 100,
      top = 10 + i * 20, w = wide and 95 or 75, h = 20, size = 16 }
  end
  local values = Register.values(fields)
  panel:add(Register.backdrop(fields), values)
  for _, f in ipairs(fields) do panel:add(f) end
  panel:layout(300, 200)
  local r = { draw = function() end, pushMask = function() end, popMask = function() end }
  -- (no GL here: the values' program is a stand-in)
  local Brush = require("brx.render.program.texturedBrush")
  local solid = Brush.solidDistanceField
  Brush.solidDistanceField = function() return {} end
  -- the vertices of each mesh (by text size, then the clipped ones by their right edge) with the clip boxes
  local function contents(v)
    local out = {}
    local function add(key, m)
      out[#out + 1] = key .. "=" .. ffi.string(C.lumoArrayItem(m.vertices.pt, 0), m:count() * VERTEX)
    end
    for size, m in pairs(v.meshes) do add("size " .. size, m) end
    for right, c in pairs(v.clipped) do
      if c.mesh:count() > 0 then add(string.format("clip %s %s %s %s", right, c.x0, c.y0, c.y1), c.mesh) end
    end
    table.sort(out)
    return out
  end
  local steps = {
    -- what the machine writes, the mode, a field moved (its index)
    { function() s.a, s.hl, s.pc = 1, 0x1234, 0x8000 end, "hex" },
    { function() s.pc = 0x8001 end, "hex" },                -- the others' colours go back
    { function() s.sp, s.f = 0xffff, 0x45 end, "hex" },
    { function() end, "hex" },
    { function() s.a = 200 end, "dec" },                    -- texts of other lengths
    { function() s.a = 7 end, "dec" },
    { function() s.hl = 0xabcd end, "hex", 2 },
    { function() s.pc = 0x1111 end, "hex" },
  }
  for i, st in ipairs(steps) do
    st[1]()
    for _, f in ipairs(fields) do f.mode = st[2] end
    if st[3] then
      fields[st[3]].left = fields[st[3]].left + 3
      panel:layout(300, 200)
    end
    for _, f in ipairs(fields) do f:updateValue(f.shownMode ~= st[2]) end
    fields[1].shownMode = st[2]
    values:render(r)
    local fresh = Register.values(fields)
    fresh.x, fresh.y = values.x, values.y
    fresh:render(r)
    for _, f in ipairs(fields) do f.values = values end
    t.eq(contents(values), contents(fresh), "step " .. i)
  end
  Brush.solidDistanceField = solid
end)
