// The sheets on the application thread: the ZIP picker open over an archive of 5,000 members while a search is
// typed one key per frame (the filter runs on every key), and the selector sliding between two levels without
// pause. Prints the application thread's CPU time per frame (update, layout and draw), the median of many
// frames, against a budget of 2 ms.
//
//   bench_sheets     (needs a display: bench/run.sh runs it on a private Xvfb server)
//
// The scene is a script run by the program's own entry on the application thread, as the GUI tests are.
#include "scene_bench.h"

static const char *kScene = R"LUA(
local Window = require("brx.window")
local Data = require("lumo.data")
local ZipWriter = require("lumo.io.zipwriter")
local Queue = require("brx.thread.queue")
local theme = require("kvo.theme")
local ZipSelect = require("kvo.sheets.zipselect")
local Selector = require("kvo.sheets.selector")

local MEMBERS = 5000
local path = os.tmpname() .. ".zip"
local w = assert(ZipWriter.new(path))
local words = { "jet", "set", "willy", "manic", "miner", "knight", "lore", "atic", "atac", "head", "heels", "chase" }
local exts = { "tap", "tzx", "dsk", "rom", "txt" }
local byte = Data.new("x")
for i = 1, MEMBERS do
  local name = string.format("games/%s/%s %s %04d.%s", words[i % 12 + 1], words[(i * 7) % 12 + 1],
    words[(i * 5) % 12 + 1], i, exts[i % 5 + 1])
  assert(w:compress(name, byte))
end
assert(w:close())

local owner = { commandLock = function() end, machine = { loadMedia = function() end } }
local v = {}
local ctl = {}
function ctl:init(win)
  local bg = theme.background("normal")
  v.zip = ZipSelect.new { controller = owner }
  local tree = {}
  for i = 1, 20 do
    local childs = {}
    for j = 1, 20 do childs[j] = { name = "Model " .. i .. "." .. j, image = "kvo_machines_zxspectrum48k" } end
    tree[i] = { name = "Family " .. i, image = "kvo_machines_cpc464", childs = childs }
  end
  v.selector = Selector.new { controller = owner, data = tree }
  bg:add(v.zip, v.selector)
  win:add(bg)
end
local win = Window.new(ctl, "bench_sheets", 960, 600, 0, 0)
win:show()
win.mustShow = false

local function frame()
  win:update(1 / 60, 60)
  win:draw()
end


local z = v.zip
z:openZip(path, { "tap", "tzx", "dsk", "rom" }, {})
for _ = 1, 90 do frame() end -- the sheet slides in; warm the meshes, programs and the JIT
local typed = "willy set knight 12"
local typing, typing95 = median(function(i)
  local k = (i - 1) % (#typed + 1)
  if k == 0 then
    z.search:setText("")
  else
    z.search:textInput({ text = typed:sub(k, k) })
  end
  frame()
end, 400)
local zdraw = median(function() win.dirty = true; win:draw() end, 200)
print(string.format("ZIP picker over %d members (%d listed), a key typed every frame: %.3f ms per frame (95%%: %.3f ms; application thread CPU, budget 2 ms); its draw alone %.3f ms",
  MEMBERS, #z.members, typing, typing95, zdraw))
z:close()
for _ = 1, 90 do frame() end
os.remove(path)

local s = v.selector
s:show()
for _ = 1, 90 do frame() end
local down = true
local sliding, sliding95 = median(function(i)
  if not s.animating then
    if down then
      s.l1.list:select(s.current[i % 20 + 1])
      s:goNext()
    else
      s:goPrevious()
    end
    down = not down
  end
  frame()
end, 400)
local sdraw = median(function() win.dirty = true; win:draw() end, 200)
print(string.format("Selector sliding between two levels without pause: %.3f ms per frame (95%%: %.3f ms; application thread CPU, budget 2 ms); a still frame's draw %.3f ms",
  sliding, sliding95, sdraw))
Queue.new(__out):push("quit")
)LUA";

int main(int, char **argv) { return runSceneScript(kScene, argv[0], "bench_sheets"); }
