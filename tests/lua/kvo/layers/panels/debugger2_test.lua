local t = require("testing")
local Debugger2 = require("kvo.layers.panels.debugger2")

local P = "kvo.layers.panels.debugger."
local ALLOWED = { [P .. "z80regs"] = true, [P .. "mem"] = true, [P .. "monitor"] = true }

local function split(mode, point, one, two) return { splitted = true, mode = mode, point = point, one = one, two = two } end

-- A saved layout, what is built of it, and how many things are reported as left out.
local CASES = {
  { "no layout", nil, nil, 0 },
  { "a leaf of the list", { class = P .. "mem", data = { address = "#5c00" } },
    { class = P .. "mem", data = { address = "#5c00" } }, 0 },
  { "an empty leaf", { splitted = false }, {}, 0 },
  { "a class outside the list", { class = "os" }, {}, 1 },
  { "a class that is not text", { class = { "x" } }, {}, 1 },
  { "data that is not a table", { class = P .. "z80regs", data = "x" }, { class = P .. "z80regs" }, 0 },
  { "a good split", split("vertical", 0.25, { class = P .. "z80regs" }, { class = P .. "monitor", data = { monitorView = "previous" } }),
    split("vertical", 0.25, { class = P .. "z80regs" }, { class = P .. "monitor", data = { monitorView = "previous" } }), 0 },
  { "a split with another mode keeps its first half", split("diagonal", 0.5, { class = P .. "mem" }, { class = P .. "z80regs" }),
    { class = P .. "mem" }, 1 },
  { "split points outside 0-1", split("horizontal", 1.5, { class = P .. "mem" }), { class = P .. "mem" }, 1 },
  { "a split point that is not a number", split("horizontal", "0.5", {}), {}, 1 },
  { "NaN as the split point", split("horizontal", 0 / 0, {}), {}, 1 },
  { "bad halves of a good split", split("horizontal", 0, { class = "io" }, 7),
    split("horizontal", 0, {}, {}), 2 },
  { "a pane that is not a table", "kvo.layers.panels.debugger.mem", {}, 1 },
}

t.case("saved layouts: what is built and what is left out", function()
  for _, c in ipairs(CASES) do
    local tree, messages = Debugger2.sanitize(c[2], ALLOWED)
    t.eq(tree, c[3], c[1])
    t.eq(#messages, c[4], c[1])
  end
end)

t.case("saved layouts: a tree deeper than the bound is cut", function()
  local deep = { class = P .. "mem" }
  for _ = 1, 100 do deep = split("horizontal", 0.5, deep, {}) end
  local tree, messages = Debugger2.sanitize(deep, ALLOWED)
  local depth, node = 0, tree
  while node.splitted do
    depth, node = depth + 1, node.one
  end
  t.eq(depth, Debugger2.MAX_DEPTH)
  t.eq(#messages, 1)
end)

t.case("the allowed classes are the machine's panel list", function()
  local m = { debuggerPanels = function() return { { name = "A", class = "a.b" }, { name = "B", class = 5 } } end }
  local set = Debugger2.allowedClasses(m)
  t.eq(set["a.b"], true)
  t.eq(next(set, "a.b"), nil)
  t.eq(next(Debugger2.allowedClasses(nil)), nil)
end)
