-- The third-party components the program ships, with the built-in resource holding each one's licence text
-- (Debian's copyright file of the package, embedded by resources/extra.list; the icon font's licence from
-- assets/icons; the firmware's notice from the firmware folder; openMSX's software database, with its credits). The about window's licences page lists them.
--
--   for _, e in ipairs(require("kvo.licenses").entries()) do print(e.name, #e.text) end
local M = {}

M.list = {
  { name = "LuaJIT", resource = "kvo_license_luajit" },
  { name = "LPeg", resource = "kvo_license_lpeg" },
  { name = "libuv", resource = "kvo_license_libuv" },
  { name = "GLFW", resource = "kvo_license_glfw" },
  { name = "zlib", resource = "kvo_license_zlib" },
  { name = "libzip", resource = "kvo_license_libzip" },
  { name = "SQLite", resource = "kvo_license_sqlite" },
  { name = "libmd", resource = "kvo_license_libmd" },
  { name = "OpenSSL", resource = "kvo_license_openssl" },
  { name = "http-parser", resource = "kvo_license_httpparser" },
  { name = "stb_image and stb_truetype", resource = "kvo_license_stb" },
  { name = "Roboto font", resource = "kvo_license_roboto" },
  { name = "DejaVu fonts", resource = "kvo_license_dejavu" },
  { name = "DSEG fonts", resource = "kvo_license_dseg" },
  { name = "Material Design Icons", resource = "kvo_license_mdi" },
  { name = "Content types (media-types)", resource = "kvo_license_mediatypes" },
  { name = "C-BIOS", resource = "kvo_license_cbios" },
  { name = "ZX Spectrum ROMs", resource = "kvo_license_spectrum_roms", firmware = true },
  { name = "openMSX software database", resource = "kvo_license_openmsx_softwaredb", optional = true,
    note = "The MSX cartridge types, titles, years and companies of the software database come from openMSX's "
      .. "softwaredb.xml (Debian openmsx-data): Copyright 2003 Nicolas Beyaert (initial database), 2004-2013 "
      .. "BlueMSX Team, 2005-2022 openMSX Team; Generation MSX ids by www.generation-msx.nl.\n\n" },
}

-- {name, text} for every component whose text this build holds (a firmware notice only with its firmware, an
-- optional component only when the build found it).
function M.entries()
  local resources = require("brx.resources")
  local out = {}
  for _, e in ipairs(M.list) do
    local d = resources.dataNamed(e.resource)
    if d then out[#out + 1] = { name = e.name, text = (e.note or "") .. tostring(d) }
    elseif not (e.firmware or e.optional) then out[#out + 1] = { name = e.name, text = "(licence text missing from this build)" } end
  end
  return out
end

-- The markdown table of docs/building.md's "Third-party components" section, made from `list` and the rows of
-- resources/extra.list (`extra`: that file's text) that embed each licence text.
function M.table(extra)
  local from = {}
  for line in extra:gmatch("[^\n]+") do
    local kind, name, a, b = line:match("^(%a+)%s+(%S+)%s+(%S+)%s+(%S+)")
    if kind == "package" then from[name] = string.format("Debian `%s`: `%s`", a, b)
    elseif kind == "generated" then from[name] = string.format("`%s`", (a:gsub("^{source}/", "")))
    elseif kind == "firmware" then from[name] = string.format("`%s` of the firmware folder (built in with its ROMs)", a) end
  end
  local rows = { "| component | resource | licence text |", "|---|---|---|" }
  for _, e in ipairs(M.list) do
    rows[#rows + 1] = string.format("| %s | `%s` | %s |", e.name, e.resource, from[e.resource] or "(not built in)")
  end
  return table.concat(rows, "\n") .. "\n"
end

return M
