-- The tape decks' pop-ups with the pointer, on the 48K's deck, the CPC 464's and the +2's and +2A's datacorders:
-- the eject key opens the block list, drawn over the deck's keys and counter (its buttons probed on the screen
-- against the theme's colours); "New" opens the new-tape chooser, over the deck too, with one tile per format that
-- makes tapes, titled with the format's description and showing that format's cassette; "Cancel" and "Close" close
-- them; the save dialog's answer puts the new tape in the deck, read as the machine reads its tapes. Screenshots go
-- to the output folder (tapedeck_*.png).
-- Then the window is made 800 x 600 and 640 x 480 (its minimum): the deck is drawn smaller, its keys and door
-- inside the window (the rec key probed in its red), its top too, and the picture beside or above it, clear of the
-- chassis. The CPC 464 Plus's deck is shown at those sizes only.
local gui = require("guitest")
local check = gui.check

local home = gui.home("tapedeck")
noShader = false

local m48 = require("spectrumtest").machines(home, "48k")
if not m48 then return end
local classes = require("kvo.classes")
local Emulation = require("kvo.controller.emulation")

local DECKS = {
  { name = "48k" },
  { name = "cpc464", class = "kvo.machine.amstradcpc.cpc464" },
  { name = "plus2", class = "kvo.machine.zxspectrum.plus2" },
  { name = "plus2a", class = "kvo.machine.zxspectrum.plus2a" },
  { name = "cpc464plus", class = "kvo.machine.amstradcpc.cpc464plus", popups = false },
}

local fits
local first = Emulation.window(m48, nil, {}, 800)
local firstCtl = gui.stepInUpdate(first.controller)

-- A pop-up shown whole at its place: open, its slide over.
local function shown(p) return p.visible and p:isOpen() and not p.moving and p[p.from] == p.margin end

local function rgb(hex)
  local r, g, b = hex:match("^#(%x)(%x)(%x)$")
  return { tonumber(r .. r, 16), tonumber(g .. g, 16), tonumber(b .. b, 16), 255 }
end

-- The window's picture shows a theme button in its own colour (not whatever is drawn over it), near its left edge.
local function probeButton(win, img, b, colour)
  local x, y = gui.at(win, b, 6, b.h / 2)
  gui.probe(img, x, y, rgb(colour), 40)
end

-- The deck at 800 x 600 and 640 x 480: keys and door inside the window, the picture beside or above the chassis.
function fits(deck, panel, win)
  for _, size in ipairs({ { 800, 600 }, { 640, 480 } }) do
    local W, H = size[1], size[2]
    local name = deck.name .. "_" .. W
    win:setSize(W, H)
    gui.frameWait(name .. ": the window", function() return win.w == W and win.h == H end)
    local pic
    gui.frameWait(name .. ": the picture in the panel", function()
      pic = panel.monitorView
      return pic and pic.parent == panel and panel.box.drawScale == panel.boxScale
    end)
    gui.frames(5)
    local img = gui.present(win)
    gui.save(img, gui.out .. "/tapedeck_" .. name .. ".png")
    for _, v in ipairs({ panel.recButton, panel.pauseButton, panel.door }) do
      local x0, y0 = gui.at(win, v, 0, 0)
      local x1, y1 = gui.at(win, v, v.w, v.h)
      check(x0 >= 0 and y0 >= 0 and x1 <= W and y1 <= H, "%s: a deck view inside the window: %d,%d to %d,%d",
        name, x0, y0, x1, y1)
    end
    local rx, ry = gui.at(win, panel.recButton, panel.recButton.w * 0.15, panel.recButton.h * 0.75) -- (off its symbol)
    local r, g, b = gui.pixel(img, rx, ry)
    if deck.name ~= "plus2" and deck.name ~= "plus2a" then   -- (their rec key is drawn white)
      check(r > g + 50 and r > b + 50, "%s: the rec key red on the screen at %d,%d: %d %d %d", name, rx, ry, r, g, b)
    end
    -- the picture: inside the window, of a fair size, and clear of the chassis' drawn part
    local px0, py0 = gui.at(win, pic, 0, 0)
    local px1, py1 = gui.at(win, pic, pic.w, pic.h)
    local shape = panel.boxShape
    local cx0, cy0 = gui.at(win, panel.chasis, 0, shape.h - shape.shown)   -- (the top of its drawn part)
    check(px0 >= 0 and py0 >= 0 and px1 <= W and py1 <= H and px1 - px0 >= 150 and py1 - py0 >= 120,
      "%s: the picture inside the window: %d,%d to %d,%d", name, px0, py0, px1, py1)
    check(cy0 >= 0, "%s: the chassis' top inside the window: %d", name, cy0)
    check(px1 <= cx0 + 1 or py1 <= cy0 + 1, "%s: the picture (to %d,%d) clear of the chassis (from %d,%d)", name,
      px1, py1, cx0, cy0)
  end
end

local function walk(deck, m, win, ctl)
  local name = "kvo tapedeck " .. deck.name
  win:title(name)
  gui.frameWait(name .. ": the title", function()
    local ok = os.execute("xdotool search --name '^" .. name .. "$' >/dev/null 2>&1")
    return ok == 0 or ok == true
  end)
  gui.present(win)   -- (shown on the screen before it takes the focus)
  local xdo = gui.xdotool(name)
  xdo("windowraise WIN windowfocus --sync WIN")
  -- (a view shown anew is laid out before the frame is drawn: its place is taken once it stays for a frame)
  local function point(v, x, y, click)
    local px, py
    gui.frameWait("a place for the pointer", function()
      local qx, qy = gui.at(win, v, x or v.w / 2, y or v.h / 2)
      local same = qx == px and qy == py
      px, py = qx, qy
      return same
    end)
    xdo(string.format("mousemove --window WIN %d %d%s", px, py, click and " click 1" or ""))
  end
  local panel = m:tapeDeck()
  check(panel and panel.menu and panel.menu.new, "%s: a deck with its pop-ups", deck.name)
  ctl:cmdAction("tape")
  gui.frameWait(deck.name .. ": the deck", function() return ctl.panel == panel and panel.color.a == 1 end)
  gui.frames(20)
  local menu, chooser = panel.menu, panel.menu.new
  if deck.popups == false then return fits(deck, panel, win, xdo) end

  -- the eject key: the block list over the keys
  point(panel.pauseButton, nil, nil, true)
  gui.frameWait(deck.name .. ": the block list", function() return shown(menu) end)
  point(menu.list, 20, 20)
  gui.frames(5)
  local img = gui.present(win)
  gui.save(img, gui.out .. "/tapedeck_" .. deck.name .. "_list.png")
  probeButton(win, img, menu.closeButton, "#048")
  probeButton(win, img, menu.insertButton, "#048")
  probeButton(win, img, menu.newButton, "#0b0")

  -- "New": the chooser over the deck, a tile per format with its description and its own cassette
  point(menu.newButton, nil, nil, true)
  gui.frameWait(deck.name .. ": the new-tape chooser", function() return shown(chooser) end)
  local tiles = chooser.grid.views
  check(#tiles >= 2, "%s: formats offered: %d", deck.name, #tiles)
  local images = {}
  for _, t in ipairs(tiles) do
    local inst = t.decoder.class.instances
    check(t.title == inst.description .. "\n" and t.title ~= t.decoder.ext .. "\n",
      "%s: the %s tile titled by its description: %q", deck.name, t.decoder.ext, tostring(t.title))
    local shows = t.picture.picture.image
    check(inst.image and shows == require("brx.render.image").named(inst.image) and not images[shows],
      "%s: the %s tile shows its own cassette", deck.name, t.decoder.ext)
    images[shows] = true
  end
  point(chooser.grid, 5, chooser.grid.h - 5)
  gui.frames(5)
  img = gui.present(win)
  gui.save(img, gui.out .. "/tapedeck_" .. deck.name .. "_new.png")
  probeButton(win, img, chooser.cancel, "#b00")
  local asked, answer
  function win.savePanel(_, groups, f) asked, answer = groups, f end
  point(tiles[1], nil, nil, true)
  gui.frameWait(deck.name .. ": the save dialog", function() return asked ~= nil end)
  check(asked[1].name == tiles[1].decoder.class.instances.description and asked[1][1] == tiles[1].decoder.ext,
    "%s: the save filter named by the description: %s", deck.name, tostring(asked[1].name))
  gui.frameWait(deck.name .. ": the chooser closed", function() return not chooser.visible end)

  -- "Cancel" on the chooser opened again, then "Close" on the block list
  point(menu.newButton, nil, nil, true)
  gui.frameWait(deck.name .. ": the chooser again", function() return shown(chooser) end)
  point(chooser.cancel, nil, nil, true)
  gui.frameWait(deck.name .. ": the chooser cancelled", function() return not chooser.visible and shown(menu) end)
  point(menu.closeButton, nil, nil, true)
  gui.frameWait(deck.name .. ": the block list closed", function() return not menu.visible end)
  fits(deck, panel, win, xdo)
  -- The save dialog's answer: the new tape in the deck, writable, read as this machine reads its tapes (the CPC's
  -- clock compensation), as a saved state reads it again.
  answer(home .. "/new_" .. deck.name)
  local tape = panel.tape
  check(tape and tape.path == home .. "/new_" .. deck.name .. "." .. tiles[1].decoder.ext and not panel.writeprotection,
    "%s: the new tape in the deck", deck.name)
  check(tape.handle.compensation == (m.tapeCompensation or 1), "%s: the new tape's compensation %s, the machine's %s",
    deck.name, tostring(tape.handle.compensation), tostring(m.tapeCompensation))
end

gui.steps(function()
  for _, deck in ipairs(DECKS) do
    if not deck.class then
      walk(deck, m48, first, firstCtl)
    else
      local cls = classes.get("machine", deck.class)
      local m = cls and cls.new { path = home .. "/" .. deck.name .. ".lson" }
      if not (m and m:romAvailable() == "ok") then
        print("no " .. deck.name .. " firmware: its deck is left out")
      else
        local win = Emulation.window(m, nil, {}, 800)
        local ctl = win.controller
        walk(deck, m, win, ctl)
        ctl.close = function(self)
          self:stop()
          self.audio:stop()
          self.window:hide()
        end
        win:close()
        gui.frames(5)
      end
    end
  end
  gui.finish()
end)
