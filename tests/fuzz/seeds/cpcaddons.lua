-- Seeds of the CPC add-on target (a build byte, a boards byte, a switches byte, the image length in 256-byte
-- units, the image, then the program): each board on its own with the traffic it answers (the X-Mem's slots,
-- banking and flash programming, the Dandanator booting into code that sends it commands, the ROMBA's copy and
-- playback, the AMX mouse on the joystick row, the Multiplay's ports), and all the boards of a kind together with
-- a re-configuration. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
local out = assert(arg[1], "usage: cpcaddons.lua FOLDER")
local char, rep = string.char, string.rep

local function u16(v) return char(v % 256, math.floor(v / 256) % 256) end
local function raw16(v) return char(0) .. u16(v) end            -- an even selector, then the operand
local function raw8(v) return char(0, v) end
local function out_(port, v) return char(0) .. raw16(port) .. raw8(v) end
local function inp(port) return char(1) .. raw16(port) end
local function poke(a, v) return char(2) .. raw16(a) .. char(0) .. raw8(v) end
local function read(a) return char(3) .. raw16(a) end
local function fetch(a) return char(4) .. raw16(a) end
local function steps(k) return char(5, k) end
local frame = char(6)
local function reset(hard) return char(7, hard) end
local function field(which, v) return char(9, which) .. u16(v % 65536) .. u16(math.floor(v / 65536)) end
local reconfigure = char(10)
local stepI = char(11)
local function peekD(a) return char(12) .. raw16(a) .. char(0) end
local row = char(13)

local function seed(model, boards, switches, image, program)
  image = image or ""
  local units = math.ceil(#image / 256)
  return char(model, boards, switches, units) .. image .. rep("\0", units * 256 - #image) .. program
end

local M6128, M464, M6128PLUS = 2, 0, 4
local seeds = {}

seeds.xmem = seed(M6128, 1, 4, nil, out_(0xDF00, 5) .. read(0xC000) .. out_(0xDF00, 0x47) .. read(0xC123)
  .. out_(0x7F00, 0xCA) .. poke(0x4000, 0x55) .. read(0x4000) .. out_(0x7F00, 0x8C) .. read(0x0000)
  .. out_(0xDF00, 1) .. poke(0xD555, 0xAA) .. out_(0xDF00, 2) .. poke(0xEAAA, 0x55) .. out_(0xDF00, 1)
  .. poke(0xD555, 0xA0) .. out_(0xDF00, 5) .. poke(0xC100, 0x12) .. poke(0xC101, 0x34) .. steps(200)
  .. read(0xC100) .. field(0, 5) .. reset(0) .. frame)
-- Booting from slot 7: DI; LD BC,7FC2; OUT (C),C; LD HL,4000h; LD (HL),L; JR $.
seeds.xmemboot = seed(M464, 1, 5, char(0xF3, 0x01, 0xC2, 0x7F, 0xED, 0x49, 0x21, 0x00, 0x40, 0x75, 0x18, 0xFE),
  frame .. steps(40) .. field(3, 0xFF) .. stepI)
-- Slot 0 boots: LD IY,8000h; LD B,5; FD FD FD 70 00 (zone 0 to slot 5).
seeds.dandanator = seed(M6128, 2, 8, char(0xFD, 0x21, 0x00, 0x80, 0x06, 0x05, 0xFD, 0xFD, 0xFD, 0x70, 0x00),
  steps(10) .. frame)
-- LD SP,8000h; LD IY,8000h; LD A,C6h; FD FD FD 77 00 (after the next RET); LD A,02h; FD FD FD 77 00 (writes
-- on); LD HL,4000h; PUSH HL; RET.
seeds.dandanatorret = seed(M6128, 2, 8, char(0x31, 0x00, 0x80, 0xFD, 0x21, 0x00, 0x80, 0x3E, 0xC6, 0xFD, 0xFD,
  0xFD, 0x77, 0x00, 0x3E, 0x02, 0xFD, 0xFD, 0xFD, 0x77, 0x00, 0x21, 0x00, 0x40, 0xE5, 0xC9), steps(20) .. frame)
-- Commands through fetches of bytes written to RAM, then the flash's unlock addresses through both zones.
seeds.dandanatorfetch = seed(M464, 2, 8, nil, poke(0xBF00, 0xFD) .. poke(0xBF01, 0xFD) .. poke(0xBF02, 0xFD)
  .. poke(0xBF03, 0x71) .. fetch(0xBF00) .. fetch(0xBF01) .. fetch(0xBF02) .. fetch(0xBF03) .. poke(0x9000, 0x00)
  .. poke(0xBF03, 0x77) .. fetch(0xBF00) .. fetch(0xBF01) .. fetch(0xBF02) .. fetch(0xBF03) .. poke(0x9000, 0x02)
  .. poke(0x5555, 0xAA) .. poke(0x2AAA, 0x55) .. poke(0x5555, 0xA0) .. poke(0x0123, 0x5A) .. read(0x0123)
  .. poke(0x5555, 0xAA) .. poke(0x2AAA, 0x55) .. poke(0x5555, 0x80) .. poke(0x5555, 0xAA) .. poke(0x2AAA, 0x55)
  .. poke(0x0000, 0x30) .. steps(100) .. read(0x0000) .. reset(1) .. read(0x0123))
seeds.romba = seed(M6128, 6, 0, nil, out_(0xFC00, 0) .. out_(0xFC01, 0x40) .. out_(0xFC02, 0) .. out_(0xFC04, 0)
  .. out_(0xFC05, 0x80) .. out_(0xFC06, 0x10) .. out_(0xFC07, 0) .. out_(0xFC08, 7) .. steps(20)
  .. out_(0xFC09, 1) .. out_(0xFC08, 0x81) .. steps(10) .. out_(0xDC00, 3) .. read(0xC000)
  .. field(9, 0xFFFFFF) .. out_(0xFC08, 0xC1) .. steps(10) .. out_(0xFC0A, 0x80) .. out_(0xFC02, 0xFF)
  .. out_(0xFC08, 0x47) .. steps(4))
seeds.amx = seed(M6128, 8, 0, nil, field(13, 0x00EFFE03) .. out_(0xF600, 0) .. out_(0xF600, 9) .. row
  .. out_(0xF600, 9) .. row .. out_(0xF600, 0) .. out_(0xF600, 9) .. row .. frame .. reset(0) .. out_(0xF600, 9)
  .. row)
seeds.multiplay = seed(M6128, 24, 0, nil, field(16, 0x0515) .. field(15, 0x14EC0307) .. inp(0xF990) .. inp(0xF991)
  .. inp(0xF992) .. inp(0xF993) .. inp(0xF994) .. inp(0xF995) .. inp(0xF996) .. inp(0xF992) .. reset(1))
seeds.together = seed(M6128PLUS, 1 + 2 + 8, 4, nil, out_(0xDF00, 5) .. read(0xC000) .. read(0x0000) .. peekD(0x0000)
  .. out_(0x7F00, 0xC4) .. poke(0x4000, 0x66) .. reconfigure .. out_(0xF600, 9) .. frame .. field(6, 0xFFFFFFFF)
  .. read(0x0000) .. field(1, 0xFE) .. read(0xC000))
seeds.togetherromba = seed(M464, 1 + 2 + 4 + 8 + 16, 1, nil, out_(0xFC08, 0x81) .. steps(4) .. reconfigure
  .. inp(0xF992) .. field(12, 0x0002FFFF) .. steps(4) .. frame)
fuzz.writeSeeds(out, seeds)
