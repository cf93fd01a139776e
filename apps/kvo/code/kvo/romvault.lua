-- The firmware vault: firmware images the user supplies (they cannot be built in), kept in the settings folder's
-- "romvault/" under fixed names and handed to the machines and devices that ask for them by key. Importing
-- recognises an image by SHA-1 and size; an entry whose genuine digest is not known is filled only by the user
-- choosing the entry and a file of its size (`fill`), and is then "unverified".
--
--   local vault = Romvault.new()                  -- or Romvault.new(catalogue, folder) with a catalogue of its own
--   vault:import({ "/tmp/roms.zip", "/tmp/hx10.rom" }, progress, done)
--   vault:fill("kvo_rom_zxspectrum_inves", "/tmp/inves.rom")   -- true, or nil and the message
--   local rom = vault:get("hx-10")                -- lumo.data or nil
--   local d = Romvault.firmware("kvo_rom_zxspectrum_inves", 16384)   -- built in, else the vault's
--
-- Files are only read when their size (or a ZIP member's declared size) is one the catalogue holds, and written
-- atomically.
local class = require("lumo.class")
local Data = require("lumo.data")
local File = require("lumo.io.file")
local Zip = require("lumo.io.zip")
local ZipWriter = require("lumo.io.zipwriter")
local Clock = require("lumo.clock")
local loop = require("lumo.loop")
local settings = require("kvo.settings")
local resources = require("brx.resources")

local format, ipairs, type, tostring = string.format, ipairs, type, tostring

local Vault = class.new("kvo.romvault")
local I = Vault.instances

-- The images, in the order and families (categories) the vault shows them: {category, name (the key asked for),
-- title (shown to the user; default the name), file, size, sha1 (of the genuine image; nil when no digest is
-- published), required}. An entry whose name is a built-in resource of this build is left out (the build carries
-- it). Digests of the Spectrum variants are those MAME's driver list publishes for the same ROM chips.
local function roms(category, list, size, optional)
  local out = {}
  for _, e in ipairs(list) do
    out[#out + 1] = { category = category, name = "kvo_rom_" .. e[1], title = e[2], file = e.file or e[1] .. ".rom",
      size = size or 16384, sha1 = e[3], required = not optional }
  end
  return out
end

Vault.CATALOGUE = {
  -- (the HX-10 models start C-BIOS without their own image: not required)
  { category = "MSX-1", name = "hx-10", file = "hx10.rom", size = 32768, required = false,
    sha1 = "4dad9de7c28b452351cc12910849b51bd9a37ab3" },
  { category = "MSX-1", name = "hx-10d", file = "hx10d.rom", size = 32768, required = false,
    sha1 = "302afb5d8be26c758309ca3df611ae69cced2821" },
  { category = "Colecovision", name = "colecovision", file = "coleco.rom", size = 8192, required = true,
    sha1 = "45bedc4cbdeac66c7df59e9e599195c778d86a92" },
  { category = "ZX Spectrum - Multiface", name = "multiface one", file = "zxmf1.rom", size = 8192, required = false,
    sha1 = "50fba2d628f3a2e9219f72980e4efd62fc9ec1f8" },
  { category = "ZX Spectrum - Multiface", name = "multiface 128", file = "zxmf128.rom", size = 8192,
    required = false, sha1 = "8df204ab490b87c389971ce0c7fb5f9cbd281f14" },
  { category = "ZX Spectrum - Multiface", name = "multiface 3", file = "zxmf3.rom", size = 8192, required = false,
    sha1 = "983699a07665186f498f5827f9b35c442c2178ba" },
}
local FAMILIES = {
  roms("ZX Spectrum 16K/48K/+", {
    { "zxspectrum_zxspectrum48k", "ZX Spectrum 16/48k ROM", "5ea7c2b824672e914525d1d5c419d71b84a426a2",
      file = "zxspectrum48k.rom" },
    { "zxspectrum_plus_spa", "ZX Spectrum+ ROM Spanish", "9e535e2e24231ccb65e33d107f6d0ceb23e99477" },
    { "zxspectrum_inves", "Investronica Spectrum+ ROM", "d020440638aff4d39467128413ef795677be9c23" },
  }),
  roms("Microdigital TK90X/TK95", {
    { "zxspectrum_tk90x1", "TK90x v1" }, { "zxspectrum_tk90x2pt", "TK90x v2 Portuguese" },
    { "zxspectrum_tk90x2sp", "TK90x v2 Spanish" }, { "zxspectrum_tk95pt", "TK95 Portuguese" },
    { "zxspectrum_tk95sp", "TK95 Spanish" },
  }),
  roms("ZX Spectrum 128K/+2", {
    { "zxspectrum_128k_0", "ZX Spectrum 128k ROM-0", "4f4b11ec22326280bdb96e3baf9db4b4cb1d02c5" },
    { "zxspectrum_128k_1", "ZX Spectrum 128k ROM-1", "80080644289ed93d71a1103992a154cc9802b2fa" },
    { "zxspectrum_128k_spa_0", "ZX Spectrum 128k ROM-0 Spanish", "968937b1c750f0ef6205f01c6db4148da4cca4e3" },
    { "zxspectrum_128k_spa_1", "ZX Spectrum 128k ROM-1 Spanish", "bea3f397cc705eafee995ea629f4a82550562f90" },
    { "zxspectrum_plus2_0", "ZX Spectrum+2 ROM-0", "72703f9a3e734f3c23ec34c0727aae4ccbef9a91" },
    { "zxspectrum_plus2_1", "ZX Spectrum+2 ROM-1", "de8b0d2d0379cfe7c39322a086ca6da68c7f23cb" },
    { "zxspectrum_plus2_0_fr", "ZX Spectrum+2 ROM-0 French", "56684c4c85a616e726a50707483b9a42d8e724ed" },
    { "zxspectrum_plus2_1_fr", "ZX Spectrum+2 ROM-1 French", "7e398f62689c9d90a36d3a101351ec9987207308" },
    { "zxspectrum_plus2_0_spa", "ZX Spectrum+2 ROM-0 Spanish", "8259241b28ff85441f1bedc2bee53445767c51c5" },
    { "zxspectrum_plus2_1_spa", "ZX Spectrum+2 ROM-1 Spanish", "ec0d5a158842d20601b4fbeaefc6668db979d0e1" },
  }),
}
-- The +2A/+3 pages (the digests published are of the two 32 KB chips, not of these 16 KB pages: those known are
-- the pages the build embeds from the firmware folder).
local plus3 = {}
local PAGE_SHA1 = {
  plus3_4_0_0 = "e319ed08b4d53a5e421a75ea00ea02039ba6555b", plus3_4_0_1 = "c9969fc36095a59787554026a9adc3b87678c794",
  plus3_4_0_2 = "22e50c6ba4157a3f6a821bd9937cd26e292775c6", plus3_4_0_3 = "65f031caa8148a5493afe42c41f4929deab26b4e",
  plus3_mmc_en_0 = "649fbd233490bf58b35350b0123d36caaaa011eb",
  plus3_mmc_en_1 = "f12198108cbb14de4f03c6695bc16d08c85ee214",
  plus3_mmc_en_2 = "773633dce5ba323a9e00d9d0f9e4d8c295df7c87",
  plus3_mmc_en_3 = "65f031caa8148a5493afe42c41f4929deab26b4e",
}
for _, v in ipairs({ { "plus3_4_0_%d", "ZX +2a/+3 v4.0 ROM-%d" }, { "plus3_4_1_%d", "ZX +2a/+3 v4.1 ROM-%d" },
  { "plus3_4_0_%d_spa", "ZX +2a/+3 v4.0 ROM-%d Spanish" }, { "plus3_4_1_%d_spa", "ZX +2a/+3 v4.1 ROM-%d Spanish" },
  { "plus3_mmc_en_%d", "ZX +2e/+3e ROM-%d" }, { "plus3_mmc_es_%d", "ZX +2e/+3e ROM-%d Spanish" } }) do
  for p = 0, 3 do
    local key = v[1]:format(p)
    plus3[#plus3 + 1] = { "zxspectrum_" .. key, v[2]:format(p), PAGE_SHA1[key] }
  end
end
FAMILIES[#FAMILIES + 1] = roms("ZX Spectrum +2A/+3/+3E", plus3)
FAMILIES[#FAMILIES + 1] = roms("Pentagon 128", {
  { "zxspectrum_pentagon0", "Pentagon ROM-0", "d07fcdeca892ee80494d286ea9ea5bf3928a1aca" },
  { "zxspectrum_pentagon1", "Pentagon ROM-1", "80080644289ed93d71a1103992a154cc9802b2fa" },
  { "zxspectrum_pentagontr", "Pentagon TR-DOS" },
})
FAMILIES[#FAMILIES + 1] = {
  { category = "ZX-Uno", name = "kvo_rom_zxspectrum_zxuno_boot_t24", title = "ZX-Uno boot ROM", file = "zxuno_boot.rom",
    size = 8192, required = true },
  { category = "ZX-Uno", name = "kvo_rom_zxspectrum_zxuno_flash", title = "ZX-Uno factory flash (4 MB)",
    file = "zxuno_flash.bin", size = 4194304, required = true },
}
FAMILIES[#FAMILIES + 1] = roms("ZX Spectrum - DivMMC (esxDOS)", {
  { "esxdos_esxmmc089", "esxDOS 0.8.9" }, { "esxdos_esxmmc088", "esxDOS 0.8.8" }, { "esxdos_esxmmc087", "esxDOS 0.8.7" },
  { "esxdos_esxmmc086", "esxDOS 0.8.6" }, { "esxdos_esxmmc085", "esxDOS 0.8.5" },
}, 8192, true)
-- (the same images as the firmware folder's, by digest)
FAMILIES[#FAMILIES + 1] = roms("Amstrad CPC", {
  { "amstradcpc_cpc464_f", "CPC 464 firmware (OS)", "475c8080065a7aa9984daca0415a3d70a5305be2" },
  { "amstradcpc_cpc464_f_es", "CPC 464 firmware Spanish", "6a0ca5ba328976d7e855a39ffb2aab293f1101dd" },
  { "amstradcpc_cpc464_f_fr", "CPC 464 firmware French", "39e250779194264fbae0e150343734f28565f5cf" },
  { "amstradcpc_cpc464_f_da", "CPC 464 firmware Danish", "5c116c52e378b514d89ca621a0e158e7673d9223" },
  { "amstradcpc_cpc464_0", "CPC 464 BASIC 1.0", "0e414c79f7d4458c68ddc0fc2fec96b0045fda88" },
  { "amstradcpc_cpc664_f", "CPC 664 firmware (OS)", "285cfd583b69b4a50cd1bf2d0ce2a2eb2e5863ec" },
  { "amstradcpc_cpc664_0", "CPC 664 BASIC", "471b8068f29e6e9c43723864e220c0b0387f5cbe" },
  { "amstradcpc_cpc6128_f", "CPC 6128 firmware (OS)", "732ac62865052d7526a0a1a93f5beb66fa18f67d" },
  { "amstradcpc_cpc6128_f_es", "CPC 6128 firmware Spanish", "75fad28d54a60563874bcec28f52efe2cec021ab" },
  { "amstradcpc_cpc6128_f_fr", "CPC 6128 firmware French", "bd8babbd211fd434fd06ef225fa4602d142a25c7" },
  { "amstradcpc_cpc6128_f_da", "CPC 6128 firmware Danish", "1a003b4d8b24a1cfe9bed25e6f816fefce6e6f6f" },
  { "amstradcpc_cpc6128_0", "CPC 6128 BASIC 1.1", "d7d03755099d0aff501fa5fffc9c0b14c0825448" },
  { "amstradcpc_amsdos_0_5", "AMSDOS 0.5", "39102c8e9cb55fcc0b9b62098780ed4a3cb6a4bb" },
})
FAMILIES[#FAMILIES + 1] = {
  { category = "Amstrad CPC - cartridges", name = "kvo_rom_cpcromba", title = "ROMBA firmware (128 KB)",
    file = "cpcromba.rom", size = 131072, required = true },
  { category = "Amstrad CPC - cartridges", name = "kvo_rom_cpcdandanator", title = "Dandanator CPC image (512 KB)",
    file = "cpcdandanator.rom", size = 524288, required = false },
}
for _, f in ipairs(FAMILIES) do
  for _, e in ipairs(f) do e.builtinName = true; Vault.CATALOGUE[#Vault.CATALOGUE + 1] = e end
end

-- `import` hands the frame loop a turn when this many seconds have passed since the last one.
Vault.YIELD = 0.02

-- catalogue: entries {category, name, file, size, sha1, required} (default: Vault.CATALOGUE); folder: where the
-- images live (default: the settings folder's "romvault/"). Without a settings folder (no HOME, or one that
-- cannot be made) the vault holds nothing and refuses to keep a file, saying why (`noFolder`).
function I:init(catalogue, folder)
  if not folder then
    local f, err = settings.folder()
    if f then folder = f.romvault else self.noFolder = tostring(err) end
  end
  if folder and folder:sub(-1) ~= "/" then folder = folder .. "/" end
  self.folder = folder
  self.store = {}
  for _, e in ipairs(catalogue or Vault.CATALOGUE) do
    if not (e.builtinName and resources.dataNamed(e.name)) then
      self.store[#self.store + 1] = { category = e.category, name = e.name, title = e.title or e.name, file = e.file,
        size = e.size, required = e.required, sha1 = e.sha1 and e.sha1:lower(), status = "missing" }
    end
  end
  self.inverse = {}
  self.watchers = setmetatable({}, { __mode = "k" })
  self:check()
  return self
end

-- The entry of a key, or nil.
function I:entry(name)
  for _, e in ipairs(self.store) do
    if e.name == name then return e end
  end
  return nil
end

-- Looks at the vault folder again: an entry is "ok" when its file holds exactly the genuine image, "unverified"
-- when its genuine digest is not known and the file has its size (only `fill` writes such a file).
function I:check()
  self.inverse = {}
  for _, e in ipairs(self.store) do
    e.status = "missing"
    local path = self.folder and self.folder .. e.file
    if path and File.size(path) == e.size then
      local d = File.load(path, e.size)
      if d and d.sz == e.size and (e.sha1 == nil or d:sha1str() == e.sha1) then
        self.inverse[e.name] = d
        e.status = e.sha1 and "ok" or "unverified"
      end
    end
  end
end

-- Calls fn() after every change of the vault's content while `owner` lives (one function per owner; nil removes
-- it). Emulation windows waiting for firmware use it.
function I:watch(owner, fn) self.watchers[owner] = fn end

function I:changed()
  local list = {}
  for _, fn in pairs(self.watchers) do list[#list + 1] = fn end
  for _, fn in ipairs(list) do
    local ok, err = pcall(fn)
    if not ok then print("kvo.romvault: " .. tostring(err)) end
  end
end

local function store(self, e, data, status)
  if not self.folder then return nil, "The firmware vault cannot keep files: " .. self.noFolder end
  local n, _, msg = File.save(self.folder .. e.file, data)
  if not n then return nil, format("Cannot write %s: %s", self.folder .. e.file, tostring(msg)) end
  self.inverse[e.name] = data
  e.status = status
  return true
end

-- Fills the entry `name` with the user's chosen file (a path, or lumo.data): its size must be the entry's; when
-- the genuine digest is known the file must have it ("ok"), else the entry is "unverified". True and the status,
-- or nil and the message naming the entry.
function I:fill(name, file)
  local e = self:entry(name)
  if not e then return nil, format("The firmware vault has no entry %q", tostring(name)) end
  local data = file
  if type(file) == "string" then
    local size = File.size(file)
    if size == nil then return nil, format("Cannot read %s", file) end
    if size ~= e.size then
      return nil, format('"%s" takes a file of %d bytes; %s has %d', e.title, e.size, file, size)
    end
    data = File.load(file, size)
    if not data then return nil, format("Cannot read %s", file) end
  end
  if data.sz ~= e.size then
    return nil, format('"%s" takes a file of %d bytes; this one has %d', e.title, e.size, data.sz)
  end
  if e.sha1 and data:sha1str() ~= e.sha1 then
    return nil, format('This is not the genuine "%s" (its SHA-1 differs); import the right dump', e.title)
  end
  local ok, err = store(self, e, data, e.sha1 and "ok" or "unverified")
  if not ok then return nil, err end
  self:changed()
  return true, e.status
end

-- Offers an image (lumo.data or text): every entry not yet "ok" with its digest and size takes it (two pages of
-- different models can be the same image). 1 when one took it, or 0 (with the reason when a file could not be
-- written).
function I:set(data)
  if data == nil then return 0 end
  if type(data) == "string" then
    if #data == 0 then return 0 end
    data = Data.new(data)
  end
  local sha, size = data:sha1str(), data.sz
  local taken, err = 0, nil
  for _, e in ipairs(self.store) do
    if e.status ~= "ok" and e.size == size and e.sha1 == sha then
      local ok, serr = store(self, e, data, "ok")
      if ok then taken = 1 else err = err or serr end
    end
  end
  if taken == 1 then self:changed() end
  return taken, err
end

function I:get(name) return self.inverse[name] end

-- Removes every vault file; all entries become "missing".
function I:clear()
  for _, e in ipairs(self.store) do
    if self.folder then File.remove(self.folder .. e.file) end
    e.status = "missing"
  end
  self.inverse = {}
  self:changed()
end

-- A ZIP archive (written atomically) of every "ok" image under its vault file name. True, or nil and the reason.
function I:export(path)
  local w, err = ZipWriter.new(path)
  if not w then return nil, err end
  for _, e in ipairs(self.store) do
    if self.inverse[e.name] then
      local ok, cerr = w:compress(e.file, self.inverse[e.name])
      if not ok then return nil, cerr end
    end
  end
  return w:close()
end

-- Offers every file of `paths` (and every member of the ".zip" ones) to `set`. Only files and members whose size
-- is one of the catalogue's are read; unreadable files and damaged archives are counted and skipped. After a
-- file, when Vault.YIELD seconds have passed, `progress (count, name)` runs and the task yields to its loop. At
-- the end `done (count, accepted, errors)`. With a loop `l` the import is added to it as a task (its record is
-- returned); inside a coroutine of a loop it runs there; otherwise it runs to the end at once. Returns count and
-- accepted when it ran to the end.
function I:import(paths, progress, done, l)
  local sizes = {}
  for _, e in ipairs(self.store) do sizes[e.size] = true end
  local function task(yields)
    local count, accepted, errors = 0, 0, {}
    local clock = Clock.new()
    local last = clock:elapsed()
    local function offer(d)
      local n, err = self:set(d)
      accepted = accepted + n
      if err then errors[#errors + 1] = err end
    end
    local function checked(name)
      count = count + 1
      local now = clock:elapsed()
      if now - last > Vault.YIELD then
        if progress then progress(count, name) end
        if yields then loop.yield() end
        last = clock:elapsed()
      end
    end
    for _, path in ipairs(paths) do
      path = tostring(path)
      if path:lower():match("%.zip$") then
        local z = Zip.new(path)
        if not z then
          checked(path)
        else
          for _, e in ipairs(z:dir()) do
            if sizes[e.uncompressed] then
              local d = e:extract()
              if d then offer(d) end
            end
            checked(e.filename)
          end
          z:close()
        end
      else
        local size = File.size(path)
        if size and sizes[size] then
          local d = File.load(path, size)
          if d then offer(d) end
        end
        checked(path)
      end
    end
    if done then done(count, accepted, errors) end
    return count, accepted
  end
  if l then return l:add(function() task(true) end) end
  return task(loop.thread() ~= nil)
end

-- Class functions -------------------------------------------------------------------------------------------------

-- Firmware a class or device asks for by name: the built-in resource of that name when the build carries it,
-- else the vault's (global ROMVAULT) entry; nil when neither has it with `size` bytes (any size without).
function Vault.firmware(name, size)
  local d = resources.dataNamed(name)
  if d and (size == nil or d.sz == size) then return d end
  local v = rawget(_G, "ROMVAULT")
  d = v and v.get and v:get(name)
  if d and (size == nil or d.sz == size) then return d end
  return nil
end

-- The text telling the user which vault entries to fill for the keys `names`.
function Vault.missingText(names)
  local v = rawget(_G, "ROMVAULT")
  local found = {}
  for _, name in ipairs(names or {}) do
    local e = v and v.entry and v:entry(name)
    if e then found[#found + 1] = e end
  end
  if #found == 0 then return "Import a valid file in the Firmware Vault" end
  if #found == 1 then
    return format('Fill "%s" (%d bytes) in the Firmware Vault', found[1].title, found[1].size)
  end
  local parts = {}
  for i = 1, math.min(#found, 3) do parts[i] = format('"%s"', found[i].title) end
  local more = #found > 3 and format(" and %d more of %s", #found - 3, found[1].category) or ""
  return "Fill " .. table.concat(parts, ", ") .. more .. " in the Firmware Vault"
end

return Vault
