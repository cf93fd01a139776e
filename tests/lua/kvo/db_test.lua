-- The software database: a fixture written by python3's sqlite3 module, and the built-in database against the
-- committed list and the test cartridges the build writes.
local t = require("testing")
local Db = require("kvo.db")
local Data = require("lumo.data")

local function python()
  if os.execute("command -v python3 >/dev/null 2>&1") ~= 0 then t.skip("python3 is not installed") end
end

local KNOWN = "a cartridge image"

-- A database image with the three tables and a few rows, optionally zlib-compressed.
local function fixture(compressed)
  python()
  local path = os.tmpname()
  local ok = os.execute(string.format([[python3 - '%s' '%s' %s <<'PY'
import sqlite3, sys, os, zlib
path, sha = sys.argv[1], sys.argv[2]
os.remove(path)
c = sqlite3.connect(path)
c.executescript("""
CREATE TABLE msxdb_romdetails (HashID INTEGER PRIMARY KEY, GameID INTEGER, RomType TEXT, SHA1 TEXT, Remark TEXT,
  Meta TEXT, Dump TEXT, Active INTEGER, Size INTEGER);
CREATE TABLE msxdb_rominfo (GameID INTEGER PRIMARY KEY, GenMSXId INTEGER, GameName TEXT, Year TEXT,
  CompanyID1 INTEGER, CompanyID2 INTEGER, Platform TEXT);
CREATE TABLE msxdb_company (company_id INTEGER PRIMARY KEY, shortname TEXT, fullname TEXT, country TEXT);
""")
c.execute("INSERT INTO msxdb_company VALUES (1, 'Acme', 'Acme Software', 'NL')")
c.execute("INSERT INTO msxdb_company VALUES (2, 'Other', 'Other Ltd', 'UK')")
c.execute("INSERT INTO msxdb_rominfo VALUES (10, 5, 'Known Game', '1986', 1, NULL, 'MSX')")
c.execute("INSERT INTO msxdb_rominfo VALUES (11, 6, 'Second', '1987', 2, NULL, 'MSX')")
c.execute("INSERT INTO msxdb_romdetails VALUES (1, 10, 'ascii16', ?, 'r', NULL, 'OK', 1, 16)", (sha,))
c.execute("INSERT INTO msxdb_romdetails VALUES (2, 11, 'konami', ?, NULL, NULL, 'OK', 1, 16)", ('0' * 40,))
c.commit()
c.close()
if sys.argv[3] == 'z':
    data = open(path, 'rb').read()
    open(path, 'wb').write(zlib.compress(data))
PY]], path, Data.sha1str(KNOWN):upper(), compressed and "z" or "plain"))
  t.eq(ok, 0, "python3 wrote the fixture")
  local d = Data.new(t.readFile(path))
  os.remove(path)
  return d
end

t.case("search, company and a read-only image (plain and compressed)", function()
  for _, compressed in ipairs({ false, true }) do
    local db = Db.new(fixture(compressed))
    local row, sha = db:search(KNOWN)
    t.eq(sha, Data.sha1str(KNOWN):upper())
    t.eq({ row.RomType, row.GameName, row.Year, row.CompanyID1, row.SHA1 }, { "ascii16", "Known Game", "1986", 1, sha })
    t.eq({ db:search(Data.new("unknown image")) }, { nil, Data.sha1str("unknown image"):upper() })
    t.eq(db:company(row.CompanyID1).shortname, "Acme")
    t.eq(db:company(2).fullname, "Other Ltd")
    t.eq({ db:company(3), db:company("1 or 1=1"), db:company("1; drop table msxdb_company") }, { nil, nil, nil })
    t.eq(db:find(sha:lower()).GameName, "Known Game")
    -- a digest with a quote is a value, not SQL
    t.eq({ db:find('" or "1"="1') }, { nil })
    local ok, err = db.db:E("INSERT INTO msxdb_company VALUES (9, 'x', 'y', 'z')")
    t.eq(ok, false)
    t.ok(err:find("readonly", 1, true), err)
    t.eq(db:company(9), nil)
  end
  t.raises(function() Db.new(Data.new("not a database at all")) end, "kvo.db: zlib")
  t.raises(function() Db.new(Data.new("SQLite format 3\0" .. string.rep("\0", 100))) end, "kvo.db")
end)

t.case("the built-in database holds every row of the committed list, and the test cartridges match", function()
  local list = t.readFile(t.root .. "/tools/romdb/roms.list")
  if not list then t.skip("no tools/romdb/roms.list beside the tests") end
  local db = Db.new()
  local generated = 0
  for line in list:gmatch("[^\n]+") do
    line = line:gsub("#.*", "")
    local rest = line:match("^%s*rom%s+(.-)%s*$")
    if rest then
      local f = {}
      for v in (rest .. "|"):gmatch("(.-)|") do f[#f + 1] = v:match("^%s*(.-)%s*$") end
      local row = db:find(f[1])
      t.ok(row, "found " .. f[1])
      t.eq({ row.SHA1, row.RomType, row.GameName, row.Year }, { f[1]:upper(), f[2], f[3], f[4] })
      t.eq(db:company(row.CompanyID1).shortname ~= nil, true)
      if f[7] == "generated" then
        -- the image the build wrote (the tests run in the build folder)
        local image = t.readFile("gen/extra/romdb/" .. f[2] .. ".rom")
        if not image then t.skip("no generated cartridges in gen/extra/romdb (run from the build folder)") end
        t.eq(Data.sha1str(image):upper(), f[1], f[2])
        t.eq(image:sub(1, 2), "AB")
        local r, sha = db:search(image)
        t.eq({ r and r.RomType, sha }, { f[2], f[1] })
        generated = generated + 1
      end
    end
  end
  t.eq(generated, 9)
end)

-- openMSX's mapper names and the cartridge types they become (tools/romdb/mappers.lua, run by the build).
t.case("openMSX's mapper names map to the MSX machines' cartridge types; the rest have no counterpart", function()
  local mappers = dofile(t.root .. "/tools/romdb/mappers.lua")
  local carts = require("kvo.machine.msx.cartridges")
  local cases = {
    { "megarom", "Konami", nil, "konami" }, { "megarom", "KonamiSCC", nil, "konamiscc" },
    { "megarom", "ASCII8", nil, "ascii8" }, { "megarom", "ASCII16", nil, "ascii16" },
    { "megarom", "GameMaster2", nil, "gamemaster2" }, { "megarom", "ASCII8SRAM8", nil, "ascii8sram8" },
    { "megarom", "ASCII8SRAM2", nil, "ascii8sram2" }, { "megarom", "R-Type", nil, "r-type" },
    { "megarom", "CrossBlaim", nil, "crossblaim" },
    { "rom", nil, nil, "auto" }, { "rom", nil, "0x4000", "0x4000" }, { "rom", "Normal", "0x8000", "0x8000" },
    { "rom", nil, "0X0000", "0x0000" }, { "megarom", "Normal", nil, "auto" }, { "rom", "Mirrored", nil, "auto" },
    { "rom", nil, "0xC000", nil }, { "rom", "page23", nil, nil }, { "megarom", nil, nil, nil },
    { "megarom", "GenericKonami", nil, nil }, { "megarom", "ASCII16SRAM2", nil, nil },
    { "megarom", "KoeiSRAM32", nil, nil }, { "megarom", "16kb", nil, nil },
  }
  local seen = {}
  for _, c in ipairs(cases) do
    local got = mappers.typeOf(c[1], c[2], c[3])
    t.eq(got, c[4], table.concat({ c[1], tostring(c[2]), tostring(c[3]) }, " "))
    if got then
      seen[got] = true
      -- a type the machines build as it is, never replaced by their guess
      t.ok(carts.BOARDS[got], got)
      t.eq({ carts.typeFor(got, Data.new(string.rep("\0", 32768))) }, { got, false }, got)
    end
  end
  for name, v in pairs(mappers.MEGAROM) do t.ok(seen[v], name .. " is in the cases") end
end)

-- A few dumps of each mapped type, read from openMSX's file as the build read it, against the built-in database.
t.case("the built-in database holds openMSX's MSX dumps with their mapped types, and none of the rest", function()
  local path = "/usr/share/openmsx/softwaredb.xml"
  local xml = t.readFile(path)
  t.ok(xml, path .. " is missing: install Debian's openmsx-data (tools/setup.sh does) and build again")
  local mappers = dofile(t.root .. "/tools/romdb/mappers.lua")
  local db = Db.new()
  local checked, absent, per = 0, 0, {}
  for block in xml:gmatch("<software>(.-)</software>") do
    local system = block:match("<system>(.-)</system>")
    local title = block:match("<title>(.-)</title>"):gsub("&amp;", "&")
    for dump in block:gmatch("<dump>(.-)</dump>") do
      local kind, body = dump:match("<(%a+)>(.-)</%1>$")
      local hash = body:match("<hash>(%x+)</hash>")
      local name = body:match("<type>(.-)</type>")
      local want = system == "MSX" and mappers.typeOf(kind, name, body:match("<start>(.-)</start>")) or nil
      local key = want or (system .. tostring(name))
      per[key] = (per[key] or 0) + 1
      if per[key] <= 3 then
        local row = db:find(hash)
        if want then
          t.ok(row, title .. " " .. hash)
          -- of a digest listed under two titles the first is kept
          if row and row.GameName == title then
            t.eq(row.RomType, want, title)
            checked = checked + 1
          end
        else
          t.eq(row, nil, title .. " (" .. system .. ", " .. tostring(name) .. ") is left out")
          absent = absent + 1
        end
      end
    end
  end
  t.ok(checked > 30 and absent > 30, checked .. " dumps found, " .. absent .. " left out")
  local row = db:find("9ADCA375055513783A7680DF7B3788858BD3C602")
  t.eq(row and row.GameName, "Mapper test (konami)")      -- the project's own list stays
end)
