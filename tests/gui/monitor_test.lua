-- The debugger's monitor window over the test machine (the native 48K on the shared 48K ROM) in the emulation
-- window, with the null audio back end, stopped in mid-frame: Raster shows the lines drawn so far over the
-- checkerboard, Raster & Previous the same lines over the grey previous frame, Last Frame the whole last frame;
-- one stepT refreshes the shown monitor once and an unchanged one is not refreshed unless forced (texture uploads
-- counted); the ULA views show a pattern written into screen memory; a Last Frame monitor open while frames are
-- made leaves every frame to the emulation view (shown, or taken undrawn when its pixels are those shown).
-- References of each view on the stopped machine.
local gui = require("guitest")
local ffi = require("ffi")

local here = (arg[1] or ""):match("^(.*)/gui/[^/]*$") or "../tests"
package.path = here .. "/lua/?.lua;" .. package.path
local tm = require("testmachine")

local check = gui.check

if not tm:romAvailable() then return gui.skip("no firmware " .. tm.ROM) end

gui.home("monitor")
noShader = true

local Emulation = require("kvo.controller.emulation")
local MonitorLayer = require("kvo.layers.emulation.debugMonitor")
local Texture = require("brx.render.texture")
local Spectrum = require("kvo.machine.zxspectrum.spectrum48k")

local m = tm.new { mode = "boot" }
-- the Spectrum class's screen renders and ULA views, on the test machine's native 48K
m._prefix = "spectrum48kpal"
m.updateUlaMain, m.ulaPage, m.addDebugViews = Spectrum.instances.updateUlaMain, Spectrum.instances.ulaPage,
  Spectrum.instances.addDebugViews
m._ulaViews = Spectrum.instances._ulaViews

local win = Emulation.window(m, function(ctl)
  ctl.noreset = true
  m:bootFast()
end, nil, 800)
local ctl = gui.stepInUpdate(win.controller)

local function compare(img, name)
  gui.save(img, gui.out .. "/" .. name .. ".png")
  gui.matches(img, name, { tolerance = 2, maxDiff = math.floor(img.w * img.h * 0.002) })
end

-- Texture uploads, by texture.
local uploads = setmetatable({}, { __mode = "k" })
local update = Texture.instances.update
function Texture.instances:update(...)
  uploads[self] = (uploads[self] or 0) + 1
  return update(self, ...)
end
local function count(t) return t and uploads[t] or 0 end

-- The first row of the partial frame not drawn yet (the chain's temporary buffer, filled here without an
-- upload, is zero from there).
local function rasterRow(chain)
  ffi.C.kvoEmulationControllerActualFrame(ctl.handle)
  local h = chain.handle
  local w = tonumber(h.w)
  for y = 0, tonumber(h.h) - 1 do
    if h.temp[y * w + 4] == 0 and h.temp[y * w + w - 4] == 0 then return y end
  end
  return tonumber(h.h)
end

-- The screen pixel of picture pixel (px, py) of a monitor view (picture size pw x ph).
local function at(view, px, py, pw, ph)
  local s = view:getWindow():scale()
  local sx, sy = view:screenCoords(view.mx + (px + 0.5) / pw * view.aw, view.my + (py + 0.5) / ph * view.ah)
  return math.floor(sx * s), math.floor(sy * s)
end

local function grey(px) return px[1] == px[2] and px[2] == px[3] end
local function pixel(img, x, y) return { gui.pixel(img, x, y) } end

gui.steps(function()
  gui.frameWait("the machine running", function() return ctl:running() and tonumber(m:frame()) > 260 end)
  ctl:debug(true)
  gui.frames(2)
  local chain = m.chain
  local W, H = tonumber(chain.handle.w), tonumber(chain.handle.h)
  -- stop in mid-frame, at the start of a line (the same picture every run)
  local target = math.floor(H / 2)
  ctl:stepMonitorLine()
  for _ = 1, 700 do
    if rasterRow(chain) == target then break end
    ctl:stepMonitorLine()
  end
  local row = rasterRow(chain)
  check(row == target, "stopped in mid-frame (row %d of %d)", row, H)

  local list = MonitorLayer.viewList(m)
  local names = {}
  for i, e in ipairs(list) do names[e.name] = i end
  check(names["Last Frame"] == 1 and names.Raster == 2 and names["Raster & Previous"] == 3 and names.ULA == 4,
    "the view list")
  local mw = ctl:debugMonitor(list)
  check(mw and ctl.debuggerWindows[mw], "the monitor window is registered")
  local layer = mw.monitor
  check(mw.window.titleText == "Monitor", "the window's title")
  gui.frameWait("the monitor window shown", function() return mw.window.visible end)

  local function show(name)
    layer:select(names[name])
    layer.selector:selectIndex(names[name], false)
    gui.frames(2)
    return layer.actual, gui.present(mw.window)
  end

  -- Raster: the lines drawn so far, the checkerboard below.
  local v, img = show("Raster")
  compare(img, "monitor_raster")
  local above = pixel(img, at(v, 20, row - 20, W, H))
  local below = pixel(img, at(v, 20, row + 20, W, H))
  local below2 = pixel(img, at(v, 20 + W / 72, row + 20, W, H))
  check(not (grey(above) and above[1] < 110), "picture above the raster line: %d %d %d", above[1], above[2], above[3])
  check(grey(below) and grey(below2) and below[1] ~= below2[1] and math.max(below[1], below2[1]) <= 103,
    "checkerboard below the raster line: %d, %d", below[1], below2[1])

  -- Raster & Previous: the same lines, the previous frame in grey below.
  v, img = show("Raster & Previous")
  compare(img, "monitor_previous")
  local pAbove = pixel(img, at(v, 20, row - 20, W, H))
  local pBelow = pixel(img, at(v, 20, row + 20, W, H))
  check(pAbove[1] == above[1] and pAbove[2] == above[2] and pAbove[3] == above[3], "the same lines above")
  check(grey(pBelow) and pBelow[1] >= 51, "grey previous frame below: %d %d %d", pBelow[1], pBelow[2], pBelow[3])

  -- Last Frame: the whole frame, drawn alike above and below.
  v, img = show("Last Frame")
  compare(img, "monitor_last")
  local lBelow = pixel(img, at(v, 20, row + 20, W, H))
  check(not grey(lBelow) or lBelow[1] > 110, "the whole frame below the raster line: %d %d %d", lBelow[1],
    lBelow[2], lBelow[3])

  -- One stepT refreshes the shown monitor once; unchanged, nothing is uploaded unless forced.
  v = show("Raster")
  local n0 = count(chain.w0)
  gui.frames(3)
  check(count(chain.w0) == n0, "no upload while the machine stands")
  ctl:stepT()
  gui.frames(3)
  check(count(chain.w0) == n0 + 1, "one upload after one stepT: %d", count(chain.w0) - n0)
  v.forceUpdate = true
  gui.frames(2)
  check(count(chain.w0) == n0 + 2, "a forced refresh uploads")
  -- Raster & Previous: a step uploads the frame being drawn; the previous frame again only once a frame ended.
  v = show("Raster & Previous")
  local w1, l1 = count(chain.w0), count(chain.lf)
  ctl:stepT()
  gui.frames(3)
  check(count(chain.w0) == w1 + 1 and count(chain.lf) == l1,
    "Raster & Previous: a step refreshes the raster only: %d %d", count(chain.w0) - w1, count(chain.lf) - l1)
  local f0 = tonumber(m:frame())
  ctl:stepMonitorLine()
  for _ = 1, 700 do
    if tonumber(m:frame()) ~= f0 then break end
    ctl:stepMonitorLine()
  end
  gui.frames(3)
  check(tonumber(m:frame()) ~= f0 and count(chain.lf) == l1 + 1, "Raster & Previous: a finished frame refreshes the previous frame: %d",
    count(chain.lf) - l1)

  -- ULA views: a pattern in screen memory (left half ink, right half paper; black ink on white paper).
  local cpu = m:getBlock("cpu")
  for a = 0x4000, 0x57FF do cpu.set(m, a, (a % 32) < 16 and 0xFF or 0x00) end
  for a = 0x5800, 0x5AFF do cpu.set(m, a, 0x38) end
  local ink = tonumber(m.handle.palette[0])
  local paper = tonumber(m.handle.palette[7])
  local function rgb(px) return { px % 256, math.floor(px / 256) % 256, math.floor(px / 65536) % 256 } end
  for _, e in ipairs({ { "ULA", rgb(ink), rgb(paper) }, { "ULA Bitmap", { 255, 255, 255 }, { 0, 0, 0 } } }) do
    v, img = show(e[1])
    compare(img, "monitor_" .. e[1]:lower():gsub(" ", "_"))
    for _, p in ipairs({ { 40, 40, e[2] }, { 200, 150, e[3] } }) do
      local x, y = at(v, p[1], p[2], 256, 192)
      gui.probe(img, x, y, { p[3][1], p[3][2], p[3][3], 255 }, 2)
    end
  end
  v, img = show("ULA Attributes")
  compare(img, "monitor_ula_attributes")

  -- Frames made while a Last Frame monitor is open all reach the emulation view.
  v = show("Last Frame")
  local monitorSelects, viewAdvances = 0, 0
  local inMonitor = false
  local updateView = v.updateView
  function v:updateView(...)
    inMonitor = true
    updateView(self, ...)
    inMonitor = false
  end
  local select = chain.select
  function chain:select(...)
    local ir = self.handle.ir
    select(self, ...)
    if inMonitor then
      monitorSelects = monitorSelects + 1
    elseif self.handle.ir ~= ir then
      viewAdvances = viewAdvances + 1
    end
  end
  -- (a frame with the very pixels shown is taken before the draw, without a select)
  local skipSame = chain.skipSame
  function chain:skipSame(...)
    local n = skipSame(self, ...)
    if not inMonitor then viewAdvances = viewAdvances + n end
    return n
  end
  local lf0 = count(chain.lf)
  local N = 6
  for _ = 1, N do
    ctl:stepMonitorFrame()
    gui.frames(1)
    gui.present(win)
    gui.present(mw.window)
  end
  chain.select, chain.skipSame = nil, nil
  check(count(chain.lf) - lf0 == N, "the monitor refreshed once a frame: %d", count(chain.lf) - lf0)
  check(monitorSelects == 0, "the monitor takes no frame from the chain")
  check(viewAdvances == N, "the emulation view showed %d of %d frames", viewAdvances, N)

  mw.window:hide()

  -- The ZX-Uno's radastan views (a native ZX-Uno record that is not run): colour k of the palette in use at
  -- nibble k; the lower half of RAM bank 5 all colour 1, the upper half of bank 7 colours 2 and 3 in turn.
  require("kvo.interfaces.machine.zxuno")
  local Zxuno = require("kvo.machine.zxspectrum.zxuno")
  local zh = ffi.gc(ffi.C.zxunoCreateMachine(), ffi.C.zxunoFree)
  local zx = { handle = zh, _prefix = "zxuno", updateRadas = Zxuno.instances.updateRadas }
  function zx:kvoMachine() return self.handle.machine end
  local colours = { [0] = 0x000000, 0x0000FF, 0x00FF00, 0xFF0000 }
  for k = 0, 63 do zh.ulaPlusPaletteARGB[k] = colours[k] or 0x808080 end
  zh.radaspalbank, zh.radasoffset, zh.radaspadding = 0, 0, 0
  for i = 0, 0x3FFF do
    zh.ram[10][i] = i < 0x2000 and 0x11 or 0
    zh.ram[14][i] = i >= 0x2000 and 0x23 or 0
  end
  local zctl = { machine = zx }
  function zctl:dettachWindow() end
  local rw = require("kvo.window.debugMonitor").new(zctl, {
    { name = "Radastan (ram5) &4000", class = "kvo.view.debugMonitor.zxspectrum.radas", mode = "radastan00" },
    { name = "Radastan (ram7) &6000", class = "kvo.view.debugMonitor.zxspectrum.radas", mode = "radastan11" },
    { name = "Radastan (ram5) &6000", class = "kvo.view.debugMonitor.zxspectrum.radas", mode = "radastan01" } })
  gui.frameWait("the radastan window shown", function() return rw.window.visible end)
  local function radas(n, name, probes)
    rw.monitor:select(n)
    gui.frames(2)
    local rimg = gui.present(rw.window)
    compare(rimg, name)
    for _, p in ipairs(probes) do
      local x, y = at(rw.monitor.actual, p[1], p[2], 128, 96)
      local c = colours[p[3]]
      gui.probe(rimg, x, y, { c % 256, math.floor(c / 256) % 256, math.floor(c / 65536), 255 }, 2)
    end
  end
  radas(1, "monitor_radastan00", { { 10, 10, 1 }, { 117, 85, 1 } })
  radas(2, "monitor_radastan11", { { 10, 10, 2 }, { 11, 10, 3 }, { 117, 85, 3 } })
  radas(3, "monitor_radastan01", { { 10, 10, 0 }, { 117, 85, 0 } })
  rw.window:hide()

  ctl:debug(false)
  gui.finish()
end)
