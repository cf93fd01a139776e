-- Cartridge entries of machine files (loadCarts on a fresh HX-10): the LSON of an entry whose path, when it has
-- one, is the rig's image of the entry's type (ASCII 16, Konami SCC, Konami, ASCII 8; else the ASCII 16 one); any
-- type, bank offsets, SCC, control values and RAM. A refused entry leaves the
-- machine as it was (no cartridge); an accepted one runs a frame, then the cartridge is ejected again.
local fuzz = require("fuzz")
local lson = require("lumo.data.lson")
local rig = require("msxrig")

local m, image, images = rig.rig()

function fuzzRun(s)
  local ok, e = pcall(lson.decode, s)
  if not ok or type(e) ~= "table" then return end
  if e.path ~= nil then e.path = images[e.type] or image end
  local before = rig.fingerprint(m)
  if pcall(m.loadCarts, m, e) then
    m:runFrames(1)
    m:eject(1)
  else
    fuzz.check(fuzz.same(rig.fingerprint(m), before), "a refused cartridge entry changed the machine")
  end
end
