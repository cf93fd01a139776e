-- The tape deck opened in a 48K window that has run for a while finds the code of its first frame made by the
-- window's warm-up: the reels' own program (which the machine notes ahead when it sets up its deck), a solid
-- ground and a picture without mipmaps (the bar's, which opens with the deck) were drawn ahead in the window's
-- context (brxRenderDrawnHere), so that opening the deck does not wait for the driver to compile them. The views'
-- warm-up had already ended in an earlier window here (a Master System's, which has no deck): the deck's step,
-- added later, is taken all the same. The deck is then drawn with the tape's name on its cassette.
local gui = require("guitest")
local ffi = require("ffi")
local C = ffi.C
local check = gui.check

local home = gui.home("deckahead")
noShader = true

local m48 = require("spectrumtest").machines(home, "48k")
if not m48 then return end
local Emulation = require("kvo.controller.emulation")
local Program = require("brx.render.program")
local Shader = require("brx.render.shader")
local Texture = require("brx.render.texture")
local View = require("brx.view")

-- (the first window drives the script's steps from its frames; the 48K's takes over when it opens)
local sms, smsWin = require("kvo.startup").boot("smsntsc")
check(sms and smsWin, "the Master System boots")
gui.stepInUpdate(smsWin.controller)

-- Runs f(render) once in the window's next drawn frame, its context current; returns what f returned.
local function inFrame(win, f)
  local ctl, out = win.controller, nil
  function ctl.draw(_, r)
    ctl.draw = nil
    out = { f(r) }
  end
  win:invalidate()
  gui.frameWait("a frame of " .. tostring(win.controller.machine.description), function() return out ~= nil end)
  return unpack(out)
end

gui.steps(function()
  gui.frameWait("the views' warm-up taken in the first window", function()
    return View.aheadSerial > 0 and not View.warmAheadPending() and smsWin.aheadDone
  end)
  local steps = View.aheadSerial

  local win = Emulation.window(m48, nil, {}, 800)
  local ctl = gui.stepInUpdate(win.controller)
  check(View.warmAheadPending(), "the 48K's deck adds a step to the views' warm-up")
  gui.frameWait("the 48K window's warm-up draws made", function()
    return not View.warmAheadPending() and win.aheadDone and win.aheadSerial == View.aheadSerial
  end)
  check(View.aheadSerial > steps, "the deck's step taken: %d after %d", View.aheadSerial, steps)

  local ring = Program.new({ Shader.fromResource("kvo_shader_ring", "fragment") })
  local solid = require("brx.render.program.painted").solid("#fff")
  local picture = require("brx.render.program.textured").new()
  local drawn = { inFrame(win, function()
    local QUADS = 7
    local linear = C.brxRenderTextureKey(Texture.internals.rgba8, Texture.filters.linear, 1, 4, 4)
    local out = {}
    for _, d in ipairs({ { ring, 0 }, { solid, 0 }, { picture, linear } }) do
      out[#out + 1] = d[1]:compile() ~= nil and C.brxRenderDrawnHere(d[1].handle, d[2], 0, 0, QUADS) == 1
    end
    return unpack(out)
  end) }
  check(drawn[1], "the reels' ring program drawn ahead in the 48K window's context")
  check(drawn[2], "a solid ground on the window drawn ahead")
  check(drawn[3], "a picture without mipmaps on the window drawn ahead")

  -- the deck, from its media button, with a tape in: drawn in the window (its rec key in its red, the tape's name
  -- on the cassette's label in dark blue)
  local TAP = require("kvo.devices.storage.tape.formats.tap")
  local path = home .. "/blocks.tap"
  local f = assert(io.open(path, "wb"))
  for i = 1, 4 do f:write(TAP.rawBlock("\255" .. string.rep(string.char(i), 6144))) end
  f:close()
  check(m48:open(path), "the tape loaded")
  local deck = m48:tapeDeck()
  ctl:cmdAction("tape")
  gui.frameWait("the deck shown", function() return ctl.panel == deck and deck.color.a == 1 end)
  local img = gui.presentSettled(win, "the deck")
  gui.save(img, gui.out .. "/deckahead_48k.png")
  local rec = deck.recButton
  local r, g, b = gui.pixel(img, gui.at(win, rec, rec.w * 0.15, rec.h * 0.75)) -- (off its symbol)
  check(r > g + 50 and r > b + 50, "the rec key red: %d %d %d", r, g, b)
  local label = deck.tapeView.tapeName
  check(label.text == "blocks", "the tape's name on the label: %s", tostring(label.text))
  local blue = 0
  local x0, y0 = gui.at(win, label, 0, 0)
  local x1, y1 = gui.at(win, label, label.w, label.h)
  for y = y0, y1 do
    for x = x0, x1 do
      local pr, pg, pb = gui.pixel(img, x, y)
      if pb > pr + 40 and pb > pg + 40 then blue = blue + 1 end
    end
  end
  check(blue >= 10, "the tape's name drawn in blue on the label: %d pixels", blue)
  gui.finish()
end)
