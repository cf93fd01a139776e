-- A texture filled by a skyline packer: named regions of images, 3-patches (stretching across) and 9-patches.
--
--   local atlas = TextureAtlas.new(512, 512, "trilinear", "rgba8")
--   atlas:add9Patch("button", Image.named("button"), 10, 12, 10, 12)
--   local r = atlas.cache.button          -- {type = "9patch", w, h, w0..w2, h0..h2, u0..u3, v0..v3}
local ffi = require("ffi")
local Texture = require("brx.render.texture")
require("brx.interfaces.render.atlas")
local C = ffi.C

local TextureAtlas = Texture:derive("brx.render.textureAtlas")
local I = TextureAtlas.instances

function I:init(w, h, filter, internal, channels, typ)
  Texture.instances.init(self, w, h, filter, internal, channels, typ)
  local a = C.brxTextureAtlasNew(self.handle)
  if a == nil then error("brx.render.textureAtlas: out of memory", 2) end
  self.atlas = ffi.gc(a, C.brxTextureAtlasFree)
  self.cache = {}
  return self
end

-- Packs the image; the region record, or nil and why. The pixels are staged and reach GL before the atlas is
-- next drawn with, all the images added meanwhile at once; draws already recorded read only texels that no new
-- image covers, so a batch need not be drawn first.
local function pack(self, image)
  if type(image) ~= "table" or image.handle == nil then return nil, "no image" end
  local r = C.brxTextureAtlasAdd(self.atlas, image.handle)
  if r == nil then return nil, string.format("no room for a %d x %d image in the atlas", image.w, image.h) end
  local region = { type = "image", w = image.w, h = image.h, u0 = r.u0, v0 = r.v0, u1 = r.u1, v1 = r.v1 }
  C.lumoFree(r)
  return region
end

function I:add(key, image)
  if self.cache[key] then return nil, string.format("'%s' already exist.", tostring(key)) end
  local region, err = pack(self, image)
  if not region then return nil, err end
  self.cache[key] = region
  return region
end

local function patch(self, key, image, l, r, t, b)
  if self.cache[key] then return nil, string.format("'%s' already exist in the texture atlas", tostring(key)) end
  local region, err = pack(self, image)
  if not region then return nil, err end
  local W, H, u0, v0 = self.w, self.h, region.u0, region.v0
  local w, h = image.w, image.h
  region.type = "3patch"
  region.w0, region.w1, region.w2 = l, r - l, w - r
  region.u1, region.u2, region.u3 = u0 + l / W, u0 + r / W, u0 + w / W
  if t then
    region.type = "9patch"
    region.h0, region.h1, region.h2 = t, b - t, h - b
    region.v1, region.v2, region.v3 = v0 + t / H, v0 + b / H, v0 + h / H
  end
  self.cache[key] = region
  return region
end

function I:add3Patch(key, image, l, r) return patch(self, key, image, l, r) end
function I:add9Patch(key, image, l, r, t, b) return patch(self, key, image, l, r, t, b) end

function I:addFromFile(key, path)
  local img, err = require("brx.render.image").fromFile(path)
  if not img then return nil, err end
  return self:add(key, img)
end

function I:hasRegion(key) return self.cache[key] ~= nil end

return TextureAtlas
