-- GPU textures. Names of the format tables: filter "linear", "nearest", "trilinear" (mipmapped); internal
-- "rgba8" ... "r4" (index 0-15); pixel channels "rgba", "rgb", "rg", "r" and types "u8", "u16", "u32", "float".
-- Names that are missing or not in a table count as the first entry.
--
--   local t = Texture.new(256, 256, "nearest", "rgba8")
--   t:update(pixels, "rgba", "u8")
local ffi = require("ffi")
require("brx.interfaces.render")
local C = ffi.C

local Texture = require("lumo.class").new("brx.render.texture")
local I = Texture.instances

-- A render context batching draws (see brx.render) draws what it recorded before any texture changes.
function Texture.changing()
  local R = package.loaded["brx.render"]
  local r = type(R) == "table" and R.batching
  if r then r:flush() end
end
local changing = Texture.changing

Texture.filters = { linear = 0, nearest = 1, trilinear = 2 }
Texture.internals = {}
for i, n in ipairs({ "rgba8", "rgb8", "rg8", "r8", "rgba16", "rgb16", "rg16", "r16", "rgba12", "rgb12", "rg12",
  "r12", "rgba4", "rgb4", "rg4", "r4" }) do
  Texture.internals[n] = i - 1
end
Texture.channels = { rgba = 0, rgb = 1, rg = 2, r = 3 }
Texture.types = { u8 = 0, u16 = 4, u32 = 8, float = 12 }

-- Pixel format code of a channel and type name (the image names "ra" count as "rg").
function Texture.external(channels, typ)
  if channels == "ra" then channels = "rg" end
  return (Texture.channels[channels] or 0) + (Texture.types[typ] or 0)
end

local function names(self, filter, internal, channels, typ)
  self.filter = Texture.filters[filter] and filter or "linear"
  self.internal = Texture.internals[internal] and internal or "rgba8"
  self.channelsName = Texture.channels[channels] and channels or "rgba"
  self.typeName = Texture.types[typ] and typ or "u8"
end

local function own(self, h, w, hh)
  if h == nil then error("brx.render.texture: cannot make the texture", 3) end
  self.handle = ffi.gc(h, C.brxTextureFree)
  self.w, self.h = w, hh
  return self
end

function I:init(w, h, filter, internal, channels, typ)
  names(self, filter, internal, channels, typ)
  local e = Texture.external(channels, typ)
  return own(self, C.brxTextureNewSized(w, h, nil, Texture.filters[self.filter], Texture.internals[self.internal], e),
    w, h)
end

-- Textures made from images, by image and arguments, for the life of the process.
local fromImage = setmetatable({}, { __mode = "k" })

-- A texture holding a brx.render.image. The image is disposed afterwards (a picture of the image cache is
-- kept: brx.render.image refuses to dispose it).
function Texture.newFromImage(image, filter, internal, channels, typ)
  local key = table.concat({ tostring(filter), tostring(internal), tostring(channels), tostring(typ) }, "|")
  local byImage = fromImage[image]
  if byImage and byImage[key] then return byImage[key] end
  if image.handle == nil then error("brx.render.texture: the image has been disposed", 2) end
  local t = Texture.create()
  names(t, filter, internal, channels, typ)
  local h = C.brxTextureNewSized(image.w, image.h, image.handle.data, Texture.filters[t.filter],
    Texture.internals[t.internal], image.handle.format)
  own(t, h, image.w, image.h)
  t.image = image.name and image or nil
  byImage = byImage or {}
  byImage[key] = t
  fromImage[image] = byImage
  image:dispose()
  return t
end

-- New pixels, and a new size when w, h are given.
function I:update(data, channels, typ, w, h)
  w, h = w or self.w, h or self.h
  changing()
  local ptr = type(data) == "table" and data.bytes or data
  C.brxTextureUpdate(self.handle, ptr, Texture.external(channels, typ), w, h)
  self.w, self.h = w, h
end

function I:updateBuffer(buffer, w, h)
  changing()
  C.brxTextureUpdateBuffer(self.handle, buffer, w, h)
  self.w, self.h = w, h
end

function I:updateZone(x, y, data, w, h, channels, typ)
  changing()
  local ptr = type(data) == "table" and data.bytes or data
  C.brxTextureUpdateZone(self.handle, x, y, ptr, w, h, Texture.external(channels, typ))
end

function I:resize(w, h)
  changing()
  C.brxTextureUpdate(self.handle, nil, Texture.external(self.channelsName, self.typeName), w, h)
  self.w, self.h = w, h
end

function I:use(unit) C.brxTextureUse(self.handle, unit or 0) end
function I:unuse(unit) C.brxTextureUnuse(unit or 0) end
function I:clamp() C.brxTextureClamp(self.handle) end

return Texture
