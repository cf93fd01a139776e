-- rom [-r]: the firmware slots with the SHA-1 of the image in use and the built-in image it is; -r first puts
-- the model's default firmware back (under the lock).
local Data = require("lumo.data")

local Rom = require("kvo.command"):derive("kvo.command.machine.rom")

Rom.name = "rom"
Rom.abr = "rr"
Rom.shortDescription = "Show the roms crc"

function Rom:args() return { r = 0 } end

function Rom:lock() return true end

function Rom:help()
  return "#Shows the crc32 of the machine roms\n\n  ##Options\n\n  -- rom: Shows the crc32 of the machine roms\n" ..
    "  -- rom -r: Restore the roms and shows the crc32\n  "
end

local function sha1(d)
  if d == nil then return "" end
  if Data.isData(d) then return Data.sha1str(d) end
  return Data.sha1str(tostring(d))
end

function Rom:action(cmdM, opt)
  local t, m = cmdM.terminal, cmdM.machine
  if opt.r then
    t:positive("\nRestoring roms...\n")
    if type(m.loadDefaultRom) ~= "function" then error("No default firmware for this machine", 0) end
    m:loadDefaultRom()
  end
  local slots = m.configurableRoms and m:configurableRoms() or {}
  local used = m.roms and m:roms() or {}
  t:normal("\n")
  t:tHeader(12, 42, 26)
  t:normal("┃"):ink5("%s", cmdM:centered(12, "Name")):normal("┃"):ink5("%s", cmdM:centered(42, "SHA1SUM")):normal("┃")
    :ink5("%s", cmdM:centered(26, "Detected")):normal("┃\n")
  t:tSep(12, 42, 26)
  for i, slot in ipairs(slots) do
    local current = sha1(used[i] and used[i].data)
    local found
    for _, c in ipairs(slot) do
      if sha1(c.data) == current then found = c.name end
    end
    local label = tostring(slot.label or "")
    t:normal("┃"):ink1("%11s ", label:sub(1, -2)):normal("┃"):ink3(" %40s ", current):normal("┃")
    if found then t:ink7(" %-25s", found) else t:ink0(" %-25s", "Unknown") end
    t:normal("┃\n")
  end
  t:tFooter(12, 42, 26)
  t:normal("\n")
end

return Rom
