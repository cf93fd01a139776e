-- The assembler's directives: lower-case word -> handler (assembler, operand texts) returning true, or false and
-- a message (the assembler reports it as a line error with "." appended).
--
--   Asm.directives.db(asm, { '"AB"', "0", "'C'+1" })   -- emits 41 42 00 44 into the current section
--
-- Operands come as written (the grammar keeps blanks after an operand). Values needed now (sizes, origins,
-- conditions) are evaluated when the line is processed; data values go through the assembler's fix-ups (pass 2).
-- Deployment instructions ("deploy") register a stage that runs after pass 2, in the order of their lines.
local ffi = require("ffi")
local bit = require("bit")
local parser = require("kvo.devices.cpu.z80.assembler.parser")
local Address = require("kvo.command.util.address")
local Color = require("lumo.color")

local format, tonumber, type, min, max, floor, pcall = string.format, tonumber, type, math.min, math.max,
  math.floor, pcall

local D = {}

local OVERFLOW = "Memory overflow"
local EXPR_ERROR = "Error in expression"

local function trim(s) return s and (s:gsub("^[ \t\f\r]+", ""):gsub("[ \t\f\r]+$", "")) or "" end
D.trim = trim

-- The value of an evaluator as a Lua number, nil when undefined (or when a unary operator met an undefined value).
local function evaluate(ev)
  local ok, v = pcall(ev)
  if not ok then
    if v == parser.UNDEFINED_OPERAND then return nil end
    error(v, 0)
  end
  return v
end
D.evaluate = evaluate

local function number(v) return v ~= nil and tonumber(v) or nil end

-- The value of a full expression now: a number, or nil when the text is no expression or the value is undefined.
local function now(asm, text)
  local ev = parser.fexpr(asm, trim(text))
  return ev and number(evaluate(ev))
end

-- A store or target address ("block:number", a number in block "cpu", a block at 0), as a plain record; nil when
-- the text is none. The shell's address reader, so that the assembler reads addresses as the commands do.
function D.readAddress(text)
  local a = text and Address.new(text)
  if not a then return nil end
  return { block = a.block, address = a.address % 65536 }
end

-- The text of a quoted string filling the operand, or nil.
local function stringOf(asm, text)
  local s = parser.strexp(asm, text)
  if type(s) == "string" then return s end
  return nil
end

-- Room left in the current section.
local function room(asm)
  local sec = asm.asec
  if not sec then asm:noSection() end
  return asm:sectionLimit(sec) - sec.i
end

-- Writes the bytes of a text (or a lumo.data) at once; false when they do not all fit (then nothing is written).
local function emitBytes(asm, bytes, n, skipHigh)
  local count = 0
  for k = 0, n - 1 do
    if not skipHigh or bytes[k] < 128 then count = count + 1 end
  end
  if count > room(asm) then return false end
  for k = 0, n - 1 do
    local v = bytes[k]
    if not skipHigh or v < 128 then asm:emitByte(v) end
  end
  return true
end

-- ---- data ----

local function dataDirective(emitter)
  return function(asm, args, isBytes)
    if #args == 0 then return false, "No arguments" end
    for i, raw in ipairs(args) do
      local text = trim(raw)
      local ev = parser.fexpr(asm, text)
      if ev then
        if not asm[emitter](asm, ev) then return false, OVERFLOW end
      else
        local s = isBytes and parser.str(text)
        if not s or #text ~= #s + 2 then return false, format("Invalid argument %d", i) end
        -- the bytes of a string below 128, in order (128..255 are skipped)
        if not emitBytes(asm, ffi.cast("const uint8_t *", s), #s, true) then return false, OVERFLOW end
      end
    end
    return true
  end
end

local db = dataDirective("emitExprByte")
D.db = function(asm, args) return db(asm, args, true) end
D.byte, D.defb, D.dm = D.db, D.db, D.db
D.dw = dataDirective("emitExprWord")
D.word, D.defw = D.dw, D.dw
D.dl = dataDirective("emitExprLong")
D.long, D.defl = D.dl, D.dl

-- ds size [, fill]: size copies of the fill byte (a deferred value, 0 by default).
D.ds = function(asm, args)
  if #args == 0 or trim(args[1]) == "" then return false, "Missing size" end
  local ev = parser.expr(asm, trim(args[1]))
  local size = ev and number(evaluate(ev))
  if size == nil then return false, "Invalid size" end
  local fill
  if args[2] then
    fill = parser.fexpr(asm, trim(args[2]))
    if not fill then return false, "Invalid byte" end
  end
  if size <= 0 then return true end
  if size > room(asm) then return false, OVERFLOW end
  for _ = 1, size do
    local ok
    if fill then ok = asm:emitExprByte(fill) else ok = asm:emitByte(0) end
    if not ok then return false, OVERFLOW end
  end
  return true
end
D.defs = D.ds

-- ---- sections ----

-- org address [, name [, store]]: a new section at the address becomes current.
D.org = function(asm, args)
  local text = args[1]
  if not text or trim(text) == "" then return false, "Missing address in ORG directive." end
  local ev = parser.expr(asm, trim(text))
  local v = ev and evaluate(ev)
  if v == nil then return false, format("Error in the ORG expression \"%s\"", trim(text)) end
  local origin = tonumber(bit.band(v, 0xFFFF))
  local name = trim(args[2])
  if name == "" then name = nil end
  local store = D.readAddress(args[3])
  if not store then store = { block = asm:deployBlock(), address = origin } end
  asm:setSection(asm:newSection(name, origin, store))
  return true
end

-- section name, size: a named buffer whose whole size counts as content; it does not become current.
D.section = function(asm, args)
  if #args ~= 2 then return false, "Syntax error" end
  local name = trim(args[1])
  local ev = parser.fexpr(asm, trim(args[2]))
  local size = ev and number(evaluate(ev))
  if not size or name == "" then return false, EXPR_ERROR end
  if size < 0 or size > 65536 then return false, "Invalid size" end
  local sec = asm:newSection(name, 0, { block = asm:deployBlock(), address = 0 }, size)
  sec.i = size
  return true
end

-- align boundary: zero bytes up to the next multiple of the boundary.
D.align = function(asm, args)
  if #args == 0 then return false, "Expression missing" end
  if #args > 1 then return false, "Syntax error" end
  local ev = parser.fexpr(asm, trim(args[1]))
  if not ev then return false, EXPR_ERROR end
  local b = number(evaluate(ev))
  if b == nil then return false, "Error evaluating expression" end
  if b <= 0 then return false, "Invalid boundary" end
  local sec = asm.asec
  if not sec then asm:noSection() end
  local pad = math.fmod(b - math.fmod(sec.org + sec.i, b), b)
  if pad > room(asm) then return false, OVERFLOW end
  for _ = 1, pad do asm:emitByte(0) end
  return true
end

-- ---- files ----

-- readbin "path": the file's bytes, at once.
D.readbin = function(asm, args)
  local path = args[1] and stringOf(asm, trim(args[1]))
  if not path then return false, "Invalid filename" end
  local d = asm:readFile(path, room(asm))
  if d == false then return false, OVERFLOW end
  if not d then return false, format("Error reading \"%s\"", path) end
  if not emitBytes(asm, d.bytes, d.sz) then return false, OVERFLOW end
  return true
end
D.incbin = D.readbin

-- read "path": the file assembled in place (its own template pass and conditional stack, shared symbols).
D.read = function(asm, args)
  local path = args[1] and stringOf(asm, trim(args[1]))
  if not path then return false, "Invalid path" end
  return asm:include(path)
end
D.include = D.read

-- ---- program and messages ----

D.run = function(asm, args)
  if #args == 0 or trim(args[1]) == "" then return false, "Running address missing" end
  local ev = parser.fexpr(asm, trim(args[1]))
  if not ev then return false, EXPR_ERROR end
  asm.runExpression = ev
  return true
end

-- The format (with the two characters \n as a line break) and its arguments: strings, or expressions evaluated
-- now (an undefined value is left out). nil and the message when an operand is neither.
local function message(asm, args, first)
  local fmt = stringOf(asm, trim(args[first]))
  if not fmt then return nil, "Syntax error" end
  fmt = fmt:gsub("\\n", "\n")
  local values = {}
  for i = first + 1, #args do
    local v = parser.strexp(asm, trim(args[i]))
    if v == nil then return nil, "Syntax error" end
    if type(v) ~= "string" then
      v = evaluate(v)
      if v ~= nil then v = tonumber(v) end
    end
    if v ~= nil then values[#values + 1] = v end
  end
  local ok, text = pcall(format, fmt, unpack(values))
  if not ok then return nil, format("Invalid format \"%s\"", fmt) end
  return text
end

D["error"] = function(asm, args)
  if #args == 0 then return false, "Error without message" end
  local text, err = message(asm, args, 1)
  if not text then return false, err end
  return false, text
end

-- A colour operand: a colour text or a colour name, quoted or not.
local function colourOf(asm, text)
  text = trim(text)
  local s = stringOf(asm, text) or text
  if Color.colors[s] then return s end
  if s:sub(1, 1) == "#" and Color.new(s) then return s end
  return nil
end

D.print = function(asm, args)
  if #args == 0 then return false, "Syntax error in print directive" end
  local colour, first = "gray", 1
  if #args > 1 then
    local c = colourOf(asm, args[1])
    if c then colour, first = c, 2 end
  end
  local text, err = message(asm, args, first)
  if not text then return false, err end
  asm:printc(colour, "%s", text)
  return true
end

-- ---- conditional assembly ----
-- Stack entries: code "on" / "off" / "dis", state "waitIf" (the bottom entry) or "waitElse", `taken` when a
-- branch of the block was assembled, `chain` once the block has an elseif.

D["if"] = function(asm, args)
  if #args == 0 then return false, "Expression missing" end
  if #args > 1 then return false, "Syntax error" end
  local top = asm.ifstate[#asm.ifstate]
  if top.code ~= "on" then
    asm:pushIf({ code = "dis", state = "waitElse" })
    return true
  end
  local ev = parser.fexpr(asm, trim(args[1]))
  if not ev then return false, "Syntax error" end
  local v = evaluate(ev)
  -- an undefined condition counts as true
  local on = v == nil or v ~= 0
  asm:pushIf({ code = on and "on" or "off", state = "waitElse", taken = on })
  return true
end

-- Without elseif, each else switches the block again; after an elseif, else is taken only when no branch was.
D["else"] = function(asm, args)
  if #args > 0 then return false, "Syntax error" end
  local top = asm.ifstate[#asm.ifstate]
  if top.state ~= "waitElse" then return false, "Else without if" end
  if top.code == "dis" then return true end
  if top.chain then
    top.code = top.taken and "off" or "on"
    top.taken = true
  else
    top.code = top.code == "on" and "off" or "on"
    if top.code == "on" then top.taken = true end
  end
  return true
end

D["elseif"] = function(asm, args)
  local top = asm.ifstate[#asm.ifstate]
  if top.state ~= "waitElse" then return false, "Elseif without if" end
  if #args == 0 then return false, "Expression missing" end
  if #args > 1 then return false, "Syntax error" end
  if top.code == "dis" then return true end
  top.chain = true
  if top.taken then
    top.code = "off"
    return true
  end
  local ev = parser.fexpr(asm, trim(args[1]))
  if not ev then return false, "Syntax error" end
  local v = evaluate(ev)
  local on = v == nil or v ~= 0
  top.code = on and "on" or "off"
  top.taken = on
  return true
end

D.endif = function(asm, args)
  if #args > 0 then return false, "Syntax error" end
  if asm.ifstate[#asm.ifstate].state == "waitElse" then asm:popIf() end
  return true
end

-- ---- deployment ----

local function copyTo(asm, src, target, targetText, offset, size, origin)
  local machine = asm.machine
  local block
  if target and machine then
    local ok, b = pcall(machine.getBlock, machine, target.block)
    if ok then block = b end
  end
  if block then
    local first = target.address + origin + offset
    local bytes = src.data.bytes
    asm:withLock(function()
      for k = 0, size - 1 do block.set(machine, first + k, bytes[offset + k]) end
    end)
    asm:printc("cyan", "  Deploying section ")
    asm:printc("yellow", "%s", tostring(src.name))
    asm:printc("cyan", " to ")
    asm:printc("white", "%s:%04x", target.block, first % block.size)
    asm:printc("cyan", " from byte %d", offset)
    asm:printc("cyan", " size: %d bytes.\n", size)
    return
  end
  local tgt = asm:getSection(targetText)
  if not tgt then error(format("Invalid address or section \"%s\"", targetText), 0) end
  -- bounded by the room left in the target's buffer: nothing is written beyond it
  local at = origin + offset
  local n = 0
  if at >= 0 then n = max(0, min(size, asm:sectionLimit(tgt) - at)) end
  if n > 0 then ffi.copy(tgt.data.bytes + at, src.data.bytes + offset, n) end
  asm:printc("cyan", "  Deploying section ")
  asm:printc("yellow", "%s", tostring(src.name))
  asm:printc("cyan", " to section")
  asm:printc("white", "%s", targetText)
  asm:printc("cyan", " from byte %d", offset)
  asm:printc("cyan", " size: %d bytes.\n", n)
end

-- deploy section, target [, offset [, size [, origin]]]
D.deploy = function(asm, args)
  local name = trim(args[1])
  if name == "" then return false, "Section name mising" end
  local targetText = trim(args[2])
  if targetText == "" then return false, "Address missing" end
  local target = D.readAddress(targetText)
  if not target and targetText:find(":", 1, true) then return false, "Invalid address" end
  local values, messages = {}, { "Invalid offset", "Invalid size", "Invalid origin" }
  for k = 1, 3 do
    if args[k + 2] then
      values[k] = now(asm, args[k + 2])
      if values[k] == nil then return false, messages[k] end
    end
  end
  local offset, size, origin = values[1], values[2], values[3]
  asm:registerDeploy(function()
    local src = asm:getSection(name)
    if not src then error(format("Section %s unknown", name), 0) end
    local off = offset or 0
    local n = size or src.i - off
    if off < 0 or n < 0 or off + n > asm:sectionLimit(src) then error("Offset out of bounds", 0) end
    copyTo(asm, src, target, targetText, off, n, origin or src.org)
  end)
  return true
end

-- ---- files and media ----

-- The 128 bytes of an AMSDOS header for `length` bytes loaded at `address` and entered at `exec`, named as the
-- open file's CP/M directory entry names it (its user, its 8 + 3 name parts).
function D.amsdosHeader(file, length, address, exec)
  require("kvo.interfaces.storage.fileheaders")
  local h = ffi.new("kvoAmsdosHeader")
  local rec = file and file.file and file.file.rec
  local fname = tostring(rec and rec.filename or (file and file.path and file.path.filename) or "")
  local base, ext = fname:match("^([^.]*)%.?(.*)$")
  ffi.copy(h.name, (base:upper() .. "        "):sub(1, 8), 8)
  ffi.copy(h.ext, (ext:upper() .. "   "):sub(1, 3), 3)
  h.user = rec and tonumber(rec.user) or 0
  h.type = 2
  h.address, h.length, h.exec, h.length2 = address % 65536, length % 65536, exec % 65536, length % 65536
  h.e4 = floor(length / 65536) % 256
  local b = ffi.cast("const uint8_t *", h)
  local sum = 0
  for k = 0, 66 do sum = sum + b[k] end
  h.crc = sum % 65536
  return ffi.string(h, 128)
end

-- file section, path [, amsdos [, load address [, entry address]]]: at deployment the section's bytes go to a
-- file (after an AMSDOS header when asked), written through the machine's file system.
D.file = function(asm, args)
  local name = trim(args[1])
  if name == "" then return false, "Section name mising" end
  local path = trim(args[2])
  if path == "" then return false, "Path missing" end
  local amsdos = trim(args[3]):lower() == "amsdos"
  local loadText, execText = args[4] and trim(args[4]), args[5] and trim(args[5])
  asm:registerDeploy(function()
    local sec = asm:getSection(name)
    if not sec then error(format("Section %s unknown", name), 0) end
    local io = asm:fileSystem()
    local f = io and io:open(path, "w")
    if not f then error(format("Error creating file: %s", path), 0) end
    local bytes = ffi.string(sec.data.bytes, sec.i)
    local ok, err = pcall(function()
      if amsdos then
        local load = loadText and now(asm, loadText) or sec.org
        local exec = execText and now(asm, execText) or sec.org
        bytes = D.amsdosHeader(f, sec.i, load, exec) .. bytes
      end
      local w, werr = f:write(bytes)
      if w == nil and werr ~= nil then error(werr, 0) end
    end)
    if not ok then
      f:abort()
      error(format("Error creating file: %s", path), 0)
    end
    local closed, cerr = f:close()
    if closed == nil and cerr ~= nil then error(format("Error creating file: %s", path), 0) end
    if io.saveDirty then io:saveDirty() end
    asm:printc("white", "  File ")
    asm:printc("paleGreen", "%s ", path)
    asm:printc("white", "writed sucessfully ")
    asm:printc("gray", "(%d bytes)\n", #bytes)
  end)
  return true
end

-- mount path, name: at deployment the image file becomes the drive `name`.
D.mount = function(asm, args)
  local text = trim(args[1])
  local io = asm:fileSystem()
  local p, fs
  if io and text ~= "" then p, fs = io:checkPath(text) end
  if not p or io:nameOf(fs) ~= "sys" then return false, format("Invalid path \"%s\"", text) end
  local drive = trim(args[2])
  if drive == "" then return false, "Name missing" end
  asm:registerDeploy(function()
    local ok, made = pcall(io.mount, io, p.path, drive, asm:terminal())
    if not ok or not made then error(format("Failed to mount %s in %s", text, drive), 0) end
    asm:printc("cyan", "  File ")
    asm:printc("white", "\"%s\" ", text)
    asm:printc("cyan", "mounted as ")
    asm:printc("yellow", "%s@\n", drive)
  end)
  return true
end

-- umount name: at deployment the drive is unmounted; a drive that was not mounted fails.
D.umount = function(asm, args)
  local drive = trim(args[1])
  if drive == "" then return false, "Name missing" end
  asm:registerDeploy(function()
    local io = asm:fileSystem()
    if not (io and io:umount(drive)) then error(format("Drive %s not mounted", drive), 0) end
    asm:printc("orange", "  Drive")
    asm:printc("white", " %s ", drive)
    asm:printc("orange", "unmounted\n")
  end)
  return true
end

D.createtape = function(asm, args) return require("kvo.assembler.directives.createtape")(asm, args) end
D.createdisk = function(asm, args) return require("kvo.assembler.directives.createdisk").directive(asm, args) end
D.tapeblock = function(asm, args) return require("kvo.assembler.directives.tapeblock").directive(asm, args) end

-- ---- accepted and ignored ----

local function ignored() return true end
D.write, D.list, D.nolist = ignored, ignored, ignored

return D
