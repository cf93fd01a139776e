-- The Z80 assembler: symbols, output sections, emission primitives and the two passes.
--
--   local Asm = require("kvo.devices.cpu.z80.assembler")
--   local a = Asm.new({ cmdM = shell })          -- or { machine = m }; the fields are copied onto the instance
--   a:assemble("org 32768\nstart: ld a,b\n jr start")
--   a:resolve()                                 -- pass 2: the deferred operands
--   a.sections[1].data.bytes[0]                 --> 0x78
--
-- Every source first runs as a template (Lua code lines after "##", blocks between "{#" and "#}", values between
-- "{=" and "=}"; the rest is text), in an environment with `console`, `read`, `file`, `data`, `loadImage` and the
-- command line's globals that falls back to the interpreter's globals: assembling a source runs its template code,
-- as a build script does. Only the text the template emits is assembled.
--
-- Pass 1 parses each line, defines labels and encodes instructions; every operand value goes through a fix-up
-- (a deferred evaluation with the section, offset and line), so forward references work in any operand. Pass 2
-- runs the fix-ups in order; `deploy` then writes the sections to machine memory, or runs the stages that
-- deployment directives registered. Failures stop the assembly by raising an error: grammar and pass-2 errors
-- carry their message; errors of a line are printed with the lines around it through the shell's terminal and
-- raise an empty message (kept in `lastError`).
--
--   Asm.fastAssemble("ld a,5", "cpu", 0x8000, shell)   -- one instruction into memory (at most 4 bytes)
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local parser = require("kvo.devices.cpu.z80.assembler.parser")
local opcodes = require("kvo.devices.cpu.z80.assembler.opcodes")
local directives = require("kvo.devices.cpu.z80.assembler.directives")
local meta = require("lumo.text.meta")
local withLock = require("kvo.controller.lock").withLock
local Theme = require("kvo.theme")

local band = bit.band
local format, lower, error, pcall, tonumber, type, min, max = string.format, string.lower, error, pcall, tonumber,
  type, math.min, math.max

local i64 = ffi.typeof("int64_t")

local Asm = require("lumo.class").new("kvo.devices.cpu.z80.assembler")
local I = Asm.instances

local NO_SECTION = "No section to write to: an ORG directive must come first"

function I:init(options)
  if options then for k, v in pairs(options) do self[k] = v end end
  self.machine = self.machine or (self.cmdM and self.cmdM.machine)
  self.symbols = {}
  self.lastLabel = ""
  self.sections, self.isections = {}, {}
  self.asec = nil
  self.p2 = {}
  self.stats = { lines = 0, symbols = 0 }
  self.ifstate = { { code = "on", state = "waitIf" } }
  self.deployStages, self.media = {}, {}
  self.globals = {}
  self.n, self.l, self.file = 0, "", nil
  self.depth = 0
  return self
end

function I:terminal() return self.cmdM and self.cmdM.terminal end

-- The virtual file system: the `io` option, else the shell's.
function I:fileSystem() return self.io or (self.cmdM and self.cmdM.io) end

-- Runs f with the machine's emulation controller locked (every change to a running machine does).
function I:withLock(f)
  local m = self.machine
  return withLock(m and m.controller, f)
end

function I:deployBlock()
  local m = self.machine
  return m and m.defaultDeployBlock and m:defaultDeployBlock() or "cpu"
end

-- ---- symbols ----

function I:symbol(name, label)
  local v = self.symbols[name]
  if v == nil and label and label ~= "" then v = self.symbols[label .. name] end
  return v
end

-- ---- reporting ----

-- Prints a line error with the lines around it and stops the assembly with an empty message.
function I:lineError(msg)
  local term = self.cmdM and self.cmdM.terminal
  if term then
    term:printc("red", "ERROR: %s", msg)
    term:printc("white", " In file \"%s\":\n", self.file or "")
    local lines, n = self.sourceLines or {}, self.n
    for k = max(1, n - 2), min(#lines, n + 2) do
      local text = lines[k].line
      if k == n then
        term:printc("yellow", "%4d: ", k)
        term:printc("white", "%s\n", text)
      else
        term:printc("gold", "%4d: ", k)
        term:printc("gray", "%s\n", text)
      end
    end
  end
  self.lastError = msg
  error("", 0)
end

-- Called by the parser when "$" is read before the first section exists.
function I:noSection() self:lineError(NO_SECTION) end

-- ---- sections ----

-- A section of `size` bytes (65536 when not given) whose first byte is at `origin`. Named sections are also
-- found by name.
function I:newSection(name, origin, store, size)
  size = math.floor(math.max(size or 65536, 0))
  local data = Data.new(math.max(size, 1))   -- a buffer is never empty; `size` bounds the writes
  ffi.fill(data.bytes, data.sz, 0)
  local sec = { name = name, org = origin or 0, store = store, data = data, size = size, i = 0 }
  self.sections[#self.sections + 1] = sec
  if name then self.isections[name] = sec end
  return sec
end

-- Makes the section current; with `registerOnly`, only lists it.
function I:setSection(sec, registerOnly)
  local listed = false
  for _, s in ipairs(self.sections) do if s == sec then listed = true end end
  if not listed then self.sections[#self.sections + 1] = sec end
  if sec.name then self.isections[sec.name] = sec end
  if not registerOnly then self.asec = sec end
  return sec
end

function I:getSection(name) return self.isections[name] end

-- ---- emission ----

-- The last offset at which `width` bytes fit: the offsets stop at 65535, at the section's size and at the end
-- of its real buffer.
local function limitOf(sec) return min(65536, sec.size or sec.data.sz, sec.data.sz) end
local function lastOffset(sec, width) return limitOf(sec) - width end

-- How many bytes the section can hold.
function I:sectionLimit(sec) return limitOf(sec or self.asec) end

local function put(self, value, width, offset, section)
  local sec = section or self.asec
  if not sec then return false end
  local off = offset or sec.i
  if off < 0 or off > lastOffset(sec, width) then return false end
  local v = value
  if type(v) == "number" then v = i64(v) end
  local bytes = sec.data.bytes
  for k = 0, width - 1 do
    bytes[off + k] = tonumber(band(v, 255))
    v = bit.rshift(v, 8)
  end
  if not offset then sec.i = off + width end
  return true
end

function I:emitByte(value, offset, section) return put(self, value, 1, offset, section) end
function I:emitSByte(value, offset, section) return put(self, value, 1, offset, section) end
function I:emitWord(value, offset, section) return put(self, value, 2, offset, section) end
function I:emitLong(value, offset, section) return put(self, value, 4, offset, section) end

local EXPR_ERROR = "Error in expression"

-- Evaluates; nil when undefined, and also when a unary operator met an undefined value.
local evaluate = directives.evaluate

local function deferred(self, width, ev, write)
  local sec = self.asec
  if not sec then self:lineError(NO_SECTION) end
  local off = sec.i
  if not put(self, 0, width, nil, sec) then return false end
  local p2 = self.p2
  p2[#p2 + 1] = { sec = sec, offset = off, n = self.n, l = self.l, file = self.file, run = function(fx)
    local v = evaluate(ev)
    if v == nil then return EXPR_ERROR end
    return write(self, v, fx)
  end }
  return true
end

local function writer(width)
  return function(self, v, fx)
    if not put(self, v, width, fx.offset, fx.sec) then return "Memory overflow" end
  end
end
local writeByte, writeWord, writeLong = writer(1), writer(2), writer(4)

function I:emitExprByte(ev) return deferred(self, 1, ev, writeByte) end
function I:emitExprWord(ev) return deferred(self, 2, ev, writeWord) end
function I:emitExprLong(ev) return deferred(self, 4, ev, writeLong) end

-- A relative jump: target - p - 1, p being the address of the displacement byte.
function I:emitExprDisp(ev)
  return deferred(self, 1, ev, function(s, target, fx)
    local p = (fx.sec.org + fx.offset) % 65536
    local d = target - p - 1
    if d < -128 or d > 127 then return "Jump out of range" end
    if not s:emitSByte(d, fx.offset, fx.sec) then return "Memory overflow" end
  end)
end

-- ---- directives ----

Asm.directives = directives

function I:pushIf(entry) self.ifstate[#self.ifstate + 1] = entry end
function I:popIf()
  local st = self.ifstate
  if #st > 1 then st[#st] = nil end
end

-- ---- files ----

local MAX_DEPTH = 32          -- files included inside included files
Asm.MAX_SOURCE = 16777216     -- a source file (the one assembled or one it includes) or a template module

-- The bytes of a file of the virtual file system (a lumo.data, possibly empty); false when it holds more than
-- `limit` bytes (at most limit + 1 bytes are read to tell); nil and the reason when it cannot be read.
function I:readFile(path, limit)
  local io = self:fileSystem()
  if not io then return nil end
  local d, why = io:readAll(tostring(path), limit)
  if d == nil then return nil, why end
  return d
end

-- The refusal of a source file larger than MAX_SOURCE.
function Asm.tooLarge(path)
  return format('"%s" is too large: a source file may hold at most %d bytes', tostring(path), Asm.MAX_SOURCE)
end

-- A source file's text; nil and why when it cannot be read or holds more than MAX_SOURCE bytes.
function I:readText(path)
  local d = self:readFile(path, Asm.MAX_SOURCE)
  if d == false then return nil, Asm.tooLarge(path) end
  if not d then return nil, format("Error reading \"%s\"", path) end
  return ffi.string(d.bytes, d.sz)
end

-- "read": the file preprocessed and assembled in place with its own conditional stack; true, or false and why.
function I:include(path)
  local text, why = self:readText(path)
  if not text then return false, why end
  if self.depth >= MAX_DEPTH then return false, "Too many nested files" end
  local n, l = self.n, self.l
  self.depth = self.depth + 1
  local ok, err = pcall(self.assemble, self, text, self.mode, path)
  self.depth = self.depth - 1
  self.n, self.l = n, l
  if not ok then error(err, 0) end
  return true
end

-- ---- templates ----

local DELIMITERS = { name = "assembler", char = "##", beginBlock = "{#", endBlock = "#}", beginExpr = "{=",
  endExpr = "=}" }
local SANDBOX = { "bit", "lumo", "lumo.class", "lumo.string" }
local IMAGE_LIMIT = 64 * 1048576

-- An error of assembling raised through template code: passed on as it is, not reported as a template error.
local AssemblyError = {}

-- The values template code finds besides emit, emitF, require and package.
function I:templateVars()
  local asm = self
  local DataW = require("kvo.assembler.data")
  local vars = {
    console = require("kvo.assembler.console").new(function() return asm:terminal() end),
    read = function(path)
      local ok, done, why = pcall(asm.include, asm, tostring(path))
      -- a failure inside the file was reported where it happened: it stops the assembly as it is
      if not ok then error(setmetatable({ message = done }, AssemblyError), 0) end
      if not done then error(why, 2) end
    end,
    file = { read = function(path)
      local d = asm:readFile(path, Asm.MAX_SOURCE)
      if not d then error(format("Error reading \"%s\"", tostring(path)), 2) end
      return DataW.new(d)
    end },
    data = { new = DataW.new },
    loadImage = function(path, mode)
      local d = asm:readFile(path, IMAGE_LIMIT)
      local img, err = require("kvo.assembler.image").load(d or nil, mode, path)
      if not img then error(err, 2) end
      return img
    end,
  }
  for k, v in pairs(self.globals) do vars[k] = v end
  return vars
end

-- The template engine of this assembly (one for the main file and every included file), made at first use.
function I:templateEngine()
  if self.engine then return self.engine end
  local asm = self
  self.context = { read = function(path) return asm:readText(path) end, vars = self:templateVars() }
  local engine = meta.new(DELIMITERS, self.context):sandbox(SANDBOX)
  -- one environment for every file of the assembly, falling back to the interpreter's globals
  setmetatable(engine.context, { __index = _G })
  engine.ictx = engine.context
  self.engine = engine
  return engine
end

-- name [= Lua expression]: a template variable ("true" without a value).
function I:setGlobal(text)
  local name, value = parser.passign(tostring(text))
  if not name or not name:match("^[%a_][%w_]*$") then error(format("Invalid expression %s", tostring(text)), 0) end
  local fn, err = loadstring("return " .. (value or "true"), "=" .. name)
  if not fn then error(err, 0) end
  setfenv(fn, self.engine and self.engine.context or setmetatable({}, { __index = _G }))
  local v = fn()
  self.globals[name] = v
  if self.engine then self.engine.context[name] = v end
  return v
end

-- Prints the template error report (the error, then the template lines around the chunk's line) and stops.
function I:templateError(e, code, file)
  local msg = tostring(e)
  local term = self:terminal()
  if term then
    term:printc("red", "ERROR Running lua code for file ")
    term:printc("white", "%s\n", tostring(file or ""))
    term:printc("red", "  %s\n", msg)
    local n = tonumber(msg:match(":(%d+):"))
    if n then
      local lines = {}
      for l in (code .. "\n"):gmatch("([^\n]*)\n") do lines[#lines + 1] = l end
      for k = max(1, n - 2), min(#lines, n + 2) do
        if k == n then
          term:printc("yellow", "%4d: ", k)
          term:printc("white", "%s\n", lines[k])
        else
          term:printc("gold", "%4d: ", k)
          term:printc("gray", "%s\n", lines[k])
        end
      end
    end
  end
  self.lastError = msg
  error("", 0)
end

-- The text a template emits.
function I:runTemplate(code, file)
  local engine = self:templateEngine()
  local fn, err = loadstring(engine:compileCode(code), "@" .. tostring(file or "template"))
  if not fn then error(err, 0) end
  setfenv(fn, engine.context)
  local saved = engine.code
  engine.code = {}
  local ok, e = pcall(fn)
  local text = table.concat(engine.code)
  engine.code = saved
  if not ok then
    if getmetatable(e) == AssemblyError then error(e.message, 0) end
    self:templateError(e, code, file)
  end
  return text
end

-- ---- passes ----

local function processLine(self, rec)
  local on = self.ifstate[#self.ifstate].code == "on"
  if rec.type == "expr" then
    if not on then return end
    local name = lower(rec[1])
    if name:sub(1, 1) == "." then name = self.lastLabel .. name end
    self.symbols[name] = i64(0)
    local ev = parser.fexpr(self, rec[2])
    if not ev then self:lineError(EXPR_ERROR) end
    local v = evaluate(ev)
    if v ~= nil then
      self.symbols[name] = v
    else
      local p2 = self.p2
      p2[#p2 + 1] = { n = self.n, l = self.l, file = self.file, run = function()
        local w = evaluate(ev)
        if w == nil then return EXPR_ERROR end
        self.symbols[name] = w
      end }
    end
    return
  end
  if rec.label and on then
    local sec = self.asec
    if not sec then self:lineError(NO_SECTION) end
    local l = lower(rec.label)
    if l:sub(1, 1) == "." then
      l = self.lastLabel .. l
    else
      self.lastLabel = l
    end
    if self.symbols[l] ~= nil then self:lineError(format("Symbol \"%s\" already defined.", l)) end
    self.symbols[l] = i64(sec.org + sec.i)
  end
  local op = rec.op
  if not op then return end
  if parser.opcode(self, rec) then
    if not on then return end
    if not self.asec then self:lineError(NO_SECTION) end
    local ok, err = opcodes.emit(self, lower(op), rec.term)
    if not ok then self:lineError(err) end
    return
  end
  if self.nodirectives then error("Directives not allowed here.", 0) end
  local word = lower(op)
  local handler = directives[word]
  if not handler then self:lineError(format("Invalid directive \"%s\".", op)) end
  if on or word == "if" or word == "else" or word == "elseif" or word == "endif" then
    local ok, err = handler(self, rec.args)
    if not ok then self:lineError((err or "") .. ".") end
  end
end

-- Pass 1 over a source: mode 2 gives the template's compiled Lua chunk, mode 1 the text the template emits; any
-- other mode assembles that text. `file` names the source in error reports.
function I:assemble(code, mode, file)
  self.mode = mode
  if mode == 2 then return self:templateEngine():compileCode(code) end
  local text = self:runTemplate(code, file or self.file)
  if mode == 1 then return text end
  local lines = parser.parse(text)
  local savedLines, savedFile, savedIf = self.sourceLines, self.file, self.ifstate
  self.sourceLines, self.file = lines, file or self.file
  self.ifstate = { { code = "on", state = "waitIf" } }
  local stats = self.stats
  for k = 1, #lines do
    local rec = lines[k]
    stats.lines = stats.lines + 1
    self.n, self.l = rec.linen, rec.line
    processLine(self, rec)
  end
  if #self.ifstate > 1 then error("Endif expected at <<eof>>", 0) end
  self.sourceLines, self.file, self.ifstate = savedLines, savedFile, savedIf
  return true
end

-- Pass 2: the fix-ups in the order they were recorded.
function I:resolve()
  local p2 = self.p2
  self.stats.symbols = #p2
  for k = 1, #p2 do
    local fx = p2[k]
    local err = fx.run(fx)
    if err then
      self.p2 = {}
      error(format("%s in line %d: %s", err, fx.n, fx.l), 0)
    end
  end
  self.p2 = {}
  return true
end

-- ---- deployment ----

function I:registerDeploy(stage) self.deployStages[#self.deployStages + 1] = stage end
function I:clearDeploy() self.deployStages = {} end
function I:setMedia(id, medium) self.media[id] = medium end
function I:getMedia(id) return self.media[id] end

-- Prints through the shell's terminal; the shell's palette names (ink0 ... ink7, dark, normal ...) are understood.
function I:printc(colour, fmt, ...)
  local term = self:terminal()
  if not term then return end
  local pal = Theme.palette()[colour]
  term:printc(pal or colour, fmt, ...)
end

-- After pass 2: the registered stages in order, or else every section written to its store block. Then the
-- program's entry address ("run") is evaluated into `run`.
function I:deploy(shell)
  if shell and not self.cmdM then self.cmdM = shell end
  self.machine = self.machine or (self.cmdM and self.cmdM.machine)
  if #self.deployStages > 0 then
    for _, stage in ipairs(self.deployStages) do stage() end
  else
    self:printc("pink", "  No deploy instructions\n")
    local m, listed = self.machine, false
    for k, sec in ipairs(self.sections) do
      local store = sec.store
      if store then
        if not listed then
          self:printc("ink5", "  Deploying to memory block: ")
          self:printc("ink3", "%s\n", store.block)
          listed = true
        end
        self:printc("ink7", "    Deploying section ")
        self:printc("ink4", "%d", k)
        self:printc("ink7", " direct to memory ")
        self:printc("ink3", "%s", store.block)
        self:printc("ink7", ":")
        self:printc("ink5", "%04x", store.address)
        self:printc("ink7", " length: ")
        self:printc("ink4", "%d", sec.i)
        self:printc("ink7", " bytes\n")
        if not m then error("No machine to deploy to", 0) end
        local ok, block = pcall(m.getBlock, m, store.block)
        if not ok or not block then error(format("Unknown memory block \"%s\"", store.block), 0) end
        local bytes, a = sec.data.bytes, store.address
        self:withLock(function()
          for i = 0, sec.i - 1 do block.set(m, a + i, bytes[i]) end
        end)
      end
    end
  end
  if self.runExpression then
    local v = evaluate(self.runExpression)
    if v == nil then error("Running address undefined", 0) end
    self.run = tonumber(band(v, 0xFFFF))
  end
  return true
end

-- Class function: assembles one instruction (at most 4 bytes) at an address of a memory block of the shell's
-- machine. Nothing is written unless both passes succeeded. Errors are raised with their message.
function Asm.fastAssemble(code, block, address, shell, rom)
  local machine = shell and (shell.machine or shell)
  local a = Asm.new({ nodirectives = true, machine = machine })
  local sec = a:newSection("a", tonumber(address), nil, 4)
  a:setSection(sec)
  local ok, err = pcall(function()
    a:assemble(code, 0, "asm")
    a:resolve()
  end)
  if not ok then error(err == "" and a.lastError or err, 0) end
  local bytes, n = sec.data.bytes, sec.i
  a:withLock(function()
    for k = 0, n - 1 do machine:setM(address + k, bytes[k], block, rom) end
  end)
  return a
end

-- The bytes of a section (the current one when none is given) from offset 0 to its length, as a string.
function I:sectionBytes(sec)
  sec = sec or self.asec
  return ffi.string(sec.data.bytes, sec.i)
end

return Asm
