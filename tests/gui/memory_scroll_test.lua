-- The memory window scrolled over the running test machine (the native 48K on the shared 48K ROM): after a turn
-- of the wheel, and after the offset moved by one row as the scroll bar moves it, every row on screen shows its
-- own address at its place and the background of its parity; a byte the machine's memory takes shows in the
-- picture of its row a few frames later.
local gui = require("guitest")
local tw = require("testwindow")

local check = gui.check
local floor, format = math.floor, string.format

local t = tw.open("memscroll")
if not t then return gui.skip(tw.skipped) end
local Address = require("kvo.command.util.address")
local Row = require("kvo.view.hexedit.item")
local Color = require("lumo.color")

local m, ctl = t.m, t.ctl

-- The number of pixels that differ between two pictures inside a rectangle (picture pixels).
local function differing(a, b, x0, y0, w, h)
  local n = 0
  for y = y0, y0 + h - 1 do
    for x = x0, x0 + w - 1 do
      local p, q = { gui.pixel(a, x, y) }, { gui.pixel(b, x, y) }
      if math.abs(p[1] - q[1]) > 8 or math.abs(p[2] - q[2]) > 8 or math.abs(p[3] - q[3]) > 8 then n = n + 1 end
    end
  end
  return n
end

gui.steps(function()
  tw.running(t)
  local cpu = m:getBlock("cpu")
  local mw = ctl:memWindow(Address.new("cpu:#8000"))
  gui.frameWait("the memory window shown", function() return mw.window.visible end)
  mw:lengthEntered("4096")
  gui.frames(3)
  local editor = mw.editor
  local ih = editor.itemHeight
  local s = mw.window:scale()

  -- The rows on screen wholly inside the list, in order.
  local function shownRows()
    local rows = {}
    editor:foreach(function(v)
      if v.y >= 0 and v.y + v.h <= editor.h then rows[#rows + 1] = v end
      return true
    end)
    return rows
  end

  -- Every row wholly on screen: its element's address first in its text, at its element's place, and the colour
  -- of its element's parity in the gap after the address (column 4, no glyph).
  local function rowsShown(what)
    local img = gui.present(mw.window)
    local rows = shownRows()
    check(#rows >= 10, "%s: %d rows on screen", what, #rows)
    for _, v in ipairs(rows) do
      local i = v.index
      local e = editor.data[i]
      check(v.data == e, "%s: row of element %d bound to it", what, i)
      check(v.label.text:sub(1, 5) == format("%04x ", e.address), "%s: row %d shows %q", what, i,
        v.label.text:sub(1, 5))
      check(v.y == (i - 1) * ih - editor.content.y, "%s: row %d at %g (offset %g)", what, i, v.y, editor.content.y)
      local c = Color.new(i % 2 == 1 and "#4c4c4c" or "#272727")
      local sx, sy = v:screenCoords(4 + 4.5 * v.charWidth, v.h / 2)
      gui.probe(img, floor(sx * s), floor(sy * s), { floor(c.r * 255 + 0.5), floor(c.g * 255 + 0.5),
        floor(c.b * 255 + 0.5), 255 }, 3)
    end
    return img
  end
  rowsShown("opened")

  -- A turn of the wheel over the rows.
  local y0 = editor.content.y
  local sx, sy = editor:screenCoords(200, 100)
  local xdo = gui.xdotool("Memory view")
  xdo("windowraise WIN")
  xdo(format("mousemove --window WIN %d %d click 5", floor(sx * s), floor(sy * s)))
  gui.frameWait("the wheel's scroll", function() return editor.content.y > y0 end)
  gui.frames(2)
  rowsShown("after the wheel")

  -- One row further, as the scroll bar moves the offset, and one row further again.
  for n = 1, 2 do
    editor.content.y = editor.content.y + ih
    editor:scrolled()
    gui.frames(2)
    rowsShown(format("after %d rows more", n))
  end

  -- A byte of the third row on screen changed in memory: its cell in the picture changes within a few frames.
  local row = shownRows()[3]
  local j = 6
  local a = row.data.address + j
  cpu.set(m, a, 0x00)
  gui.frameWait("the row showing 00", function() return row.bytes[j] == 0 end)
  gui.frames(2)
  local before = gui.present(mw.window)
  cpu.set(m, a, 0xA5)
  gui.frameWait("the row showing a5", function()
    return row.label.text:sub(1 + 5 + 3 * j, 2 + 5 + 3 * j + 0) == "a5"
  end)
  gui.frames(2)
  local after = rowsShown("after the change")
  local cx, cy = row:screenCoords(4 + (Row.HEX + 3 * j) * row.charWidth, 0)
  local n = differing(before, after, floor(cx * s), floor(cy * s), floor(2 * row.charWidth * s), floor(row.h * s))
  check(n > 10, "the changed byte's cell differs in %d pixels", n)
  gui.finish()
end)
