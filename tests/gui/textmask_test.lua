-- Text fields leave out the mask of their text area when the text lies inside it: glyph quads that reach past the
-- area by less than the distance field's empty margin (register-like boxes of the fixed font) are drawn without
-- one, and the picture is the one the masked drawing gives; a text that overflows its field is still clipped.
-- Fields of one colour share their text program.
local gui = require("guitest")
local Window = require("brx.window")
local Background = require("brx.view.background")
local View = require("brx.view")
local TextEdit = require("brx.view.textEdit")
local Box = require("brx.view.textEdit.box")

local check = gui.check

local ctl = {}
local boxes = {}

function ctl:init(win)
  self.win = win
  local bg = Background.new { left = 0, top = 0, right = 0, bottom = 0, color1 = "#345", color2 = "#a52" }
  local texts = { "#00", "#5c", "#005c", "#ffff", "#10a8", "#4b" }
  local y = 10.25
  for i, h in ipairs({ 16, 18, 19.5, 20, 22 }) do
    for j, t in ipairs(texts) do
      local b = Box.new { left = 10.5 + (j - 1) * 70, top = y, w = 64, h = h, size = 14 + (i % 3),
        font = View.fixedFont, align = "none", text = t, textColor = "#fff" }
      boxes[#boxes + 1] = b
      bg:add(b)
    end
    y = y + h + 6.3
  end
  -- overflowing: the text runs past the field, the mask clips it
  local long = Box.new { left = 10.5, top = y + 4, w = 60, h = 22, size = 16, font = View.fixedFont, align = "none",
    text = "#0123456789abcdef", textColor = "#fff" }
  boxes[#boxes + 1] = long
  bg:add(long)
  win:add(bg)
end

gui.driveController(ctl)
local win = Window.new(ctl, "text mask test", 460, 200, 0, 0)

local pushes = 0
local pushMask = win.render.pushMask
win.render.pushMask = function(...)
  pushes = pushes + 1
  return pushMask(...)
end

local maxDiff = gui.maxDiff

-- The picture with the given slack, and the masks one frame pushed.
local function drawn(slack)
  TextEdit.maskSlack = slack
  for _, b in ipairs(boxes) do b:invalidate() end
  gui.frames(2)
  pushes = 0
  win:invalidate()
  gui.frames(1)
  local n = pushes
  return gui.present(win), n
end

gui.steps(function()
  gui.frames(3)
  local saved = TextEdit.maskSlack
  local strict, masksStrict = drawn(-1) -- every field masked
  local slack, masksSlack = drawn(saved)
  TextEdit.maskSlack = saved
  gui.save(slack, gui.out .. "/textmask.png")
  check(masksStrict >= #boxes, "every field masked with no slack: %d masks for %d fields", masksStrict, #boxes)
  check(masksSlack >= 1, "the overflowing field keeps its mask")
  check(masksSlack < masksStrict - 5, "fields whose glyphs reach a sliver past the area draw no mask: %d of %d",
    masksSlack, masksStrict)
  local d, x, y = maxDiff(strict, slack)
  check(d == 0, "the picture without those masks differs by %d at (%d, %d)", d, x, y)

  -- Text programs: one per colour and size, shared; asking for the colour a field has keeps its program.
  local a, b = boxes[1], boxes[2]
  local p = a.program
  check(p and p == b.program, "fields of one colour and size share their text program")
  a:setColor("#fff")
  check(a.program == p, "setting the same colour keeps the program")
  a:setColor("lightCoral")
  gui.frames(2)
  check(a.program and a.program ~= p, "another colour draws with another program")
  a:setColor("#fff")
  gui.frames(2)
  check(a.program == p, "back to the first colour, back to its program")
  gui.finish()
end)
