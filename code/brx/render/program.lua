-- GL programs made of the common vertex shader and fragment pieces, with a per-program uniform cache: a uniform
-- is uploaded only when its value changed since the last upload.
--
--   local p = Program.new({ fragmentShader1, mainFragment })   -- compiled by the render context on first use
--   p:setFloat("time", 1.5)                                   -- false when the program has no such uniform
local ffi = require("ffi")
local Shader = require("brx.render.shader")
require("brx.interfaces.render")

local Program = require("lumo.class").new("brx.render.program")
local I = Program.instances

-- The natives the uniform setters call; tests put a counting stand-in here.
Program.gl = ffi.C

-- The common vertex shader. It also carries the solid brush's colour (`solidColor`) and the distance-field
-- sampler's edge width (`dist`): uniforms of the vertex stage, handed to the fragment pieces as varyings that are
-- the same at every vertex. Views change them from draw to draw, and a software GL (llvmpipe) copies its whole
-- fragment state (tens of kilobytes) at every draw whose fragment-stage uniforms changed, while a vertex-stage
-- change costs next to nothing. A program given a vertex shader of its own must write `vsolidColor` and `vdist`
-- when it uses the solid brush or the distance-field sampler.
Program.vertexCode = [[
#version 120
attribute vec4 pos;
attribute vec4 color;
attribute vec2 tex0;
attribute vec2 tex1;
attribute vec4 auxA;
attribute vec4 auxB;
uniform mat4 projection;
uniform mat4 world;
uniform vec4 globalColor;
uniform vec4 solidColor;
uniform float dist;
varying vec4 vcolor;
varying vec4 lpos;
varying vec2 vtex0;
varying vec2 vtex1;
varying vec4 vauxA;
varying vec4 vauxB;
varying vec4 vsolidColor;
varying float vdist;

void main() {
    gl_Position = pos * (world * projection);
    vcolor = color * globalColor;
    lpos = pos;
    vtex0 = tex0;
    vtex1 = tex1;
    vauxA = auxA;
    vauxB = auxB;
    vsolidColor = solidColor;
    vdist = dist;
}
]]

function Program.vertexShader() return Shader.new(Program.vertexCode, "vertex") end

-- Merged draws (see brx.render). The batch vertex shader evaluates the common one's expressions for a stream of
-- several meshes' vertices: the values that change from draw to draw in the vertex stage come from the uniform
-- array `batchData`, seven vectors per draw (the world matrix's four columns, globalColor, solidColor, dist),
-- indexed by the vertex's draw number, the attribute `batchItem`.
Program.batchVectors = 7
Program.perDraw = { world = 0, globalColor = 16, solidColor = 20, dist = 24 } -- float offsets in a draw's data

function Program.batchVertexCode(items)
  local code = Program.vertexCode
    :gsub("uniform mat4 world;\nuniform vec4 globalColor;\nuniform vec4 solidColor;\nuniform float dist;",
      string.format("attribute float batchItem;\nuniform vec4 batchData[%d];", items * Program.batchVectors))
    :gsub("void main%(%) {\n", "void main() {\n"
      .. string.format("    int i = int(batchItem) * %d;\n", Program.batchVectors)
      .. "    mat4 world = mat4(batchData[i], batchData[i + 1], batchData[i + 2], batchData[i + 3]);\n"
      .. "    vec4 globalColor = batchData[i + 4];\n")
    :gsub("vsolidColor = solidColor;\n    vdist = dist;",
      "vsolidColor = batchData[i + 5];\n    vdist = batchData[i + 6].x;")
  return code
end

-- While draws are merged, the slot of the draw being set up (float*: Program.perDraw offsets) and a function
-- that draws the merged draws before any other uniform of the program changes.
Program.slot, Program.beforeUpload = nil, nil

function I:init(fragments, vertex)
  self.shaders = { vertex or Program.vertexShader() }
  for _, s in ipairs(fragments or {}) do self.shaders[#self.shaders + 1] = s end
  local code = {}
  for i, s in ipairs(self.shaders) do code[i] = s.code end
  self.code = table.concat(code, "\n")
  self.uniforms = {}
  return self
end

-- Linked programs by their code: programs of the same pieces (every solid painted program, every text program)
-- share one GL program and, with it, one uniform cache, which mirrors the GL program's uniform values.
local linked = {}

-- The native program, or nil and the link log.
function I:compile()
  local C = ffi.C
  local l = linked[self.code]
  if l then
    self.handle, self.uniforms = l.handle, l.uniforms
    return l.handle
  end
  local p = ffi.gc(C.brxProgramNew(), C.brxProgramFree)
  for _, s in ipairs(self.shaders) do C.brxProgramAttach(p, s.handle) end
  if C.brxProgramCompileProgram(p) ~= 0 then
    local log = p.error ~= nil and ffi.string(p.error) or ""
    return nil, log
  end
  self.handle = p
  linked[self.code] = { handle = p, uniforms = self.uniforms }
  return p
end

-- Every piece's hook, in order. The first three are called without a loop: a short loop inside every draw
-- keeps the JIT from compiling the draw as one trace.
function I:use(render)
  local s = self.shaders
  local n = #s
  if n > 0 then s[1]:use(render) end
  if n > 1 then s[2]:use(render) end
  if n > 2 then s[3]:use(render) end
  for i = 4, n do s[i]:use(render) end
end

local NEVER = {} -- a cached value that matches nothing

-- The uniform's cache entry, or nil when the program has no such uniform (asked again next time).
local function uniform(self, name)
  local u = self.uniforms[name]
  if u then return u end
  local loc = Program.gl.brxProgramGetUniformLocation(self.handle, name)
  if loc < 0 then return nil end
  u = { loc = loc, value = NEVER }
  self.uniforms[name] = u
  return u
end

-- The uniform's location, or -1.
function I:uniformLocation(name)
  local u = uniform(self, name)
  return u and u.loc or -1
end

local function changing()
  local f = Program.beforeUpload
  if f then f() end
end

local function setScalar(self, name, v, native)
  local pd = self.perDraw
  if pd and pd[name] then
    Program.slot[pd[name]] = v
    return true
  end
  local u = uniform(self, name)
  if not u then return false end
  if u.value ~= v then
    changing()
    Program.gl[native](self.handle, u.loc, v)
    u.value = v
  end
  return true
end

function I:setFloat(name, v) return setScalar(self, name, v, "brxProgramSetUniformFloat") end
function I:setInteger(name, v) return setScalar(self, name, v, "brxProgramSetUniformInteger") end

function I:setVector2(name, x, y)
  x, y = tonumber(x) or 0, tonumber(y) or 0
  local u = uniform(self, name)
  if not u then return false end
  local c = u.value
  if c == NEVER or c[1] ~= x or c[2] ~= y then
    changing()
    Program.gl.brxProgramSetUniformVector2(self.handle, u.loc, x, y)
    if c == NEVER then u.value = { x, y } else c[1], c[2] = x, y end
  end
  return true
end

local vec4 = ffi.new("float[4]")
local function setVector4(self, name, a, b, c, d)
  local pd = self.perDraw
  if pd and pd[name] then
    local s, o = Program.slot, pd[name]
    s[o], s[o + 1], s[o + 2], s[o + 3] = a, b, c, d
    return true
  end
  local u = uniform(self, name)
  if not u then return false end
  local v = u.value
  if v == NEVER or v[1] ~= a or v[2] ~= b or v[3] ~= c or v[4] ~= d then
    changing()
    vec4[0], vec4[1], vec4[2], vec4[3] = a, b, c, d
    Program.gl.brxProgramSetUniformVector4(self.handle, u.loc, vec4)
    if v == NEVER then u.value = { a, b, c, d } else v[1], v[2], v[3], v[4] = a, b, c, d end
  end
  return true
end

function I:setColor(name, c) return setVector4(self, name, c.r, c.g, c.b, c.a) end

function I:setColorHSV(name, c)
  local Color = require("lumo.color")
  local hsv = Color.new(c):toHSV()
  return setVector4(self, name, hsv.h, hsv.s, hsv.v, c.a)
end

function I:setMatrix(name, m)
  local pd = self.perDraw
  if pd and pd[name] then
    ffi.copy(Program.slot + pd[name], m.data, 64)
    return true
  end
  local u = uniform(self, name)
  if not u then return false end
  if u.value == NEVER or not u.value:equal(m) then
    changing()
    Program.gl.brxProgramSetUniformMatrix(self.handle, u.loc, m)
    if u.value == NEVER then u.value = m:copy() else ffi.copy(u.value.data, m.data, 64) end
  end
  return true
end

-- The program that draws this one's draws merged, `items` per merged draw (the same fragment pieces over the
-- batch vertex shader), or false: only for programs of the common vertex shader whose pieces' hooks are plain
-- (Shader.plainHooks) and whose fragment stage reads none of the per-draw values itself.
function I:batchVariant(items)
  local v = self.variant
  if v ~= nil then return v end
  v = false
  local s = self.shaders
  local plain = s[1].code == Program.vertexCode and self.use == Program.instances.use
  for i = 2, #s do plain = plain and Shader.plainHooks[s[i].use] == true end
  if plain then
    local pieces = {}
    for i = 2, #s do pieces[i - 1] = s[i] end
    v = Program.new(pieces, Shader.new(Program.batchVertexCode(items), "vertex"))
    local ok = v:compile() ~= nil
    for name in pairs(Program.perDraw) do
      ok = ok and Program.gl.brxProgramGetUniformLocation(v.handle, name) < 0
    end
    if ok then v.perDraw = Program.perDraw else v = false end
  end
  self.variant = v
  return v
end

return Program
