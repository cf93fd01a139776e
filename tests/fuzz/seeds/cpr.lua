-- Seeds of the CPR target (the first byte picks the name: even ".cpr", odd ".bin"): a page 0 chunk, pages 0-2
-- after a "fmt " chunk, a zero-length chunk, a RIFF length past the file, a page above 31, and a raw file.
-- Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))

local function le32(n) return string.char(n % 256, math.floor(n / 256) % 256, math.floor(n / 65536) % 256, 0) end
local function chunk(id, data) return id .. le32(#data) .. data end
local function cpr(chunks, extra)
  local body = "AMS!" .. table.concat(chunks)
  return "\0RIFF" .. le32(#body + (extra or 0)) .. body
end

fuzz.writeSeeds(assert(arg[1], "usage: cpr.lua FOLDER"), {
  ["one.cpr"] = cpr({ chunk("cb00", "\243\24\254") }),
  ["three.cpr"] = cpr({ chunk("fmt ", "\0\0\0\0"), chunk("cb00", ("\1"):rep(300)), chunk("cb01", "\2"),
    chunk("cb02", ("\3"):rep(16384)) }),
  ["empty.cpr"] = cpr({ chunk("cb07", "") }),
  ["long.cpr"] = cpr({ chunk("cb31", "end") }, 40),
  ["page40.cpr"] = cpr({ chunk("cb40", "x") }),
  ["raw.bin"] = "\1" .. ("\243\24\254"):rep(100),
})
