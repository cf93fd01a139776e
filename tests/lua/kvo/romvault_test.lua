-- The firmware vault over a synthetic catalogue and a temporary HOME; archives are written and read back with
-- python3's zipfile module.
local t = require("testing")
local ffi = require("ffi")
local fx = require("iofixtures")
local Vault = require("kvo.romvault")
local Zip = require("lumo.io.zip")
local Data = require("lumo.data")
local File = require("lumo.io.file")
local loop = require("lumo.loop")

ffi.cdef("int unsetenv(const char *name);")

local function python()
  if os.execute("command -v python3 >/dev/null 2>&1") ~= 0 then t.skip("python3 is not installed") end
end

-- Images of 32 and 16 bytes, one per catalogue entry, and the catalogue that wants them.
local IMAGES = {
  one = string.rep("1", 32), two = string.rep("2", 32), three = string.rep("3", 16), four = string.rep("4", 16),
}
local CATALOGUE = {
  { category = "A", name = "one", file = "one.rom", size = 32, required = true },
  { category = "A", name = "two", file = "two.rom", size = 32, required = true },
  { category = "B", name = "three", file = "three.rom", size = 16, required = false },
  { category = "B", name = "four", file = "four.rom", size = 16, required = false },
}
for _, e in ipairs(CATALOGUE) do e.sha1 = Data.sha1str(IMAGES[e.name]) end

-- Files in a folder, and a ZIP of them (python3's zipfile); members is a list of {name, file}.
local function files(dir, list)
  for name, text in pairs(list) do fx.write(dir .. "/" .. name, text) end
end

local function zip(path, dir, names)
  python()
  local args = {}
  for _, n in ipairs(names) do args[#args + 1] = "'" .. n .. "'" end
  local cmd = string.format([[cd '%s' && python3 -c "import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
for n in sys.argv[2:]: z.write(n)
z.close()" '%s' %s]], dir, path, table.concat(args, " "))
  assert(os.execute(cmd) == 0, "python3 could not write " .. path)
end

local function statuses(v)
  local out = {}
  for _, e in ipairs(v.store) do out[e.name] = e.status end
  return out
end

t.case("import, set, check, clear and export", function()
  local home = fx.home()
  local src = t.tmpdir()
  files(src, { ["a.rom"] = IMAGES.one, ["b.bin"] = IMAGES.three, ["c.bin"] = IMAGES.four, ["d.bin"] = IMAGES.two,
    ["other.txt"] = "unrelated", ["wrongsize.rom"] = IMAGES.one .. "x", ["wrongsha.rom"] = string.rep("9", 32),
    ["damaged.zip"] = "PK not an archive" })
  local v = Vault.new(CATALOGUE)
  t.eq(v.folder, home .. "/.config/Kestova v2.x/romvault/")
  t.eq({ v.store[1].category, v.store[3].name, v.store[4].required }, { "A", "three", false })
  t.eq(statuses(v), { one = "missing", two = "missing", three = "missing", four = "missing" })

  -- the same image twice: accepted once; wrong size or digest, unreadable and unrelated files: refused
  local count, accepted = v:import({ src .. "/a.rom", src .. "/a.rom", src .. "/wrongsize.rom", src .. "/wrongsha.rom",
    src .. "/other.txt", src .. "/missing.rom", src .. "/damaged.zip" })
  t.eq({ count, accepted }, { 7, 1 })
  t.eq(tostring(v:get("one")), IMAGES.one)
  t.eq(t.readFile(v.folder .. "one.rom"), IMAGES.one)

  -- a ZIP with three matching images and an unrelated file
  zip(src .. "/set.zip", src, { "b.bin", "c.bin", "d.bin", "other.txt" })
  local doneWith
  v:import({ src .. "/set.zip" }, nil, function(c, a, errs) doneWith = { c, a, #errs } end)
  t.eq(doneWith, { 4, 3, 0 })
  t.eq(statuses(v), { one = "ok", two = "ok", three = "ok", four = "ok" })

  t.eq({ v:set(nil), v:set(""), v:set(IMAGES.one) }, { 0, 0, 0 })   -- "one" is ok already

  -- a new vault finds the files; a deleted one is missing
  os.remove(v.folder .. "three.rom")
  local w = Vault.new(CATALOGUE)
  t.eq(statuses(w), { one = "ok", two = "ok", three = "missing", four = "ok" })
  fx.write(v.folder .. "three.rom", string.rep("3", 15) .. "x")      -- right size, wrong content
  w:check()
  t.eq({ w.store[3].status, w:get("three") }, { "missing", nil })

  -- export, read back with python3
  python()
  t.eq(w:export(src .. "/out.zip"), true)
  local p = io.popen(string.format([[python3 -c "import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
for n in sorted(z.namelist()): print(n, hashlib.sha1(z.read(n)).hexdigest())" '%s']], src .. "/out.zip"))
  local listed = p:read("*a")
  p:close()
  t.eq(listed, string.format("four.rom %s\none.rom %s\ntwo.rom %s\n", CATALOGUE[4].sha1, CATALOGUE[1].sha1,
    CATALOGUE[2].sha1))

  w:clear()
  t.eq({ w:get("one"), w:get("four"), File.exist(w.folder .. "one.rom") }, { nil, nil, false })
  t.eq(statuses(w), { one = "missing", two = "missing", three = "missing", four = "missing" })
  t.removeTree(src)
  t.removeTree(home)
end)

t.case("an image two entries share fills both at one import", function()
  local home = fx.home()
  local src = t.tmpdir()
  local cat = { CATALOGUE[1], CATALOGUE[2],
    { category = "C", name = "one again", file = "one2.rom", size = 32, sha1 = CATALOGUE[1].sha1, required = true } }
  files(src, { ["a.rom"] = IMAGES.one })
  local v = Vault.new(cat)
  t.eq({ v:import({ src .. "/a.rom" }) }, { 1, 1 })
  t.eq(statuses(v), { one = "ok", two = "missing", ["one again"] = "ok" })
  t.eq({ t.readFile(v.folder .. "one.rom"), t.readFile(v.folder .. "one2.rom") }, { IMAGES.one, IMAGES.one })
  t.removeTree(src)
  t.removeTree(home)
end)

t.case("a vault folder that cannot be written leaves the entry missing and reports the error", function()
  local home = fx.home()
  local v = Vault.new(CATALOGUE)
  local dir = v.folder
  local undo = fx.readOnly(dir)
  local n, err = v:set(IMAGES.two)
  local errors
  local src = t.tmpdir()
  fx.write(src .. "/two.rom", IMAGES.two)
  v:import({ src .. "/two.rom" }, nil, function(_, _, e) errors = e end)
  undo()
  t.eq({ n, v.store[2].status, v:get("two") }, { 0, "missing", nil })
  t.ok(err and err:find("two.rom", 1, true), tostring(err))
  t.eq(#errors, 1)
  t.removeTree(src)
  t.removeTree(home)
end)

t.case("import of a ZIP member declared at 200 MB: never extracted, progress while the loop goes on", function()
  python()
  local home = fx.home()
  local src = t.tmpdir()
  files(src, { ["one.rom"] = IMAGES.one, ["three.rom"] = IMAGES.three })
  local path = src .. "/big.zip"
  local ok = os.execute(string.format([[cd '%s' && python3 -c "import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.write('one.rom')
with z.open('zeros.bin', 'w', force_zip64=True) as f:
    block = bytes(1048576)
    for i in range(200): f.write(block)
z.write('three.rom')
z.close()" '%s']], src, path))
  t.eq(ok, 0)

  local extracted = {}
  local extract = Zip.file.instances.extract
  Zip.file.instances.extract = function(e, ...)
    extracted[#extracted + 1] = e.filename
    return extract(e, ...)
  end
  local yield = Vault.YIELD
  Vault.YIELD = -1                           -- a turn after every file
  local v = Vault.new(CATALOGUE)
  local ticks, seen, result, finished = 0, {}, nil, false
  local l = loop.new(function()
    while not finished do
      ticks = ticks + 1
      loop.yield()
    end
  end)
  local rec = v:import({ path, src .. "/one.rom" }, function(count, name) seen[#seen + 1] = { count, name, ticks } end,
    function(count, accepted)
      result = { count, accepted }
      finished = true
    end, l)
  t.ok(type(rec) == "table", "a task of the loop")
  l:run()
  Zip.file.instances.extract, Vault.YIELD = extract, yield

  t.eq(result, { 4, 2 })
  t.eq(extracted, { "one.rom", "three.rom" })
  t.eq(#seen, 4)
  t.eq({ seen[1][1], seen[1][2], seen[2][2], seen[4][2] }, { 1, "one.rom", "zeros.bin", src .. "/one.rom" })
  for i = 2, #seen do t.ok(seen[i][3] > seen[i - 1][3], "the other coroutine ran between progress calls") end
  t.removeTree(src)
  t.removeTree(home)
end)

t.case("the built-in catalogue: keys, files, sizes and digests", function()
  local keys, files = {}, {}
  for i, e in ipairs(Vault.CATALOGUE) do
    if i <= 6 then
      keys[i] = e.name .. " " .. e.file .. " " .. e.size
      t.ok(e.sha1:match("^%x+$") and #e.sha1 == 40, e.name)
    end
    t.eq(files[e.file], nil, "one entry per vault file: " .. e.file)
    files[e.file] = true
  end
  t.eq(keys, { "hx-10 hx10.rom 32768", "hx-10d hx10d.rom 32768", "colecovision coleco.rom 8192",
    "multiface one zxmf1.rom 8192", "multiface 128 zxmf128.rom 8192", "multiface 3 zxmf3.rom 8192" })
  -- every ROM a build embeds from the firmware folder: a build made without it asks the vault for that key, which
  -- must take the same image (its size, and its digest when the entry checks one)
  local byName, rows = {}, 0
  for _, e in ipairs(Vault.CATALOGUE) do byName[e.name] = e end
  for line in t.readFile(t.root .. "/resources/extra.list"):gmatch("[^\n]+") do
    local name, size, sha1 = line:match("^firmware%s+(kvo_rom_%S+)%s+%S+%s+(%d+)%s+(%x+)")
    if name then
      rows = rows + 1
      local e = byName[name]
      t.eq(e and { e.size, e.sha1 }, { tonumber(size), sha1 }, "the vault entry of " .. name)
    end
  end
  t.ok(rows >= 20, "firmware rows of resources/extra.list: " .. rows)
  t.eq({ byName.kvo_rom_zxspectrum_zxspectrum48k.file, byName.kvo_rom_zxspectrum_zxspectrum48k.title },
    { "zxspectrum48k.rom", "ZX Spectrum 16/48k ROM" })
  local home = os.getenv("HOME")
  ffi.C.unsetenv("HOME")
  -- Without a settings folder the vault holds nothing and keeps nothing, saying why.
  local ok, v = pcall(Vault.new, CATALOGUE)
  if home then ffi.C.setenv("HOME", home, 1) end
  t.ok(ok, tostring(v))
  t.eq(statuses(v), { one = "missing", two = "missing", three = "missing", four = "missing" })
  t.eq({ v:fill("one", Data.new(IMAGES.one)) }, { nil, "The firmware vault cannot keep files: HOME is not set" })
  t.eq({ v:set(IMAGES.two) }, { 0, "The firmware vault cannot keep files: HOME is not set" })
end)

t.case("the catalogue: every firmware this build lacks has an entry; classes get it built in, else from the vault", function()
  local home = fx.home()
  local resources = require("brx.resources")
  local v = Vault.new()
  local asked = {
    "kvo_rom_zxspectrum_plus_spa", "kvo_rom_zxspectrum_inves", "kvo_rom_zxspectrum_tk90x1", "kvo_rom_zxspectrum_tk95sp",
    "kvo_rom_zxspectrum_128k_spa_1", "kvo_rom_zxspectrum_plus2_0_fr", "kvo_rom_zxspectrum_plus3_4_1_3_spa",
    "kvo_rom_zxspectrum_plus3_mmc_es_2", "kvo_rom_zxspectrum_pentagon0", "kvo_rom_zxspectrum_pentagontr",
    "kvo_rom_zxspectrum_zxuno_boot_t24", "kvo_rom_zxspectrum_zxuno_flash", "kvo_rom_esxdos_esxmmc089",
    "kvo_rom_cpcromba", "kvo_rom_cpcdandanator", "kvo_rom_zxspectrum_zxspectrum48k", "kvo_rom_zxspectrum_128k_0",
    "kvo_rom_amstradcpc_cpc6128_f_fr", "kvo_rom_amstradcpc_amsdos_0_5",
  }
  for _, name in ipairs(asked) do
    local e = v:entry(name)
    -- built in: no entry (the build carries it); else an entry with its size and a title
    t.eq(e == nil, resources.dataNamed(name) ~= nil, name)
    if e then t.ok(e.size > 0 and e.title ~= name and e.file:match("^[%w_]+%.%a+$"), name) end
  end
  for _, e in ipairs(v.store) do
    t.ok(e.sha1 == nil or e.sha1:match("^" .. string.rep("%x", 40) .. "$"), e.name)
  end
  t.eq(v:entry("kvo_rom_zxspectrum_inves").sha1, "d020440638aff4d39467128413ef795677be9c23")
  -- the lookup: built-in resource first, then the global vault's entry, each only at the size asked
  local saved = rawget(_G, "ROMVAULT")
  ROMVAULT = v
  local calls = 0
  local owner = {}
  v:watch(owner, function() calls = calls + 1 end)
  t.eq(Vault.firmware("kvo_rom_zxspectrum_inves", 16384), nil)
  t.eq(Vault.missingText({ "kvo_rom_zxspectrum_inves" }),
    'Fill "Investronica Spectrum+ ROM" (16384 bytes) in the Firmware Vault')
  t.eq(Vault.missingText({ "kvo_rom_zxspectrum_plus3_mmc_es_0", "kvo_rom_zxspectrum_plus3_mmc_es_1",
    "kvo_rom_zxspectrum_plus3_mmc_es_2", "kvo_rom_zxspectrum_plus3_mmc_es_3" }),
    'Fill "ZX +2e/+3e ROM-0 Spanish", "ZX +2e/+3e ROM-1 Spanish", "ZX +2e/+3e ROM-2 Spanish" and 1 more of '
    .. 'ZX Spectrum +2A/+3/+3E in the Firmware Vault')
  local ok, status = v:fill("kvo_rom_zxspectrum_pentagontr", Data.new(string.rep("T", 16384)))
  t.eq({ ok, status, calls }, { true, "unverified", 1 })
  t.eq(tostring(Vault.firmware("kvo_rom_zxspectrum_pentagontr", 16384)), string.rep("T", 16384))
  t.eq(Vault.firmware("kvo_rom_zxspectrum_pentagontr", 8192), nil)
  local nok, msg = v:fill("kvo_rom_zxspectrum_inves", Data.new(string.rep("I", 16384)))
  t.eq({ nok, msg, calls }, { nil,
    'This is not the genuine "Investronica Spectrum+ ROM" (its SHA-1 differs); import the right dump', 1 })
  local d = resources.dataNamed("kvo_rom_zxspectrum_zxspectrum48k")
  if d then t.eq(Vault.firmware("kvo_rom_zxspectrum_zxspectrum48k", 16384).sz, 16384) end
  ROMVAULT = saved
  t.removeTree(home)
end)
