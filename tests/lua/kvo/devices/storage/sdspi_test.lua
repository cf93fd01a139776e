-- The SD card's script class: opening images, the HDF header, saved state and its checks.
local t = require("testing")
local SD = require("kvo.devices.storage.sdspi")
local File = require("lumo.io.file")

local function pattern(i) return (i * 7 + math.floor(i / 512) * 13) % 256 end

-- An image of `size` bytes with pattern() in its first `filled` bytes.
local function image(dir, name, size, filled)
  local path = dir .. "/" .. name
  local bytes = {}
  for i = 0, (filled or 0) - 1 do bytes[#bytes + 1] = string.char(pattern(i)) end
  local f = assert(io.open(path, "wb"))
  f:write(table.concat(bytes))
  if size > (filled or 0) then
    f:seek("set", size - 1)
    f:write("\0")
  end
  f:close()
  return path
end

local function fileBytes(path, at, n)
  local f = assert(io.open(path, "rb"))
  f:seek("set", at)
  local s = f:read(n)
  f:close()
  return s
end

local function xfer(h, ...)
  local out = {}
  for _, b in ipairs({ ... }) do out[#out + 1] = h.bus(h, b) end
  return out
end

local function ffs(h, n)
  local out = {}
  for i = 1, n do out[i] = h.bus(h, 0xFF) end
  return out
end

local function cmd(h, index, arg)
  xfer(h, 0x40 + index, math.floor(arg / 16777216) % 256, math.floor(arg / 65536) % 256,
    math.floor(arg / 256) % 256, arg % 256, 0x01)
end

local function withDir(fn)
  local dir = t.tmpdir()
  local ok, err = pcall(fn, dir)
  t.removeTree(dir)
  if not ok then error(err, 0) end
end

t.case("init opens images, names the card by size and refuses what it cannot use", function()
  withDir(function(dir)
    t.eq(SD.new({ path = dir .. "/missing.img" }), nil)
    t.eq(SD.new({ path = image(dir, "empty.img", 0) }), nil)
    local sd = SD.new({ path = image(dir, "a.img", 1048576, 0) })
    t.eq(sd.image, "kvo_devices_sd")
    t.eq(sd.readOnly, false)
    t.eq(sd.handle.offset, 0ULL)
    local big = SD.new({ path = image(dir, "b.img", 2147483649, 0) })
    t.eq(big.image, "kvo_devices_sdhc")
    t.eq(big.handle.mode, 1)
    t.eq(SD.new({ path = image(dir, "c.img", 1048576, 0), ro = true }).readOnly, true)

    -- an HDF made by createhdf: the header (0x216 bytes) is skipped
    local hdf = dir .. "/disk.HDF"
    t.ok(os.execute("createhdf 4 2 8 '" .. hdf .. "' >/dev/null 2>&1") == 0, "createhdf (fuse-emulator-utils) is needed")
    local f = assert(io.open(hdf, "r+b"))
    f:seek("set", 0x216)
    f:write("CARD0")
    f:close()
    local card = SD.new({ path = hdf })
    t.eq(card.handle.offset, 0x216ULL)
    cmd(card.handle, 17, 0)
    local r = ffs(card.handle, 8)
    t.eq({ r[1], r[2], r[3], r[4], r[5], r[6], r[7] }, { 0x00, 0xFE, 67, 65, 82, 68, 48 })

    -- a header whose size runs past the file, and one too short to hold it
    local bad = image(dir, "bad.hdf", 64, 16)
    f = assert(io.open(bad, "r+b"))
    f:seek("set", 9)
    f:write("\22\2")
    f:close()
    local none, msg = SD.new({ path = bad })
    t.eq(none, nil)
    t.ok(msg:find("runs past the end", 1, true), msg)
    none, msg = SD.new({ path = image(dir, "short.hdf", 10, 10) })
    t.eq(none, nil)
    t.ok(msg:find("too short", 1, true), msg)
  end)
end)

t.case("a state taken in the middle of a block write completes it where it was aimed", function()
  withDir(function(dir)
    local path = image(dir, "card.img", 65536, 65536)
    local before = fileBytes(path, 0, 65536)
    local a = SD.new({ path = path })
    cmd(a.handle, 24, 5 * 512)
    t.eq(ffs(a.handle, 1), { 0x00 })
    xfer(a.handle, 0xFE)
    for i = 0, 199 do a.handle.bus(a.handle, i % 256) end
    local saved = a:save(true)
    t.eq(saved.path, path)
    t.eq(a:save(false).snapshot, nil)

    -- (the card the state was taken of leaves its slot first, as its machine is let go: it holds the image)
    a:release()
    local b = t.ok(SD.new({ path = path, snapshot = saved.snapshot }))
    t.eq(b.snapshot, nil)
    for i = 200, 511 do b.handle.bus(b.handle, i % 256) end
    xfer(b.handle, 0x12, 0x34)
    t.eq(ffs(b.handle, 1), { 0x05 })
    local want = {}
    for i = 0, 511 do want[#want + 1] = string.char(i % 256) end
    t.eq(fileBytes(path, 5 * 512, 512), table.concat(want))
    t.eq(fileBytes(path, 0, 512), before:sub(1, 512), "the first block is untouched")
    t.eq(fileBytes(path, 6 * 512, 65536 - 6 * 512), before:sub(6 * 512 + 1))
  end)
end)

t.case("a state taken during a multiple-block read goes on reading where it was", function()
  withDir(function(dir)
    local path = image(dir, "card.img", 65536, 65536)
    local a = SD.new({ path = path })
    cmd(a.handle, 18, 3 * 512)
    ffs(a.handle, 516 + 100)   -- block 3 and the first bytes of block 4
    local b = SD.new({ path = path, snapshot = a:saveSnapshot() })
    local r = ffs(b.handle, 422)
    t.eq(r[1], pattern(4 * 512 + 97))
    t.eq({ r[416], r[417], r[418], r[419], r[420] }, { 0, 0, 0xFF, 0xFF, 0xFE })
    t.eq({ r[421], r[422] }, { pattern(5 * 512), pattern(5 * 512 + 1) })
  end)
end)

t.case("snapshots with fields out of range are refused and the card goes on as it was", function()
  withDir(function(dir)
    local sd = SD.new({ path = image(dir, "card.img", 65536, 65536) })
    local good = sd:saveSnapshot()
    local function with(field, value)
      local s = {}
      for k, v in pairs(good) do s[k] = v end
      s[field] = value
      return s
    end
    local Data = require("lumo.data")
    local bad = {
      { with("c", 5000), "c = 5000" },
      { with("state", 4), "state = 4" },
      { with("c", 0.5), "c = 0.5" },
      { with("rc", 2000), "rc = 2000" },
      { with("ri", 3), "ri = 3" },                  -- above rc (0)
      { with("command", 64), "command = 64" },
      { with("pos", 65537), "pos = 65537" },
      { with("rx", Data.new(128)), "rx is not" },
      { with("tx", "x"), "tx is not" },
      { with("mode", nil), "mode = nil" },
      { "state", "not a table" },
    }
    sd.handle.blocklen = 77
    for _, case in ipairs(bad) do
      local ok, msg = sd:loadSnapshot(case[1])
      t.eq(ok, nil, case[2])
      t.ok(msg:find(case[2], 1, true), msg)
      t.eq(sd.handle.blocklen, 77, "nothing was written")
    end
    local none, msg = SD.new({ path = sd.path, snapshot = with("c", 5000) })
    t.eq(none, nil)
    t.ok(msg:find("c = 5000", 1, true))
    cmd(sd.handle, 0, 0)
    t.eq(ffs(sd.handle, 1), { 0x01 }, "the card still answers")
    t.eq(sd:loadSnapshot(good), true)
    t.eq(sd.handle.blocklen, good.blocklen)
  end)
end)

-- Makes a file unwritable for this process: chmod 444, or, for root (which modes do not stop), the immutable
-- flag. Returns the function that undoes it; skips the test when neither works.
local function readOnlyFile(path)
  local q = "'" .. path .. "'"
  os.execute("chmod 444 " .. q)
  local probe = io.open(path, "r+b")
  if not probe then return function() os.execute("chmod 644 " .. q) end end
  probe:close()
  if os.execute("chattr +i " .. q .. " 2>/dev/null") == 0 then
    return function()
      os.execute("chattr -i " .. q)
      os.execute("chmod 644 " .. q)
    end
  end
  os.execute("chmod 644 " .. q)
  t.skip("the image stays writable (root without chattr)")
end

t.case("an image that cannot be opened for writing is a write-protected card", function()
  withDir(function(dir)
    local path = image(dir, "card.img", 65536, 65536)
    local before = fileBytes(path, 0, 65536)
    local undo = readOnlyFile(path)
    local ok, err = pcall(function()
      local sd = t.ok(SD.new({ path = path }))
      t.eq(sd.readOnly, true)
      local h = sd.handle
      cmd(h, 17, 512)
      local r = ffs(h, 4)
      t.eq({ r[1], r[2], r[3], r[4] }, { 0x00, 0xFE, pattern(512), pattern(513) })
      ffs(h, 512)
      cmd(h, 24, 0)
      t.eq(ffs(h, 1), { 0x00 })
      xfer(h, 0xFE)
      for _ = 1, 514 do h.bus(h, 0x11) end
      t.eq(ffs(h, 1), { 0x0D }, "write error data response")
    end)
    undo()
    if not ok then error(err, 0) end
    t.eq(fileBytes(path, 0, 65536), before)
  end)
end)
