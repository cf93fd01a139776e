local t = require("testing")
local ffi = require("ffi")
local Data = require("lumo.data")
local File = require("lumo.io.file")
local Hfe = require("kvo.devices.storage.disk.decoder.hfe")
local Dsk = require("kvo.devices.storage.disk.decoder.dsk")
local Trd = require("kvo.devices.storage.disk.decoder.trd")
local Scl = require("kvo.devices.storage.disk.decoder.scl")

local char, rep = string.char, string.rep

local tmp = t.tmpdir()
local function path(name) return tmp .. "/" .. name end
local readFile = t.readFile
local function writeFile(p, s)
  local f = assert(io.open(p, "wb"))
  f:write(s)
  f:close()
end
local function have(tool)
  if t.sh("command -v " .. tool) == "" then t.skip(tool .. " is not installed (tools/setup.sh)") end
end
local function gunzip(rel)
  t.media(rel)  -- skips when absent
  local f = io.popen("gzip -dc '" .. t.shared .. "/testdata/media/" .. rel .. "'")
  local s = f:read("*a")
  f:close()
  return s
end

-- Every sector a track lists reads back whole with `fill` in every byte.
local function checkFilled(img, tracks, sides, first, last, fill, skipFirst)
  for tr = 0, tracks - 1 do
    for side = 0, sides - 1 do
      for r = first, last do
        local d, c0, c1 = img:readSector(tr, side, r)
        if skipFirst and tr == 0 and side == 0 and r == first then d = rep(char(fill), 512) end
        if d ~= rep(char(fill), 512) or c0 ~= 0 or c1 ~= 0 then
          error(string.format("track %d side %d sector %d does not read back", tr, side, r), 2)
        end
      end
    end
  end
end

-- HFE --------------------------------------------------------------------------------------------------------

t.case("HFE createNew round-trips both new-disk geometries, with and without an XDPB", function()
  local cases = {
    { name = "a.hfe", tracks = 43, sides = 1, n = 40, s = 193, e = 201 },
    { name = "b.hfe", tracks = 82, sides = 2, n = 80, s = 1, e = 9, xdpb = { 3, 129, 80, 9, 2, 1, 4, 4, 42, 82 } },
  }
  for _, c in ipairs(cases) do
    local spec = { xdpb = c.xdpb }
    for tr = 0, c.n - 1 do
      spec[tr] = {}
      for side = 1, c.sides do spec[tr][side] = { s = c.s, e = c.e } end
    end
    local made = Hfe.createNew(path(c.name), c.tracks, c.sides, spec)
    t.eq(made.handle.wp, 0)
    local bytes = readFile(path(c.name))
    t.eq(#bytes, c.tracks * 25088 + 1024)
    t.eq(bytes:sub(1, 8), "HXCPICFE")
    local img = Hfe.new(bytes, path(c.name))
    t.eq({ img.ntracks, img.nsides, img.handle.wp }, { c.tracks, c.sides, 1 })
    if c.xdpb then
      local d = img:readSector(0, 0, c.s)
      t.eq({ d:byte(1, #c.xdpb) }, c.xdpb)
      t.eq(d:byte(512), 0)
      t.eq(d:byte(#c.xdpb + 1), 0xE5)
      checkFilled(img, 1, c.sides, c.s + 1, c.e, 0xE5)
      checkFilled(img, c.n, c.sides, c.s + 1, c.e, 0xE5)
    else
      checkFilled(img, c.n, c.sides, c.s, c.e, 0xE5)
    end
    t.eq(img:readSector(c.n, 0, c.s), nil, "the tracks beyond the formatted ones are empty")
    -- Interleaved: the first two sectors on the track are s and s + ceil(count / 2).
    local list = img:readTrack(1, 0)
    t.eq({ list[1].R, list[2].R }, { c.s, c.s + math.ceil((c.e - c.s + 1) / 2) })
  end
end)

t.case("HFE writes by the controllers land in the file's bytes and save back", function()
  local img = Hfe.createNew(path("w.hfe"), 43, 1, { [0] = { { s = 1, e = 9 } } })
  img:writeSector(0, 0, 3, rep("Z", 512))
  t.eq(img.handle.dirty, 1)
  t.ok(img:save())
  t.eq(img.handle.dirty, 0)
  t.eq(Hfe.new(readFile(path("w.hfe"))):readSector(0, 0, 3), rep("Z", 512))
end)

t.case("HFE headers that do not fit the file are refused", function()
  local function header(tracks, sides, list)
    local h = "HXCPICFE" .. char(0, tracks, sides, 0, 250, 0, 0, 0, 6, 0, 1, 0) .. rep("\255", 6)
    h = h .. rep("\0", 512 - #h)
    local l = ""
    for _, e in ipairs(list) do l = l .. char(e[1] % 256, math.floor(e[1] / 256), e[2] % 256, math.floor(e[2] / 256)) end
    return h .. l .. rep("\0", 512 - #l)
  end
  -- A hand-made image of one track of 1024 bytes at block 2.
  local good = header(1, 2, { { 2, 1024 } }) .. rep("\170", 1024)
  local img = Hfe.new(good)
  t.eq({ img.ntracks, img.nsides, img.handle.index[0].size, img.handle.index[0].offset }, { 1, 2, 512, 2 })
  local cases = {
    { "XXCPICFE" .. good:sub(9), "no HXCPICFE signature" },
    { good:sub(1, 300), "too short" },
    { header(0, 1, {}) .. rep("\0", 1024), "no tracks" },
    { header(1, 1, { { 2, 0 } }) .. rep("\0", 1024), "even and not 0" },
    { header(1, 1, { { 2, 1023 } }) .. rep("\0", 1024), "even and not 0" },
    { header(1, 1, { { 2, 2048 } }) .. rep("\0", 1024), "outside the file" },
    { header(1, 1, { { 900, 1024 } }) .. rep("\0", 1024), "outside the file" },
    { header(1, 1, { { 2, 1024 } }) .. rep("\0", 1000), "outside the file" },
    { header(3, 1, {}):sub(1, 512), "track list" },
  }
  for _, c in ipairs(cases) do t.raises(function() Hfe.new(c[1]) end, c[2]) end
end)

-- DSK and EDSK -------------------------------------------------------------------------------------------------

t.case("images made by dskform load with every sector filled", function()
  have("dskform")
  local formats = {
    { "cpcdata", 40, 1, 0xC1, 0xC9 }, { "cpcsys", 40, 1, 0x41, 0x49 },
    { "pcw180", 40, 1, 1, 9 }, { "pcw720", 80, 2, 1, 9 },
  }
  for _, f in ipairs(formats) do
    for _, kind in ipairs({ "edsk", "dsk" }) do
      local p = path(f[1] .. "." .. kind)
      t.sh(string.format("dskform -format %s -type %s %s", f[1], kind, p))
      local img = Dsk.new(readFile(p), p)
      t.eq({ img.ntracks, img.nsides, img.edsk }, { f[2] > 43 and 82 or 43, f[3], kind == "edsk" }, f[1] .. " " .. kind)
      -- (the first sector of a system or PCW disk holds dskform's boot sector or format record)
      checkFilled(img, f[2], f[3], f[4], f[5], 0xE5, true)
    end
  end
end)

t.case("an image saved as EDSK is accepted by dskid and converts to the same sectors", function()
  have("dskform")
  have("dsktrans")
  local src = path("conv.dsk")
  t.sh("dskform -format pcw720 -type dsk " .. src)
  local img = Dsk.new(readFile(src), src)
  img:writeSector(5, 1, 4, rep("\1\2\3\4", 128))
  img.path = path("ours.dsk")
  t.ok(img:save())
  t.ok(t.sh("dskid " .. img.path):find("Extended .DSK driver", 1, true), "dskid reads it")
  t.sh(string.format("dsktrans -otype raw %s %s", img.path, path("ours.raw")))
  local raw = readFile(path("ours.raw"))
  t.eq(#raw, 80 * 2 * 9 * 512)
  local back = Dsk.new(readFile(img.path), img.path)
  t.eq(back.edsk, true)
  for tr = 0, 79 do
    for side = 0, 1 do
      for r = 1, 9 do
        local at = ((tr * 2 + side) * 9 + r - 1) * 512
        if raw:sub(at + 1, at + 512) ~= back:readSector(tr, side, r) then
          error(string.format("sector %d/%d/%d differs", tr, side, r))
        end
      end
    end
  end
  t.eq(back:readSector(5, 1, 4), rep("\1\2\3\4", 128))
end)

t.case("a 40-track EDSK gets 43 tracks; a track formatted beyond the image is kept", function()
  have("dskform")
  local p = path("forty.dsk")
  t.sh("dskform -format cpcdata -type edsk " .. p)
  local img = Dsk.new(readFile(p), p)
  t.eq(img.ntracks, 43)
  for tr = 40, 42 do
    t.ok(img.handle.index[tr].data ~= nil, "an empty buffer to format")
    t.eq(#img:readTrack(tr, 0), 0, "unformatted")
  end
  local list = {}
  for r = 1, 5 do list[r] = { track = 41, side = 0, sector = r, size = 2, data = rep(char(r), 512) } end
  img:encodeTrack(41, 0, list, 42)
  t.ok(img:save())
  local back = Dsk.new(readFile(p), p)
  t.eq(back:readSector(41, 0, 3), rep("\3", 512))
  t.eq(back:readSector(39, 0, 0xC9), rep("\229", 512), "the other tracks kept")
  local bytes = readFile(p)
  t.eq(bytes:sub(1, 34), Dsk.SIGNATURE)
  t.eq(bytes:sub(35, 48), "KVO v2        ")
  t.eq(bytes:byte(49), 43)
end)

-- An EDSK sector stored three times with ST1/ST2 0x20 is weak where the copies differ.
local function edskOf(tracks)
  local head = Dsk.SIGNATURE .. rep(" ", 14) .. char(#tracks, 1, 0, 0)
  local sizes, blocks = {}, {}
  for i, secs in ipairs(tracks) do
    local info = "Track-Info\r\n" .. rep("\0", 4) .. char(i - 1, 0, 0, 0, 2, #secs, 0x4E, 0xE5)
    local body = ""
    for _, s in ipairs(secs) do
      info = info .. char(i - 1, 0, s.r, 2, s.st1 or 0, s.st2 or 0, #s.data % 256, math.floor(#s.data / 256))
      body = body .. s.data
    end
    local b = info .. rep("\0", 256 - #info) .. body
    b = b .. rep("\0", (256 - #b % 256) % 256)
    sizes[i], blocks[i] = char(#b / 256), b
  end
  head = head .. table.concat(sizes)
  return head .. rep("\0", 256 - #head) .. table.concat(blocks)
end

t.case("EDSK weak sector: copies that differ read randomly and fail their CRC", function()
  local a, b, c = rep("A", 512), rep("A", 100) .. "B" .. rep("A", 411), rep("A", 512)
  local img = Dsk.new(edskOf({ { { r = 1, data = a .. b .. c, st1 = 0x20, st2 = 0x20 }, { r = 2, data = rep("C", 512) } } }))
  local weak = 0
  local tr = img.tracks[1].data
  for k = 0, tr.sz - 1 do
    local v = tr.bytes[k]
    for j = 0, 3 do if bit.band(bit.rshift(v, 2 * j), 3) == 3 then weak = weak + 1 end end
  end
  t.eq(weak, 2, "the two bits where A and B differ")
  local list = img:readTrack(0, 0)
  t.eq(#list, 2)
  t.ok(list[1].crc0 ~= 0 or list[1].crc1 ~= 0, "bad data CRC")
  t.eq(img:readSector(0, 0, 2), rep("C", 512))
end)

-- A side rebuilt from its cells lists each sector's ID and marks in its Track-Info (ST2 0x40 for a deleted mark,
-- 0x20 for a bad data CRC) and the bytes stored.
t.case("an EDSK side rebuilt from its cells keeps its sectors' marks and lengths; too many sectors fail the save", function()
  local p = path("marks.dsk")
  local s = edskOf({ { { r = 1, data = rep("a", 512) } } })
  writeFile(p, s)
  local img = Dsk.new(s, p)
  local secs = {
    { track = 0, side = 0, sector = 1, size = 2, data = rep("n", 512) },
    { track = 0, side = 0, sector = 2, size = 2, data = rep("d", 512), deleted = true },
    { track = 0, side = 0, sector = 3, size = 2, data = rep("i", 512), headerError = true },
    { track = 0, side = 0, sector = 4, size = 2, data = rep("c", 512), dataError = true },
    { track = 9, side = 1, sector = 0xC1, size = 1, data = rep("x", 256) },
  }
  img:encodeTrack(0, 0, secs, 0x4E)
  t.ok(img:save())
  local info = readFile(p):sub(257, 512)
  t.eq(info:sub(1, 12), "Track-Info\r\n")
  t.eq({ info:byte(17, 24) }, { 0, 0, 0, 0, 0, 5, 0x4E, 0xE5 })
  local rows = {}
  for i = 0, 4 do rows[#rows + 1] = { info:byte(25 + 8 * i, 32 + 8 * i) } end
  t.eq(rows, {
    { 0, 0, 1, 2, 0, 0, 0, 2 },
    { 0, 0, 2, 2, 0, 0x40, 0, 2 },
    { 0, 0, 3, 2, 0, 0x20, 0, 2 },  -- (an ID CRC error is read in as a bad data CRC)
    { 0, 0, 4, 2, 0, 0x20, 0, 2 },
    { 9, 1, 0xC1, 1, 0, 0, 0, 1 },
  })
  local back = Dsk.new(readFile(p), p)
  t.eq({ (back:readSector(0, 0, 1)), (back:readSector(0, 0, 0xC1)) }, { rep("n", 512), rep("x", 256) })
  local many = {}
  for r = 1, 30 do many[r] = { track = 0, side = 0, sector = r, size = 0, data = rep("m", 128) } end
  img:encodeTrack(0, 0, many, 8)
  local saved = readFile(p)
  local ok, msg = img:save()
  t.eq(ok, nil)
  t.ok(msg:find("holds 30 sectors", 1, true), msg)
  t.eq(readFile(p) == saved, true, "the old file unchanged")
end)

t.case("a plain DSK changed in one sector is saved with all its tracks as EDSK", function()
  local s = t.media("cpc-disk/ROMDump.dsk")
  local img = Dsk.new(s, path("romdump.dsk"))
  t.eq(img.edsk, false)
  local dir = img:readSector(0, 0, 0xC1)
  t.ok(dir:find("ROMDUMP BAS", 1, true), "ROMDUMP BAS in the directory")
  t.ok(dir:find("ROMDUMP BIN", 1, true), "ROMDUMP BIN in the directory")
  img:writeSector(2, 0, 0xC5, rep("x", 512))
  t.ok(img:save())
  local back = Dsk.new(readFile(path("romdump.dsk")))
  t.eq(back.edsk, true)
  t.eq(back:readSector(2, 0, 0xC5), rep("x", 512))
  t.eq(back:readSector(0, 0, 0xC1), dir)
  for tr = 0, s:byte(49) - 1 do t.ok(#back:readTrack(tr, 0) > 0, "track " .. tr .. " written") end
end)

-- A plain DSK whose blocks all have the header's track size, whatever their sector count.
t.case("plain DSK blocks follow the header's track size", function()
  local function block(tr, count)
    local info = "Track-Info\r\n" .. rep("\0", 4) .. char(tr, 0, 0, 0, 2, count, 0x4E, 0xE5)
    for r = 1, count do info = info .. char(tr, 0, r, 2, 0, 0, 0, 0) end
    local b = info .. rep("\0", 256 - #info)
    for r = 1, count do b = b .. rep(char(16 * tr + r), 512) end
    return b .. rep("\0", 256 + 9 * 512 - #b)
  end
  local head = "MV - CPCEMU Disk-File\r\nDisk-Info\r\n" .. rep(" ", 14) .. char(3, 1, 0x00, 0x13)
  local img = Dsk.new(head .. rep("\0", 256 - #head) .. block(0, 9) .. block(1, 3) .. block(2, 9))
  t.eq(#img:readTrack(1, 0), 3)
  t.eq(img:readSector(2, 0, 9), rep(char(32 + 9), 512))
  t.raises(function() Dsk.new(head:sub(1, 50) .. char(100, 0) .. rep("\0", 256 - 52) .. block(0, 9)) end, "track size")
end)

t.case("malformed DSK files are refused or clamped with a message", function()
  local blank = Dsk.new(t.media("spectrum-disk/klive-dsk/blank180K.dsk"))
  t.eq({ blank.ntracks, blank.nsides, blank.edsk }, { 43, 1, false })
  t.ok(#blank:readTrack(39, 0) > 0)
  t.raises(function() Dsk.new(t.media("spectrum-disk/klive-dsk/missingTrackInfo1.dsk")) end, "Track-Info")
  t.raises(function() Dsk.new(t.media("spectrum-disk/klive-dsk/sideError.dsk")) end, "80 sides")
  t.raises(function() Dsk.new(t.media("spectrum-disk/klive-dsk/trackError.dsk")) end, "119 tracks")
  local cut = Dsk.new(t.media("spectrum-disk/klive-dsk/missingTrackInfo2.dsk"))
  t.ok(cut.message and cut.message:find("DSK: ", 1, true), "a note on the missing part")
  t.raises(function() Dsk.new("MV - CPC" .. rep("\0", 100)) end, "too short")
  t.raises(function() Dsk.new(rep("\0", 300)) end, "signature")
  local s = edskOf({ { { r = 1, data = rep("A", 512) } } })
  t.raises(function() Dsk.new(s:sub(1, 0x16) .. char(30) .. s:sub(0x118)) end, "DSK")
  local many = s:sub(1, 256 + 21) .. char(40) .. s:sub(256 + 23)
  t.raises(function() Dsk.new(many) end, "40 sectors")
  local long = Dsk.new(s:sub(1, 256 + 24 + 6) .. char(0, 8) .. s:sub(256 + 24 + 9))
  t.ok(long.message and long.message:find("runs past", 1, true), "a sector longer than its block")
  -- An EDSK cut inside its second track saves (that track rebuilt from what was read) and loads again.
  local two = edskOf({ { { r = 1, data = rep("A", 512) } }, { { r = 1, data = rep("B", 512) }, { r = 2, data = rep("C", 512) } } })
  local cut = Dsk.new(two:sub(1, #two - 300), path("cut.dsk"))
  t.ok(cut.message, "a note on the cut")
  t.ok(cut:save())
  local again = Dsk.new(readFile(path("cut.dsk")))
  t.eq({ again:readSector(0, 0, 1), again:readSector(1, 0, 1), again:readSector(1, 0, 2) }, { rep("A", 512), rep("B", 512), nil })
end)

-- The sector lists the saves read natively are readTrack's: every field and the data, odd sectors included.
t.case("the native sector reader lists what readTrack lists and reports data that does not fit", function()
  local odd = { { r = 1, data = rep("A", 512) .. rep("B", 512) .. rep("A", 512), st1 = 0x20, st2 = 0x20 },
    { r = 2, data = rep("C", 512), st2 = 0x40 }, { r = 3, data = rep("D", 512), st1 = 0x20 },
    { r = 4, data = rep("E", 200) }, { r = 5, data = rep("F", 512) } }
  local trd = gunzip("spectrum-disk/sjasmplus-trd/savetrd1.trd.gz")
  local disks = { { "EDSK", Dsk.new(edskOf({ odd, {} })) }, { "TRD", Trd.new(trd) } }
  for _, c in ipairs(disks) do
    local name, img = c[1], c[2]
    for tr = 0, img.ntracks - 1 do
      for side = 0, img.nsides - 1 do
        local want = img:readTrack(tr, side)
        local n, list, data = img:readSectors(tr, side)
        local got = {}
        for i = 0, n - 1 do
          local e = list[i]
          got[i + 1] = { flag = e.flag, C = e.C, H = e.H, R = e.R, N = e.N, crc0 = e.crc0, crc1 = e.crc1,
            hcrc0 = e.hcrc0, hcrc1 = e.hcrc1, data = ffi.string(data + e.at, e.len) }
        end
        t.eq(got, want, string.format("%s track %d side %d", name, tr, side))
      end
    end
  end
  -- room for the first sector and part of the second: one listed, the bytes the side needs at least reported
  local img = disks[1][2]
  local room = Data.new(700)
  local n, list, used = img:readSectorsTo(0, 0, room.bytes, room.sz)
  t.eq({ n, list[0].R, list[0].len, used > 700 }, { 1, 1, 512, true })
  t.eq(ffi.string(room.bytes, 512), img:readTrack(0, 0)[1].data)
end)

-- Saves after the first copy the unchanged EDSK blocks from the buffer the last save made: a block the cells
-- cannot make again (a weak sector stored three times) stays as the file had it through rounds that change
-- other tracks, a failed write among them.
t.case("an EDSK saved round after round keeps its unchanged blocks as they were", function()
  local saveJob = require("kvo.devices.storage.disk.saveJob")
  local weak = { { r = 1, data = rep("A", 512) .. rep("B", 512) .. rep("A", 512), st1 = 0x20, st2 = 0x20 } }
  local s = edskOf({ weak, { { r = 1, data = rep("1", 512) } }, { { r = 1, data = rep("2", 512) } } })
  local p = path("rounds.dsk")
  writeFile(p, s)
  local img = Dsk.new(s, p)
  img.handle.wp = 0
  local idle = { control = 0 }
  local firstBlock = s:sub(257, 256 + 256 + 1536)
  local before = s
  for round, c in ipairs({ { 1, "x", true }, { 2, "y", false }, { 2, "z", true }, { 1, "w", true } }) do
    local tr, fill, writes = c[1], c[2], c[3]
    img:writeSector(tr, 0, 1, rep(fill, 512))
    img.path = writes and p or path("no-such-folder/rounds.dsk")
    t.eq(saveJob.saveDrive(nil, idle, img), writes and true or nil, "round " .. round)
    local back = readFile(p)
    t.eq(back:sub(257, 256 + #firstBlock) == firstBlock, true, "round " .. round .. ": the weak block as it came")
    if writes then
      t.eq(Dsk.new(back):readSector(tr, 0, 1), rep(fill, 512), "round " .. round .. " sector")
    else
      t.eq(back == before, true, "round " .. round .. ": the file as it was")
    end
    before = back
  end
  local last = Dsk.new(readFile(p))
  t.eq({ last:readSector(1, 0, 1), (last:readSector(2, 0, 1)) }, { rep("w", 512), rep("z", 512) })
end)

-- TRD and SCL --------------------------------------------------------------------------------------------------

t.case("TRD images load as 80 x 2 x 16 sectors and save back byte for byte", function()
  for _, name in ipairs({ "emptytrd", "emptytrd_label", "savetrd1", "savetrd4" }) do
    local s = gunzip("spectrum-disk/sjasmplus-trd/" .. name .. ".trd.gz")
    local img = Trd.new(s, path(name .. ".trd"))
    t.eq({ img.ntracks, img.nsides, img.image, img.handle.dirty }, { 80, 2, "kvo_media_disk_trdd", 0 })
    local info = img:readSector(0, 0, 9)
    t.eq(info:byte(0xE8), 16)
    t.eq(info:byte(0xE4), 22)
    t.eq(#img:readTrack(79, 1), 16)
    t.ok(img:save())
    t.eq(readFile(path(name .. ".trd")) == s, true, name .. " saved byte for byte")
  end
  local cat = Trd.new(gunzip("spectrum-disk/sjasmplus-trd/savetrd1.trd.gz")):readSector(0, 0, 1)
  t.eq(cat:sub(1, 9), "myfile1 C")
  t.ok(cat:find("myfile3 B", 1, true), "myfile3 in the catalogue")
end)

t.case("bad TRD files are refused", function()
  local s = gunzip("spectrum-disk/sjasmplus-trd/emptytrd.trd.gz")
  local info = 8 * 256
  t.raises(function() Trd.new(s:sub(1, 1000)) end, "256-byte")
  t.raises(function() Trd.new(s:sub(1, info + 0xE7) .. "\0" .. s:sub(info + 0xE9)) end, "identifier")
  t.raises(function() Trd.new(s:sub(1, info + 0xE3) .. "\30" .. s:sub(info + 0xE5)) end, "disk type 30")
  t.raises(function() Trd.new(s .. rep("\0", 256)) end, "more than")
  local short = Trd.new(s:sub(1, 16 * 256))
  t.eq(short:readSector(3, 0, 1), rep("\229", 256), "sectors beyond a short file are filler")
end)

t.case("a TRD save that meets an unreadable sector keeps the old file and the disk dirty", function()
  local s = gunzip("spectrum-disk/sjasmplus-trd/savetrd1.trd.gz")
  local p = path("broken.trd")
  writeFile(p, s)
  local img = Trd.new(s, p)
  img:writeSector(1, 0, 2, rep("q", 256))
  -- Sector 5 of track 7 side 1 loses its ID: the track is rebuilt without it.
  local list = {}
  for _, r in ipairs(Trd.ORDER) do
    if r ~= 5 then list[#list + 1] = { track = 7, side = 1, sector = r, size = 1, data = rep("s", 256) } end
  end
  img:encodeTrack(7, 1, list, 74)
  local ok, msg = img:save()
  t.eq(ok, nil)
  t.ok(msg:find("track 7 side 1 sector 5", 1, true), msg)
  t.eq(readFile(p) == s, true, "the old file unchanged")
  t.eq(img.handle.dirty, 1)
end)

-- Logical sector r of a TR-DOS side is the first sector found with that R and the track's cylinder; it must hold
-- 256 bytes.
t.case("a TRD save names the first sector that is not a 256-byte sector of its cylinder", function()
  local s = gunzip("spectrum-disk/sjasmplus-trd/savetrd1.trd.gz")
  local function secAt(r, size, cyl) return { track = cyl or 4, side = 0, sector = r, size = size or 1, data = rep("t", 128 * 2 ^ (size or 1)) } end
  local cases = {
    { "sector 3 of 512 bytes", { [3] = secAt(3, 2) }, 3 },
    { "sector 9 of another cylinder", { [9] = secAt(9, 1, 5) }, 9 },
    { "a 512-byte copy of sector 6 found first", { [6] = { secAt(6, 2), secAt(6) } }, 6 },
    { "a good copy of sector 6 found first", { [6] = { secAt(6), secAt(6, 2) } }, nil },
  }
  for _, c in ipairs(cases) do
    local img = Trd.new(s, path("names.trd"))
    local list = {}
    for _, r in ipairs(Trd.ORDER) do
      local e = c[2][r] or secAt(r)
      if e.track then e = { e } end
      for _, x in ipairs(e) do list[#list + 1] = x end
    end
    img:encodeTrack(4, 0, list, 20)
    local bytes, msg = img:imageBytes()
    if c[3] then
      t.eq(bytes, nil, c[1])
      t.ok(msg:find("track 4 side 0 sector " .. c[3] .. " ", 1, true), c[1] .. ": " .. tostring(msg))
    else
      t.eq(tostring(bytes):sub(4 * 2 * 4096 + 5 * 256 + 1, 4 * 2 * 4096 + 6 * 256), rep("t", 256), c[1])
    end
  end
end)

-- The save job copies the cells under the lock and encodes after: a sector the machine writes while the image
-- is being encoded is not in this save and keeps the disk dirty for the next one.
t.case("the save round encodes copied cells; a write made meanwhile waits for the next round", function()
  local saveJob = require("kvo.devices.storage.disk.saveJob")
  local trd = gunzip("spectrum-disk/sjasmplus-trd/savetrd1.trd.gz")
  writeFile(path("round.trd"), trd)
  local cases = {
    { "DSK", Dsk.createNew(path("round.dsk"), 40, 1, { [0] = { { s = 0xC1, e = 0xC9 } }, [1] = { { s = 0xC1, e = 0xC9 } } }), 0xC1, 512 },
    { "TRD", Trd.new(trd, path("round.trd")), 1, 256 },
    { "HFE", Hfe.createNew(path("round.hfe"), 40, 1, { [0] = { { s = 1, e = 9 } }, [1] = { { s = 1, e = 9 } } }), 1, 512 },
  }
  local idle = { control = 0 }
  for _, c in ipairs(cases) do
    local name, img, r, size = c[1], c[2], c[3], c[4]
    img.handle.wp = 0
    img:writeSector(0, 0, r, rep("A", size))
    local encode = img.imageBytes
    img.imageBytes = function(self)
      -- the machine runs on: the controller writes track 1 through the live cells
      local tk = self.handle.index[1]
      local d = Data.new(rep("B", size))
      ffi.C.kvoDiskWriteSector(tk.data, tk.size * 2, 0, r, d.bytes, d.sz)
      tk.dirty, self.handle.dirty = 1, 1
      self.imageBytes = nil
      return encode(self)
    end
    t.eq(saveJob.saveDrive(nil, idle, img), true, name .. " first round")
    local cls = ({ DSK = Dsk, TRD = Trd, HFE = Hfe })[name]
    local back = cls.new(readFile(img.path))
    t.eq({ back:readSector(0, 0, r), back:readSector(1, 0, r) == rep("B", size) }, { rep("A", size), false }, name .. " saved")
    t.eq({ img.handle.dirty, img.handle.index[1].dirty, img.frozen, img.frozenData }, { 1, 1, nil, nil }, name .. " dirty")
    t.eq(saveJob.saveDrive(nil, idle, img), true, name .. " second round")
    t.eq(cls.new(readFile(img.path)):readSector(1, 0, r), rep("B", size), name .. " the later write saved")
    t.eq(img.handle.dirty, 0, name .. " clean")
  end
end)

-- Paced (the panels' save task), the copy is made a part at a time, each under the lock with its tracks' marks:
-- a write between two parts to a track already copied waits for the next round, one to a track not yet copied
-- is in this one.
t.case("a paced save copies the cells a part at a time; writes between the parts are kept", function()
  local saveJob = require("kvo.devices.storage.disk.saveJob")
  local trd = gunzip("spectrum-disk/sjasmplus-trd/savetrd1.trd.gz")
  local p = path("parts.trd")
  writeFile(p, trd)
  local img = Trd.new(trd, p)
  img.handle.wp = 0
  img:writeSector(0, 0, 1, rep("A", 256))
  img:reserveCells()
  local function write(track, fill)
    local tk, d = img.handle.index[track], Data.new(rep(fill, 256))
    ffi.C.kvoDiskWriteSector(tk.data, tk.size * 2, 0, 1, d.bytes, d.sz)
    tk.dirty, img.handle.dirty = 1, 1
  end
  local locked, paces = saveJob.LOCKED, 0
  saveJob.LOCKED = 0  -- a part per track
  local ok, saved = pcall(saveJob.saveDrive, nil, { control = 0 }, img, function()
    paces = paces + 1
    -- (before the third part: tracks 0 and 1 are copied)
    if paces == 3 then
      write(0, "B")
      write(70, "C")
    end
  end)
  saveJob.LOCKED = locked
  t.eq({ ok, saved }, { true, true })
  t.ok(paces >= 80, "a part per track: " .. paces)
  local back = Trd.new(readFile(p))
  t.eq({ (back:readSector(0, 0, 1)), (back:readSector(70, 0, 1)) }, { rep("A", 256), rep("C", 256) })
  t.eq({ img.handle.dirty, img.handle.index[0].dirty, img.handle.index[70].dirty }, { 1, 1, 0 })
  t.eq(saveJob.saveDrive(nil, { control = 0 }, img), true)
  t.eq((Trd.new(readFile(p)):readSector(0, 0, 1)), rep("B", 256), "the later write saved")
  t.eq(img.handle.dirty, 0)
end)

local sclOf = require("sclfixture")

t.case("an SCL of two files lands on logical track 1 and writes back; an over-full one is refused", function()
  local files = { { name = "first   ", kind = "C", n = 3, fill = "1" }, { name = "second  ", kind = "B", n = 2, fill = "2" } }
  local s = sclOf(files)
  local p = path("two.scl")
  writeFile(p, s)
  local img = Scl.new(s, p)
  t.eq({ img.ntracks, img.nsides, img.image }, { 80, 2, "kvo_media_disk_scl" })
  local cat = img:readSector(0, 0, 1)
  t.eq(cat:sub(1, 16), "first   C\0\128\0\3\3" .. char(0, 1))
  t.eq(cat:sub(17, 32), "second  B\0\128\0\2\2" .. char(3, 1))
  for r = 1, 3 do t.eq(img:readSector(0, 1, r), rep("1", 256)) end
  for r = 4, 5 do t.eq(img:readSector(0, 1, r), rep("2", 256)) end
  local info = img:readSector(0, 0, 9)
  t.eq({ info:byte(0xE2, 0xE8) }, { 5, 1, 22, 2, 2539 % 256, math.floor(2539 / 256), 16 })
  t.eq(info:sub(0xF6, 0xFD), "two.scl ")
  t.ok(img:save())
  t.eq(readFile(p) == s, true, "written back the same")
  local big = {}
  for i = 1, 11 do big[i] = { name = string.format("f%-7d", i), kind = "C", n = 255, fill = "x" } end
  t.raises(function() Scl.new(sclOf(big)) end, "more than the 2544")
  t.raises(function() Scl.new("SINCLAIR" .. char(129)) end, "129 files")
  t.raises(function() Scl.new(s:sub(1, 40)) end, "ends inside")
  t.raises(function() Scl.new("SINCLAIX") end, "signature")
end)

-- An SCL in a drive is written back as an SCL by the save round (the catalogue's files), not as the TRD its
-- cells would make.
t.case("the save round writes an SCL as SCL", function()
  local saveJob = require("kvo.devices.storage.disk.saveJob")
  local files = { { name = "one     ", kind = "C", n = 2, fill = "1" }, { name = "two     ", kind = "B", n = 17, fill = "2" } }
  local p = path("round.scl")
  writeFile(p, sclOf(files))
  local img = Scl.new(sclOf(files), p)
  img.handle.wp = 0
  img:writeSector(0, 1, 2, rep("3", 256))  -- the second sector of the first file
  t.eq(saveJob.saveDrive(nil, { control = 0 }, img), true)
  local s = sclOf(files)
  local want = s:sub(1, 9 + 28 + 256) .. rep("3", 256) .. s:sub(9 + 28 + 512 + 1, -5)
  local sum = 0
  for i = 1, #want do sum = sum + want:byte(i) end
  t.eq(readFile(p) == want .. char(sum % 256, math.floor(sum / 256) % 256, math.floor(sum / 65536) % 256, 0), true,
    "the SCL with the changed sector")
  t.eq(img.handle.dirty, 0)
end)

t.case("an SCL we write converts with scl2trd to the same sectors", function()
  have("scl2trd")
  local files = { { name = "alpha   ", kind = "C", n = 17, fill = "a" }, { name = "beta    ", kind = "B", n = 1, fill = "b" } }
  local img = Scl.new(sclOf(files), path("conv.scl"))
  img:writeSector(1, 0, 2, rep("Q", 256))  -- a change inside the first file
  t.ok(img:save())
  t.sh(string.format("scl2trd %s %s", path("conv.scl"), path("conv.trd")))
  local trd = readFile(path("conv.trd"))
  t.ok(trd and #trd >= 32 * 256, "scl2trd wrote a TRD")
  for L = 1, 2 do
    for r = 1, 16 do
      local at = (L * 16 + r - 1) * 256
      local ours = img:readSector(math.floor(L / 2), L % 2, r)
      if at + 256 <= #trd and trd:sub(at + 1, at + 256) ~= ours then
        error(string.format("logical track %d sector %d differs", L, r))
      end
    end
  end
  t.eq(trd:sub(0, 16 * 0 + 9), "alpha   C")
end)


-- The WD1793 formats a track of a TRD image with Write Track; the image class reads it back and saves it.
t.case("a TR-DOS track written by the WD1793 reads back through readTrack", function()
  require("kvo.interfaces.devices.storage.disk.wd1793")
  local C = ffi.C
  local s = gunzip("spectrum-disk/sjasmplus-trd/emptytrd.trd.gz")
  local p = path("formatted.trd")
  local img = Trd.new(s, p)
  img.handle.wp = 0
  local wd = ffi.new("kvoWD1793")
  C.kvoWD1793Reset(wd)
  wd.control = bit.bor(wd.control, 0x1000)
  wd.disk[0] = img.handle
  local function run(cmd, stream)
    local n = 0
    C.kvoWD1793Write(wd, 0, cmd)
    for _ = 1, 400000 do
      if bit.band(C.kvoWD1793Read(wd, 0), 1) == 0 then return true end
      if bit.band(wd.control, 0x100) ~= 0 then
        n = n + 1
        C.kvoWD1793Write(wd, 3, stream and stream[n] or 0x4E)
      end
      C.kvoWD1793Step(wd)
    end
    return false
  end
  t.ok(run(0x08), "Restore")
  wd.data = 3
  t.ok(run(0x18), "Seek to track 3")
  t.eq({ wd.track, img.handle.t }, { 3, 3 })
  local stream = {}
  local function put(b, n) for _ = 1, n or 1 do stream[#stream + 1] = b end end
  put(0x4E, 80); put(0, 12); put(0xF6, 3); put(0xFC); put(0x4E, 50)
  for _, r in ipairs(Trd.ORDER) do
    put(0, 12); put(0xF5, 3); put(0xFE); put(3); put(0); put(r); put(1); put(0xF7)
    put(0x4E, 22); put(0, 12); put(0xF5, 3); put(0xFB); put(r, 256); put(0xF7); put(0x4E, 54)
  end
  t.ok(run(0xF0, stream), "Write Track")
  local list = img:readTrack(3, 0)
  t.eq(#list, 16)
  for i, e in ipairs(list) do
    t.eq({ e.C, e.H, e.R, e.N, e.flag, e.hcrc0, e.hcrc1, e.crc0, e.crc1 }, { 3, 0, Trd.ORDER[i], 1, 0xFB, 0, 0, 0, 0 })
    t.eq(e.data, rep(char(Trd.ORDER[i]), 256))
  end
  t.ok(img:save())
  local back = readFile(p)
  local at = (3 * 2 * 16 + 6) * 256   -- track 3, side 0, sector 7
  t.eq(back:sub(at + 1, at + 256), rep("\7", 256))
end)


-- Damaged copies of small valid images (random bytes in their headers and track lists, random cuts): each
-- either loads or is refused with a message naming its format, and never takes the process down.
t.case("damaged images load or are refused with their format's name", function()
  math.randomseed(17)
  local hfe = (function()
    local h = "HXCPICFE" .. char(0, 2, 2, 0, 250, 0, 0, 0, 6, 0, 1, 0) .. rep("\255", 6)
    h = h .. rep("\0", 512 - #h) .. char(2, 0, 0, 4, 4, 0, 0, 4) .. rep("\0", 504)
    return h .. rep("\170", 8 * 512)
  end)()
  local secs = {}
  for r = 1, 9 do secs[r] = { r = r, data = rep(char(r), 512) } end
  local files = { { name = "a       ", kind = "C", n = 2, fill = "1" }, { name = "b       ", kind = "B", n = 1, fill = "2" } }
  local samples = {
    { Hfe, "HFE", hfe, 560 },
    { Dsk, "DSK", edskOf({ secs, secs }), 600 },
    { Scl, "SCL", sclOf(files), 60 },
  }
  for _, smp in ipairs(samples) do
    local cls, fmt, good, span = smp[1], smp[2], smp[3], smp[4]
    t.ok(cls.new(good), fmt .. " sample loads")
    for _ = 1, 150 do
      local img = good
      for _ = 1, math.random(1, 4) do
        local i = math.random(1, math.min(span, #img))
        img = img:sub(1, i - 1) .. char(math.random(0, 255)) .. img:sub(i + 1)
      end
      if math.random() < 0.3 then img = img:sub(1, math.random(0, #img)) end
      local ok, err = pcall(cls.new, img)
      if not ok and not tostring(err):find(fmt .. ": ", 1, true) then
        error(fmt .. ": unexpected failure: " .. tostring(err))
      end
      if ok then err:readTrack(0, 0) end
    end
  end
end)

t.cleanup(function() t.removeTree(tmp) end)
