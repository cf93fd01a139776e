-- GLSL shaders, cached by their exact text (vertex and fragment shaders apart): shaders of one text share one
-- native record, which lives as long as the cache (the process).
--
--   local s = Shader.new(code, "vertex")          -- anything else: a fragment shader
--   local crt = Shader.fromResource("shader_effect_crt", "fragment")   -- `#include "NAME"` lines expanded
local ffi = require("ffi")
local resources = require("brx.resources")
require("brx.interfaces.render")
local C = ffi.C

local Shader = require("lumo.class").new("brx.render.shader")
local I = Shader.instances

local records = { vertex = {}, fragment = {} }

-- The native record of a text, compiled once; raises the compiler log, two line feeds and the code.
function Shader.record(code, kind)
  local cache = records[kind]
  local r = cache[code]
  if r then return r end
  r = C.brxShaderNew(code, kind == "vertex" and 0 or 1)
  if r == nil then error("brx.render.shader: out of memory", 3) end
  if r.type < 0 then
    local log = r.error ~= nil and ffi.string(r.error) or ""
    C.brxShaderFree(r)
    error(log .. "\n\n" .. code, 3)
  end
  cache[code] = ffi.gc(r, C.brxShaderFree) -- freed only when the script state closes
  return r
end

function I:init(code, kind)
  self.kind = kind == "vertex" and "vertex" or "fragment"
  self.code = code
  self.handle = Shader.record(code, self.kind)
  return self
end

-- The text of a shader resource, with each line `#include "NAME"` replaced by the text of resource NAME (GLSL
-- has no includes of its own; programs that share helpers keep them in one resource). Included texts may include
-- others, up to a depth of 8.
local function expand(name, depth)
  local d = resources.dataNamed(name)
  if d == nil then error(string.format("Shader \"%s\" not found", tostring(name)), depth + 3) end
  local text = tostring(d)
  if not text:find("#include", 1, true) then return text end
  if depth >= 8 then error(string.format("Shader \"%s\": includes nested too deep", name), depth + 3) end
  return (text:gsub("()#include[ \t]+\"([%w_]+)\"[ \t]*", function(at, inc)
    if at > 1 and text:sub(at - 1, at - 1) ~= "\n" then return nil end
    return expand(inc, depth + 1)
  end))
end

function Shader.resourceText(name) return expand(name, 0) end

function Shader.fromResource(name, kind)
  return Shader.new(expand(name, 0), kind)
end

-- Sets the shader's uniforms through the render context (pieces of programs override it).
function I:use(render) end

-- Hooks known to do no more than set uniforms through the render context's setters (and bind a texture that
-- never changes): the draws of a program whose pieces all have such hooks can be merged (see brx.render).
Shader.plainHooks = setmetatable({}, { __mode = "k" })
function Shader.plainHook(f) Shader.plainHooks[f] = true end
Shader.plainHook(I.use)

return Shader
