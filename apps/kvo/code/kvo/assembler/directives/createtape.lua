-- createtape path, id: a new empty tape image on "sys@", made at once and kept as the assembler's medium `id` for
-- "tapeblock". The extension chooses the writer. CAS images hold MSX byte blocks, which a Spectrum block cannot
-- become, and have no writer: "cas" is refused with the other unknown extensions.
local media = require("kvo.assembler.directives.media")
local File = require("lumo.io.file")
local ChosenMedia = require("kvo.chosenMedia")

local WRITERS = { cdt = true, csw = true, pzx = true, tap = true, tsx = true, tzx = true }

return function(asm, args)
  local text = media.trim(args[1])
  local p, ext = media.sysPath(asm, text, "tapes")
  if not p then return false, ext end
  if not WRITERS[ext] then return false, string.format("Invalid extension \"%s\"", ext) end
  local id = media.trim(args[2])
  if id == "" then return false, "Id missing" end
  local cls = require("kvo.devices.storage.tape.decoders." .. ext)
  -- (a file there that the user may not write, or that a machine holds, stays as it is)
  local ok, hold = ChosenMedia.claim(p.path)
  if not ok then return false, string.format("%s: cannot write %s: %s", ext:upper(), p.path, tostring(hold)) end
  local tape
  ok, tape = pcall(cls.createNew, p.path)
  File.release(hold)
  if not ok then return false, tostring(tape) end
  asm:setMedia(id, tape)
  return true
end
