-- Writes the software database (resource kvo_db_rom): the three tables the program reads, as a SQLite image
-- compressed with zlib, from the project's text list roms.list and, when it is installed, openMSX's software
-- database (softwaredb.xml of Debian's openmsx-data: its MSX dumps with title, year, company and mapper type; a
-- mapper this program has no counterpart for is left out and counted, see mappers.lua). It also writes one small
-- MSX cartridge image per mapper type the MSX machines understand into the folder "romdb" beside the output, and
-- checks that the list names each with its SHA-1 and type.
--
--   luajit romdb.lua roms.list out.bin [softwaredb.xml]
--
-- Runs under plain LuaJIT at build time; SQLite, zlib and OpenSSL (SHA-1) are reached through the FFI.
local ffi = require("ffi")

ffi.cdef [[
typedef struct sqlite3 sqlite3;
int sqlite3_open(const char *filename, sqlite3 **db);
int sqlite3_close(sqlite3 *db);
int sqlite3_exec(sqlite3 *db, const char *sql, void *cb, void *arg, char **err);
const char *sqlite3_errmsg(sqlite3 *db);
unsigned long compressBound(unsigned long n);
int compress2(uint8_t *dest, unsigned long *destLen, const uint8_t *src, unsigned long n, int level);
unsigned char *SHA1(const unsigned char *d, size_t n, unsigned char *md);
]]

local sqlite = ffi.load("sqlite3")
local zlib = ffi.load("z")
local crypto = ffi.load("crypto")

local listPath, outPath, xmlPath = arg[1], arg[2], arg[3]
if not (listPath and outPath) then
  io.stderr:write("usage: luajit romdb.lua LIST OUTPUT [SOFTWAREDB.XML]\n")
  os.exit(2)
end

local function fail(msg)
  io.stderr:write("romdb: ", msg, "\n")
  os.exit(1)
end

local function sha1(s)
  local md = ffi.new("unsigned char[20]")
  crypto.SHA1(s, #s, md)
  local out = {}
  for i = 0, 19 do out[#out + 1] = string.format("%02X", md[i]) end
  return table.concat(out)
end

local function writeFile(path, s)
  local f = io.open(path, "wb")
  if not f then fail("cannot write " .. path) end
  f:write(s)
  f:close()
end

---------------------------------------------------------------------------------------------------------------
-- Test cartridges: every bank starts with an MSX "AB" header (INIT = 0x4010) and the same routine, so that the
-- routine runs on whatever bank a register puts under it: it shows its slot in page 2 too, walks every bank through the type's bank registers,
-- then writes the bank stamps seen at 0x5FFF, 0x7FFF, 0x9FFF and 0xBFFF into video memory at 0x3FF0 and the
-- stamp at 0xBFFF (the last bank) as the border colour, and stops. Every bank ends with "KVOBANK" and its number;
-- bank 0 also holds the type's name.

local TYPES = {
  -- type, bank size, banks, bank registers
  { "konami", 8192, 8, { 0x6000, 0x8000, 0xA000 } },
  { "konamiscc", 8192, 8, { 0x5000, 0x7000, 0x9000, 0xB000 } },
  { "ascii8", 8192, 8, { 0x6000, 0x6800, 0x7000, 0x7800 } },
  { "ascii16", 16384, 4, { 0x6000, 0x7000 } },
  { "gamemaster2", 8192, 16, { 0x6000, 0x8000, 0xA000 } },
  { "ascii8sram8", 8192, 8, { 0x6000, 0x6800, 0x7000, 0x7800 } },
  { "ascii8sram2", 8192, 8, { 0x6000, 0x6800, 0x7000, 0x7800 } },
  { "r-type", 16384, 16, { 0x7000 } },
  { "crossblaim", 16384, 4, { 0x4045 } },
}

local function cartridge(name, bankSize, banks, regs)
  local code = { 0xF3 }                            -- di
  local function emit(...)
    for _, b in ipairs({ ... }) do code[#code + 1] = b end
  end
  -- the slot of page 1 (where the firmware called us) for page 2 too: in a,(0xA8); ld b,a; and 0x0C;
  -- add a,a; add a,a; ld e,a; ld a,b; and 0xCF; or e; out (0xA8),a
  emit(0xDB, 0xA8, 0x47, 0xE6, 0x0C, 0x87, 0x87, 0x5F, 0x78, 0xE6, 0xCF, 0xB3, 0xD3, 0xA8)
  emit(0x0E, 0x00)                                  -- ld c,0
  local loopAt = #code
  for _, r in ipairs(regs) do
    emit(0x79, 0x32, r % 256, math.floor(r / 256))  -- ld a,c; ld (r),a
  end
  emit(0x0C, 0x79, 0xFE, banks)                     -- inc c; ld a,c; cp banks
  emit(0x20, (loopAt - (#code + 2)) % 256)          -- jr nz,loop
  emit(0x3A, 0xFF, 0xBF, 0xE6, 0x0F)                -- ld a,(0xBFFF); and 15
  emit(0xD3, 0x99, 0x3E, 0x87, 0xD3, 0x99)          -- out (0x99),a; ld a,0x87; out (0x99),a: border colour
  emit(0x3E, 0xF0, 0xD3, 0x99, 0x3E, 0x7F, 0xD3, 0x99) -- video memory write address 0x3FF0
  for _, a in ipairs({ 0x5FFF, 0x7FFF, 0x9FFF, 0xBFFF }) do
    emit(0x3A, a % 256, math.floor(a / 256), 0xE3, 0xE3, 0xD3, 0x98)  -- ld a,(a); ex (sp),hl x2; out (0x98),a
  end
  emit(0x18, 0xFE)                                  -- jr $
  local parts = {}
  for n = 0, banks - 1 do
    local bank = {}
    -- header: "AB", INIT = 0x4010, STATEMENT, DEVICE, TEXT = 0, reserved
    bank[1] = "AB" .. string.char(0x10, 0x40) .. string.rep("\0", 12)
    for _, b in ipairs(code) do bank[#bank + 1] = string.char(b) end
    if n == 0 then bank[#bank + 1] = "Mapper test (" .. name .. ")\0" end
    local used = #table.concat(bank)
    bank[#bank + 1] = string.rep("\255", bankSize - used - 8)
    bank[#bank + 1] = "KVOBANK" .. string.char(n)
    parts[#parts + 1] = table.concat(bank)
  end
  return table.concat(parts)
end

---------------------------------------------------------------------------------------------------------------
-- The list

local companies, roms = {}, {}
local lineNo = 0
local function fields(rest, n, kind)
  local out = {}
  for f in (rest .. "|"):gmatch("(.-)|") do out[#out + 1] = f:match("^%s*(.-)%s*$") end
  if #out ~= n then fail(string.format("%s:%d: a %s line has %d fields separated by |", listPath, lineNo, kind, n)) end
  return out
end

for line in io.lines(listPath) do
  lineNo = lineNo + 1
  line = line:gsub("#.*", "")
  local kind, rest = line:match("^%s*(%a+)%s+(.-)%s*$")
  if kind == "company" then
    local f = fields(rest, 4, "company")
    companies[#companies + 1] = { id = tonumber(f[1]), short = f[2], full = f[3], country = f[4] }
    if not companies[#companies].id then fail(string.format("%s:%d: bad company id", listPath, lineNo)) end
  elseif kind == "rom" then
    local f = fields(rest, 7, "rom")
    if not f[1]:match("^%x+$") or #f[1] ~= 40 then fail(string.format("%s:%d: bad SHA-1", listPath, lineNo)) end
    roms[#roms + 1] = { sha1 = f[1]:upper(), type = f[2], title = f[3], year = f[4], company = tonumber(f[5]),
      platform = f[6], remark = f[7] }
  elseif line:match("%S") then
    fail(string.format("%s:%d: a line starts with company or rom", listPath, lineNo))
  end
end

-- Every generated cartridge must be in the list with its type.
local dir = outPath:match("^(.*)/[^/]*$") or "."
dir = dir .. "/romdb"
os.execute("mkdir -p '" .. dir .. "'")
local bySha = {}
for _, r in ipairs(roms) do bySha[r.sha1] = r end
for _, t in ipairs(TYPES) do
  local image = cartridge(t[1], t[2], t[3], t[4])
  writeFile(dir .. "/" .. t[1] .. ".rom", image)
  local sha = sha1(image)
  local r = bySha[sha]
  if not r or r.type ~= t[1] then
    fail(string.format("%s does not list the %s test cartridge; its line is:\n  rom %s | %s | Mapper test (%s) | 2026 | 1 | MSX | generated",
      listPath, t[1], sha, t[1], t[1]))
  end
end

---------------------------------------------------------------------------------------------------------------
-- openMSX's software database

local mappers = dofile((arg[0]:match("^(.*)/[^/]*$") or ".") .. "/mappers.lua")

local function utf8(n)
  if n < 0x80 then return string.char(n) end
  if n < 0x800 then return string.char(0xC0 + math.floor(n / 64), 0x80 + n % 64) end
  if n < 0x10000 then
    return string.char(0xE0 + math.floor(n / 4096), 0x80 + math.floor(n / 64) % 64, 0x80 + n % 64)
  end
  return string.char(0xF0 + math.floor(n / 262144), 0x80 + math.floor(n / 4096) % 64,
    0x80 + math.floor(n / 64) % 64, 0x80 + n % 64)
end

local ENTITIES = { amp = "&", lt = "<", gt = ">", quot = '"', apos = "'" }
local function text(s)
  if not s then return nil end
  s = s:gsub("<!%[CDATA%[(.-)%]%]>", "%1"):match("^%s*(.-)%s*$")
  return (s:gsub("&(#?x?)(%w+);", function(kind, v)
    if kind == "" then return ENTITIES[v] end
    local n = tonumber(v, kind == "#x" and 16 or 10)
    return n and utf8(n)
  end))
end

local function openmsx(path)
  local f = io.open(path, "rb")
  if not f then
    print(string.format("romdb: %s not found (Debian package openmsx-data): the database holds only %s", path,
      listPath))
    return
  end
  local xml = f:read("*a")
  f:close()
  local companyId, first = {}, 1000
  for _, co in ipairs(companies) do first = math.max(first, co.id + 1) end
  local titles, taken, other, systems, without = 0, 0, {}, {}, 0
  local seen = {}
  for r in pairs(roms) do seen[roms[r].sha1] = true end
  for block in xml:gmatch("<software>(.-)</software>") do
    local system = text(block:match("<system>(.-)</system>")) or ""
    local dumps = {}
    for dump in block:gmatch("<dump>(.-)</dump>") do dumps[#dumps + 1] = dump end
    if system ~= "MSX" then
      systems[system] = (systems[system] or 0) + #dumps
    else
      titles = titles + 1
      local company = text(block:match("<company>(.-)</company>"))
      local cid
      if company and company ~= "" then
        cid = companyId[company]
        if not cid then
          cid = first + #companies
          companyId[company] = cid
          companies[#companies + 1] = { id = cid, short = company, full = company }
        end
      end
      for _, dump in ipairs(dumps) do
        local kind, body = dump:match("<(megarom)>(.-)</megarom>")
        if not kind then kind, body = dump:match("<(rom)>(.-)</rom>") end
        local hash = body and text(body:match("<hash>(.-)</hash>"))
        if not (hash and #hash == 40 and hash:match("^%x+$")) then
          without = without + 1
        else
          local name = text(body:match("<type>(.-)</type>"))
          local t = mappers.typeOf(kind, name, text(body:match("<start>(.-)</start>")))
          if not t then
            local key = name or kind
            other[key] = (other[key] or 0) + 1
          elseif not seen[hash:upper()] then
            seen[hash:upper()] = true
            taken = taken + 1
            roms[#roms + 1] = { sha1 = hash:upper(), type = t, title = text(block:match("<title>(.-)</title>")),
              year = text(block:match("<year>(.-)</year>")), company = cid, platform = "MSX",
              remark = text(body:match("<remark>(.-)</remark>")),
              genmsx = tonumber(text(block:match("<genmsxid>(.-)</genmsxid>")) or "") }
          end
        end
      end
    end
  end
  local function counts(t)
    local keys, out = {}, {}
    for k in pairs(t) do keys[#keys + 1] = k end
    table.sort(keys, function(a, b) return t[a] > t[b] or (t[a] == t[b] and a < b) end)
    local n = 0
    for _, k in ipairs(keys) do
      out[#out + 1] = string.format("%s %d", k, t[k])
      n = n + t[k]
    end
    return n, table.concat(out, ", ")
  end
  local nOther, lOther = counts(other)
  local nSys, lSys = counts(systems)
  print(string.format("romdb: %s: %d MSX dumps of %d titles built in; left out: %d dumps whose mapper has no "
    .. "counterpart here (%s), %d dumps of other systems (%s), %d without a SHA-1", path, taken, titles, nOther,
    lOther, nSys, lSys, without))
end

if xmlPath then openmsx(xmlPath) end

---------------------------------------------------------------------------------------------------------------
-- The database

local tmp = outPath .. ".db"
os.remove(tmp)
local box = ffi.new("sqlite3*[1]")
if sqlite.sqlite3_open(tmp, box) ~= 0 then fail("cannot open " .. tmp) end
local db = box[0]

local function exec(sql)
  if sqlite.sqlite3_exec(db, sql, nil, nil, nil) ~= 0 then fail(ffi.string(sqlite.sqlite3_errmsg(db))) end
end

-- One INSERT per row; texts are quoted as SQL literals ('' for a quote), nil, "" and "-" are NULL.
local function literal(v)
  if type(v) == "number" then return string.format("%d", v) end
  if v == nil or v == "" or v == "-" then return "NULL" end
  return "'" .. v:gsub("'", "''") .. "'"
end

local function insert(sql, columns, rows)
  for _, values in ipairs(rows) do
    local out = {}
    for i = 1, columns do out[i] = literal(values[i]) end
    exec(sql .. " VALUES (" .. table.concat(out, ", ") .. ");")
  end
end

exec([[
PRAGMA page_size = 4096;
CREATE TABLE msxdb_company (company_id INTEGER PRIMARY KEY, shortname TEXT, fullname TEXT, country TEXT);
CREATE TABLE msxdb_rominfo (GameID INTEGER PRIMARY KEY, GenMSXId INTEGER, GameName TEXT, Year TEXT,
  CompanyID1 INTEGER, CompanyID2 INTEGER, Platform TEXT);
CREATE TABLE msxdb_romdetails (HashID INTEGER PRIMARY KEY, GameID INTEGER, RomType TEXT, SHA1 TEXT, Remark TEXT,
  Meta TEXT, Dump TEXT, Active INTEGER);
CREATE INDEX msxdb_romdetails_sha1 ON msxdb_romdetails (SHA1);
BEGIN;
]])
local c, info, details = {}, {}, {}
for _, co in ipairs(companies) do c[#c + 1] = { co.id, co.short, co.full, co.country } end
for i, r in ipairs(roms) do
  info[#info + 1] = { i, r.genmsx, r.title, r.year, r.company, nil, r.platform }
  details[#details + 1] = { i, i, r.type, r.sha1, r.remark, nil, "OK", 1 }
end
insert("INSERT INTO msxdb_company", 4, c)
insert("INSERT INTO msxdb_rominfo", 7, info)
insert("INSERT INTO msxdb_romdetails", 8, details)
exec("COMMIT;")
sqlite.sqlite3_close(db)

local f = io.open(tmp, "rb")
local image = f:read("*a")
f:close()
os.remove(tmp)
local bound = zlib.compressBound(#image)
local out = ffi.new("uint8_t[?]", bound)
local len = ffi.new("unsigned long[1]", bound)
if zlib.compress2(out, len, image, #image, 9) ~= 0 then fail("zlib: cannot compress") end
writeFile(outPath, ffi.string(out, len[0]))
