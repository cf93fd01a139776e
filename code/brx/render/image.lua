-- CPU-side images: decoded pictures (built-in resources, files, byte buffers), raw images, sub-images and
-- distance fields.
--
--   local img = Image.named("brx_view_button")          -- cached for the life of the script state
--   local f, err = Image.fromFile("/tmp/a.png")         -- nil, "file \"...\" not found" / "Error loading image"
--   local part = img:sub(0, 0, 16, 16)
--   local field = img:distanceField(3, 2)               -- one float channel, 2 pixels of margin
local ffi = require("ffi")
local class = require("lumo.class")
local resources = require("brx.resources")
require("brx.interfaces.render.image")
local C = ffi.C

local Image = class.new("brx.render.image")
local I = Image.instances

Image.channelCodes = { rgba = 0, rgb = 1, ra = 2, r = 3 }
Image.typeCodes = { u8 = 0, u16 = 4, u32 = 8, float = 12 }
local channelNames = { [0] = "rgba", "rgb", "ra", "r" }
local typeNames = { [0] = "u8", "u16", "u32", "float" }

-- Largest file fromFile reads: far above any picture the program shows.
local FILE_LIMIT = 64 * 1024 * 1024
local KEEP = 255 -- brxImageLoad: keep the file's own channel layout

local function wrap(self, h)
  self.handle = ffi.gc(h, C.brxImageFree)
  self.w, self.h = tonumber(h.w), tonumber(h.h)
  self.channels = channelNames[h.format % 4]
  self.type = typeNames[math.floor(h.format / 4) % 4]
  return self
end

-- With data (a pointer or a lumo.data, kept alive by the image): an image over it; without: zero-filled.
function I:init(w, h, channels, typ, data)
  local format = (Image.channelCodes[channels] or 0) + (Image.typeCodes[typ] or 0)
  local handle
  if data ~= nil then
    local ptr = type(data) == "table" and data.bytes or data
    handle = C.brxImageFromData(w, h, format, ptr)
    self.pt = data
  else
    handle = C.brxImageNew(w, h, format)
  end
  if handle == nil then error(string.format("brx.render.image: cannot make a %s x %s image", w, h), 2) end
  return wrap(self, handle)
end

-- Decodes `size` bytes at `ptr`; nil and "Error loading image" when they are not a picture.
local function decode(ptr, size, channels, keepByDefault)
  local code = Image.channelCodes[channels or (keepByDefault and "" or "rgba")] or KEEP
  local h = C.brxImageLoad(ptr, size, code)
  if h == nil then return nil, "Error loading image" end
  local img = wrap(Image.create(), h)
  if code ~= KEEP then img.ichannels = channels or "rgba" end
  return img
end

local named = {}

-- The picture of a built-in resource, decoded once: later calls return the same image whatever channels they
-- ask for. A missing resource prints a warning and gives nil.
function Image.named(name, channels)
  local img = named[name]
  if img then return img end
  local r = resources.named(name)
  if r == nil then
    print(string.format("WARNING: image \"%s\" not found", tostring(name)))
    return nil
  end
  local err
  img, err = decode(r.data, r.size, channels)
  if not img then return nil, err end
  img.name, img.pt = name, r
  named[name] = img
  return img
end

-- Starts decoding the built-in pictures of the list on helper threads while the caller goes on; Image.named of
-- one of them (with the same channels) then takes its picture instead of decoding it. Names decoded already or
-- without a resource are passed over.
function Image.prefetch(names, channels)
  local code = Image.channelCodes[channels or "rgba"] or KEEP
  for _, name in ipairs(names) do
    if not named[name] then
      local r = resources.named(name)
      if r ~= nil then C.brxImagePrefetch(r.data, r.size, code) end
    end
  end
end

function Image.fromFile(path, channels)
  local File = require("lumo.io.file")
  local d = File.load(tostring(path), FILE_LIMIT)
  if not d then return nil, string.format("file \"%s\" not found", tostring(path)) end
  local img, err = decode(d.bytes, d.sz, channels)
  if img then img.pt = d end
  return img, err
end

-- Decodes a lumo.data (or a string); keeps the file's own layout unless channels names one.
function Image.fromData(bytes, channels)
  local ptr, size = bytes, nil
  if type(bytes) == "string" then
    size = #bytes
  else
    ptr, size = bytes.bytes, bytes.sz
  end
  local img, err = decode(ptr, size, channels, true)
  if img then img.pt = bytes end
  return img, err
end

-- The rectangle clamped to the image: x, y to 0..size, w, h (default the whole size) to what is left.
local function clampRect(self, x, y, w, h)
  x = math.max(0, math.min(math.floor(tonumber(x) or 0), self.w))
  y = math.max(0, math.min(math.floor(tonumber(y) or 0), self.h))
  w = math.max(0, math.min(math.floor(tonumber(w) or self.w), self.w - x))
  h = math.max(0, math.min(math.floor(tonumber(h) or self.h), self.h - y))
  return x, y, w, h
end

local function subWith(fn)
  return function(self, x, y, w, h)
    x, y, w, h = clampRect(self, x, y, w, h)
    if w == 0 or h == 0 or self.handle == nil then return nil end
    local s = fn(self.handle, x, y, w, h)
    if s == nil then return nil end
    return wrap(Image.create(), s)
  end
end

I.sub = subWith(function(...) return C.brxImageSubimage(...) end)
-- The rectangle with a one-pixel border repeating its edge pixels.
I.subWrap = subWith(function(...) return C.brxImageSubimageBorderWrap(...) end)

-- One float channel, w + 2 padding by h + 2 padding: 0.5 on the outline of `channel`, above inside.
function I:distanceField(channel, padding)
  local f = self.handle ~= nil and C.brxImageDistanceField(self.handle, channel or 0, padding or 0) or nil
  if f == nil then return nil end
  return wrap(Image.create(), f)
end

-- The distanceField of every image of a list, computed side by side: a list of fields, false where an image
-- gives none.
function Image.distanceFields(list, channel, padding)
  local n = #list
  local src, out = ffi.new("const brxImage*[?]", n), ffi.new("brxImage*[?]", n)
  for i = 1, n do src[i - 1] = list[i].handle end
  C.brxImageDistanceFields(src, n, channel or 0, padding or 0, out)
  local fields = {}
  for i = 1, n do fields[i] = out[i - 1] ~= nil and wrap(Image.create(), out[i - 1]) or false end
  return fields
end

-- Image.distanceFields on a thread of its own: a job whose `done ()` tells when the fields are made and whose
-- `take ()` then gives them as distanceFields does (nil before). The images are copied: they may change or go.
function Image.distanceFieldsLater(list, channel, padding)
  local n = #list
  local src = ffi.new("const brxImage*[?]", n)
  for i = 1, n do src[i - 1] = list[i].handle end
  local h = C.brxImageDistanceFieldsStart(src, n, channel or 0, padding or 0)
  if h == nil then error("brx.render.image: cannot start a distance field job", 2) end
  h = ffi.gc(h, C.brxImageJobFree)
  local job = {}
  function job.done() return C.brxImageJobDone(h) ~= 0 end
  function job.take()
    local out = ffi.new("brxImage*[?]", n)
    if C.brxImageJobTake(h, out) == 0 then return nil end
    local fields = {}
    for i = 1, n do fields[i] = out[i - 1] ~= nil and wrap(Image.create(), out[i - 1]) or false end
    return fields
  end
  return job
end

-- Drops the pixels (freed when collected). A picture of the `named` cache stays: it is shared by every user.
function I:dispose()
  if self.name and named[self.name] == self then return end
  self.handle = nil
  self.disposed = true
end

return Image
