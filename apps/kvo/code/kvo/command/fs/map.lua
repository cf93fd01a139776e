-- diskmap drive: every track and side of a floppy drive with the sectors read on it.
local Color = require("lumo.color")
local Theme = require("kvo.theme")
local Id = require("kvo.command.util.id")

local DiskMap = require("kvo.command"):derive("kvo.command.fs.map")

local format, rep = string.format, string.rep

DiskMap.name = "diskmap"
DiskMap.abr = "dm"
DiskMap.shortDescription = "Show the sector map of a floppy drive"

function DiskMap:help()
  return "#Display a map of disk sectors\n\n  ##Options\n\n  -- diskmap <<drive>>: Shows a map of disk sectors for the " ..
    "__drive__. \n     __drive__ must be a diskette drive, and there must be a disk inserted.\n  "
end

local function ink(name) return Color.new(Theme.palette()[name]) end

-- The colour of a sector: a CRC error, data written (any byte not 0xE5), or freshly formatted.
local function colorOf(s)
  if (tonumber(s.crc0) or 0) ~= 0 or (tonumber(s.crc1) or 0) ~= 0 then return ink("ink0") end
  local d = s.data
  if type(d) == "string" then
    if d:find("[^\229]") then return ink("ink6") end
  elseif d and d.sz then
    for i = 0, tonumber(d.sz) - 1 do
      if d.bytes[i] ~= 0xE5 then return ink("ink6") end
    end
  end
  return ink("darkest")
end

function DiskMap:action(cmdM, opt, param)
  if #param == 0 then error("no drive id", 0) end
  if #param > 1 then error("Syntax Error", 0) end
  local ident = Id.new(param[1])
  if not ident then error(format('invalid drive id "%s"', param[1]), 0) end
  local id = ident.name:lower()
  local drive = cmdM.io.drives[id]
  if not drive then error(format('Drive "%s" not mounted.', id), 0) end
  local tracks, sides = tonumber(drive.ntracks) or 0, tonumber(drive.nsides) or 0
  if tracks == 0 or not drive.readTrack then error("Is not a floppy drive.", 0) end
  local t = cmdM.terminal
  t:ink3("\n Tracks: "):ink0("%d\n", tracks):ink3(" Sides: "):ink0("%d\n\n", sides)
  for track = 0, tracks - 1 do
    for side = 0, sides - 1 do
      t:ink5("%d:%02d ", side, track)
      local ok, sectors = pcall(drive.readTrack, drive, track, side)
      if not ok or type(sectors) ~= "table" or #sectors == 0 then
        t:ink1("Unformatted\n")
      else
        for _, s in ipairs(sectors) do
          local c = colorOf(s)
          local bright = Color.new(math.min(1, c.r * 1.2), math.min(1, c.g * 1.2), math.min(1, c.b * 1.2), c.a)
          local n = tonumber(s.N) or 0
          local fill = rep("X", math.max(0, math.min(n, 16)))
          t:printc(c, "[%s", fill):printc(bright, "%02X:%02X", tonumber(s.C) or 0, tonumber(s.R) or 0)
            :printc(c, "%s] ", fill)
        end
        t:white("\n")
      end
    end
  end
  t:white("\n\n")
end

return DiskMap
