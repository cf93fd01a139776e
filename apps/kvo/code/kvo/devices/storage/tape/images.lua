-- Tape image classes by file extension (an allow-list: the extension is data and picks only from this table).
local ffi = require("ffi")
local File = require("lumo.io.file")
local F = require("kvo.devices.storage.tape.format")

local M = {}

M.classes = {
  tap = "kvo.devices.storage.tape.decoders.tap",
  tzx = "kvo.devices.storage.tape.decoders.tzx",
  cdt = "kvo.devices.storage.tape.decoders.cdt",
  tsx = "kvo.devices.storage.tape.decoders.tsx",
  pzx = "kvo.devices.storage.tape.decoders.pzx",
  csw = "kvo.devices.storage.tape.decoders.csw",
  cas = "kvo.devices.storage.tape.decoders.cas",
}

-- The class for a file name, or nil and a message.
function M.classFor(path)
  local ext = tostring(path):match("%.([%w]+)$")
  local mod = ext and M.classes[ext:lower()]
  if not mod then return nil, "not a tape image: " .. tostring(path) end
  return require(mod)
end

-- Reads a tape image into a new tape of its class. opts: noise, compensation. Raises a message on failure.
function M.open(path, opts)
  opts = opts or {}
  local cls, err = M.classFor(path)
  if not cls then error(err, 0) end
  local d, code, msg = File.load(path, F.MAX_FILE)
  if code == -27 then error(require("kvo.io.limits").refusal(path, File.size(path), F.MAX_FILE), 0) end -- EFBIG
  if code then error("cannot read " .. tostring(path) .. ": " .. tostring(msg), 0) end
  return cls.new(d or "", path, opts.noise, opts.compensation)
end

-- Hands a tape's native deck over to native code, which frees it with kvoTapeFree; returns its address.
function M.detach(tape)
  local h = tape.handle
  ffi.gc(h, nil)
  tape.handle = nil
  return tonumber(ffi.cast("uintptr_t", h))
end

return M
