-- Firmware vault import: the input offered as a ZIP archive (every member whose declared size the catalogue
-- holds is read) and as a plain file, into a vault folder of this process; the plain file also chosen by the
-- user for an entry without a published digest.
local fuzz = require("fuzz")
local Romvault = require("kvo.romvault")

local folder = fuzz.tempFile("", "vault-dir")
os.remove(folder)
os.execute("mkdir -p '" .. folder .. "'")
fuzz.atClose(function() os.execute("rm -rf '" .. folder .. "'") end)
local vault = Romvault.new(nil, folder)

function fuzzRun(s)
  local zip = fuzz.tempFile(s, "offer.zip")
  local plain = fuzz.tempFile(s, "offer.rom")
  vault:import({ zip, plain })
  vault:fill("kvo_rom_zxspectrum_pentagontr", plain)
end
