-- The display side of a frame buffer chain: textures of the frame the emulation view shows (`f`), the one
-- before it (`fp`), the work frame (`w0`) and the newest finished frame as a second display reads it (`lf`),
-- and the chain's pixels as Base64 for machine and state files.
--
--   local bc = BufferChain.new(352, 296)
--   bc:select()                           -- each draw of the emulation view
--   bc:skipSame()                         -- before it: frames equal to the one shown are taken undrawn
--   bc:peek()                             -- a debugger monitor: `lf`, taking no frame from the emulation view
--                                         -- (false: no frame finished since the last peek, `lf` as it was)
--   local ok, err = BufferChain.check(352, 296, text)   -- before a state is applied
local ffi = require("ffi")
local base64 = require("lumo.data.base64")
require("brx.interfaces.render.bufferChain")
local C = ffi.C

local BufferChain = require("lumo.class").new("brx.render.bufferChain")
local I = BufferChain.instances

-- The textures are made at the first upload, with a GL context current; the chain itself needs none. The
-- native chain goes with the object (a machine whose making failed after its chain was made keeps nothing), or
-- earlier with `free`.
function I:init(w, h, sx, sy)
  local h0 = C.brxBufferChainNew(w, h)
  if h0 == nil then error("brx.render.bufferChain: out of memory", 2) end
  self.handle = ffi.gc(h0, C.brxBufferChainFree)
  self.w, self.h = w, h
  self.sx, self.sy = sx or 1, sy or 1
  self.generation = 0 -- counts the selections that changed `f` or `fp` (what is drawn from them is kept between)
  return self
end

local function textures(self)
  if self.f then return end
  local Texture = require("brx.render.texture")
  for _, k in ipairs({ "f", "fp", "w0" }) do
    local t = Texture.new(self.w, self.h, "nearest", "rgba8", "rgba", "u8")
    t:clamp()
    self[k] = t
  end
end

local function upload(self)
  textures(self)
  self.f:update(self.handle.f.buf, "rgba", "u8", self.w, self.h)
  self.fp:update(self.handle.fp.buf, "rgba", "u8", self.w, self.h)
  self.uploaded = true
  self.generation = self.generation + 1
end

function I:swap() C.brxBufferChainSwap(self.handle) end

-- Only what changed goes to GL: nothing without a newer frame, and when `fp` gets the pixels `f` had, the two
-- textures trade places and only the new `f` is uploaded (one upload per frame instead of two).
function I:select()
  local r = C.brxBufferChainSelect(self.handle)
  if not self.uploaded or r == 2 then return upload(self) end
  if r == 1 then
    self.f, self.fp = self.fp, self.f
    self.f:update(self.handle.f.buf, "rgba", "u8", self.w, self.h)
    self.generation = self.generation + 1
  end
end

-- Takes the finished frames that would change nothing shown (the same pixels as `f`, which `fp` holds too)
-- without copying or uploading: the number taken. A frame that differs is left for the next select.
function I:skipSame() return tonumber(C.brxBufferChainSkipSame(self.handle)) end

-- The newest finished frame into `lf` without moving the read slot: the emulation view alone takes frames.
-- Nothing is copied or uploaded when `lf` holds that frame already (no frame finished since the last peek: a
-- display drawing faster than the machine, a stopped machine); true when `lf` changed.
function I:peek()
  local n = self.w * self.h
  if not self.peekBuffer then self.peekBuffer = ffi.new("u32[?]", n) end
  local seen = self.lf and self.peeked or 0
  local frame = C.brxBufferChainPeek(self.handle, self.peekBuffer, seen)
  if frame == seen then return false end
  self.peeked = frame
  if not self.lf then
    local Texture = require("brx.render.texture")
    self.lf = Texture.new(self.w, self.h, "nearest", "rgba8", "rgba", "u8")
    self.lf:clamp()
  end
  self.lf:update(self.peekBuffer, "rgba", "u8", self.w, self.h)
  return true
end

function I:clear()
  C.brxBufferChainClear(self.handle)
  upload(self)
end

function I:updateWorkTexture(buffer, w, h)
  textures(self)
  self.w0:update(buffer or self.handle.temp, "rgba", "u8", w or self.w, h or self.h)
end

local function frameBytes(self) return self.w * self.h * 4 end

function I:lastFrameBase64() return tostring(base64.encode(ffi.string(self.handle.f.buf, frameBytes(self)))) end

-- The write slot: the machine's `buf` after every swap, and the slot it will write before the first.
local function writeSlot(self) return self.handle.chain[self.handle.iw].buf end

function I:save() return tostring(base64.encode(ffi.string(writeSlot(self), frameBytes(self)))) end

-- The decoded pixels of a saved chain of w x h, or nil and the reason; changes nothing.
function BufferChain.check(w, h, text)
  if type(text) ~= "string" then return nil, "the frame is not a text" end
  if not base64.valid(text) then return nil, "the frame is not Base64" end
  local d = base64.decode(text)
  if d.sz ~= w * h * 4 then
    return nil, string.format("the frame holds %d bytes, a %d x %d frame %d", d.sz, w, h, w * h * 4)
  end
  return d
end

-- The bytes a saved frame of this chain's size decodes to, or nil and the reason (the machine model's check of
-- a snapshot before anything of it is applied).
function I:decode(text) return BufferChain.check(self.w, self.h, text) end

-- Loads a saved frame into the write slot; raises (leaving the pixels as they were) when the text is not a
-- frame of this chain's size.
function I:load(text)
  local d, err = BufferChain.check(self.w, self.h, text)
  if not d then error(err, 2) end
  ffi.copy(writeSlot(self), d.bytes, d.sz)
end

-- Releases the chain now (a machine window's chain goes when its native controller has gone; tests and tools
-- free theirs).
function I:free()
  local h = self.handle
  self.handle = nil
  if h ~= nil then
    ffi.gc(h, nil)
    C.brxBufferChainFree(h)
  end
end

return BufferChain
