-- Name patterns: "*" stands for any run of characters (the shortest run after which the rest of the pattern
-- matches the rest of the text), "?" for one character, every other character for itself. The whole text must
-- match; an empty pattern matches only the empty text. Letters match in either case.
--
--   local w = Wildcard.new("*.tap")
--   w:match("Game.TAP")     -- { {w = true, t = "Game"}, {w = false, t = "."}, {w = false, t = "t"}, ... }
--
-- This module is also the engine of the shell's wildcards (kvo.command.util.wildcard): `compile` builds the
-- matcher for both, so the two cannot drift apart. Matching walks text and pattern with two pointers, going
-- back only to the last "*" met: its time is bounded by the text's length times the pattern's, and a pattern
-- may hold any number of elements.
local lpeg = require("lpeg")

local P = lpeg.P
local byte, sub, lower = string.byte, string.sub, string.lower

local Wildcard = require("lumo.class").new("kvo.wildcard")
local I = Wildcard.instances

-- The elements of a pattern text.
Wildcard.any = P("*")
Wildcard.one = P("?")
Wildcard.wildcardChar = Wildcard.any + Wildcard.one

local STAR, ONE = byte("*"), byte("?")

-- Where each pattern element starts in `text` (an array of positions, one past the end for the elements that
-- take nothing at the end), or nil when the whole text does not match. Each "*" takes the shortest run that
-- lets the rest match: a fixed run between two stars matches where it first can, which never stops the rest
-- from matching, since the star after it takes up any slack.
local function starts(pattern, text, caseless)
  local p, t = pattern, text
  if caseless then p, t = lower(pattern), lower(text) end
  local m, n = #p, #t
  local at = {}
  local i, j = 1, 1
  local star, mark = nil, nil
  while j <= n do
    local c = i <= m and byte(p, i) or nil
    if c == STAR then
      at[i] = j
      star, mark = i, j
      i = i + 1
    elseif c ~= nil and (c == ONE or c == byte(t, j)) then
      at[i] = j
      i, j = i + 1, j + 1
    elseif star then
      -- the last star takes one more character and the elements after it start again
      mark = mark + 1
      i, j = star + 1, mark
    else
      return nil
    end
  end
  while i <= m and byte(p, i) == STAR do
    at[i] = j
    i = i + 1
  end
  if i <= m then return nil end
  return at
end

-- One {w, t} per pattern element: whether it is a wildcard and the text it matched.
local function elements(pattern, text, at)
  local out = {}
  local m = #pattern
  for i = 1, m do
    local c = byte(pattern, i)
    local e = i < m and at[i + 1] or #text + 1
    out[i] = { w = c == STAR or c == ONE, t = sub(text, at[i], e - 1) }
  end
  return out
end

-- The matcher of a pattern text: `m:match(subject)` gives nil when the whole subject does not match, else the
-- subject's length plus one, or with `capture` = "elements" one table {w, t} per element. `caseless`: letters
-- match in either case.
function Wildcard.compile(text, caseless, capture)
  text = tostring(text)
  return {
    match = function(_, subject)
      subject = tostring(subject)
      local at = starts(text, subject, caseless)
      if not at then return nil end
      if capture == "elements" then return elements(text, subject, at) end
      return #subject + 1
    end,
  }
end

function I:init(pattern)
  if pattern == nil then return nil end
  self.pattern = tostring(pattern)
  self.expr = Wildcard.compile(self.pattern, true, "elements")
  return self
end

-- One capture per pattern element, or nil when the whole text does not match.
function I:match(text)
  if text == nil then return nil end
  return self.expr:match(tostring(text))
end

return Wildcard
