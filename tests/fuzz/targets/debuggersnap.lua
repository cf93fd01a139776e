-- Debugger workspace layouts as a machine file holds them (its `debuggerSnap`), read as LSON and reduced to what
-- the workspace builds, against the test machine's panel list. Whatever the input, the reduced tree names only
-- that list's classes, splits only "horizontal" or "vertical" at points between 0 and 1, stays within the depth
-- bound, and reducing it again changes nothing and reports nothing.
local fuzz = require("fuzz")
local lson = require("lumo.data.lson")
local Debugger2 = require("kvo.layers.panels.debugger2")

local m = fuzz.rig()
local allowed = Debugger2.allowedClasses(m)

local function walk(t, depth)
  fuzz.check(type(t) == "table", "a node that is not a table")
  fuzz.check(depth <= Debugger2.MAX_DEPTH, "a tree deeper than the bound")
  if t.splitted then
    fuzz.check(t.mode == "horizontal" or t.mode == "vertical", "a split with another mode")
    fuzz.check(type(t.point) == "number" and t.point >= 0 and t.point <= 1, "a split point outside 0-1")
    walk(t.one, depth + 1)
    walk(t.two, depth + 1)
  elseif t.class ~= nil then
    fuzz.check(allowed[t.class] == true, "a class outside the machine's panels")
    fuzz.check(t.data == nil or type(t.data) == "table", "panel data that is not a table")
  end
end

function fuzzRun(s)
  local ok, snap = pcall(lson.decode, s)
  if not ok then return end
  local tree, messages = Debugger2.sanitize(snap, allowed)
  fuzz.check(type(messages) == "table", "no message list")
  if snap == nil then
    fuzz.check(tree == nil, "a tree from no layout")
    return
  end
  walk(tree, 0)
  local again, more = Debugger2.sanitize(tree, allowed)
  fuzz.check(#more == 0 and fuzz.same(again, tree), "a reduced tree is not stable")
end
