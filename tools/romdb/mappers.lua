-- openMSX's mapper names (the <type> of a <megarom> or <rom> dump in its softwaredb.xml) and the cartridge types
-- of this program's MSX machines they stand for. A name missing here has no counterpart: romdb.lua leaves its
-- dumps out and counts them.
--
--   local mappers = dofile("tools/romdb/mappers.lua")
--   mappers.typeOf("megarom", "KonamiSCC")        --> "konamiscc"
--   mappers.typeOf("rom", nil, "0x8000")          --> "0x8000" (a plain cartridge and where it starts)
local M = {}

-- Bank-switched boards, by openMSX's name.
M.MEGAROM = {
  Konami = "konami",
  KonamiSCC = "konamiscc",
  ASCII8 = "ascii8",
  ASCII16 = "ascii16",
  GameMaster2 = "gamemaster2",
  ASCII8SRAM8 = "ascii8sram8",
  ASCII8SRAM2 = "ascii8sram2",
  ["R-Type"] = "r-type",
  CrossBlaim = "crossblaim",
}

-- Plain cartridges: a <rom> dump without a type, or a dump with one of these, is placed by its start address when the
-- dump gives one ("0x0000", "0x4000", "0x8000"), else by its size ("auto").
M.PLAIN = { Normal = true, Mirrored = true }
M.STARTS = { [0x0000] = "0x0000", [0x4000] = "0x4000", [0x8000] = "0x8000" }

-- The cartridge type of a dump: kind "rom" or "megarom", openMSX's type name (nil when the dump has none) and
-- start address text. nil when this program has no counterpart.
function M.typeOf(kind, name, start)
  if name and M.MEGAROM[name] then return M.MEGAROM[name] end
  if (name == nil and kind == "rom") or M.PLAIN[name] then
    if start == nil then return "auto" end
    local at = tonumber(start:match("^%s*0[xX](%x+)%s*$") or "", 16)
    return at and M.STARTS[at]
  end
  return nil
end

return M
