-- createdisk path, format: at deployment, a new disk image on "sys@" (extended DSK or HFE, by extension) of one
-- side and 43 tracks, the first 40 formatted with the format's sector numbers.
local media = require("kvo.assembler.directives.media")
local File = require("lumo.io.file")
local ChosenMedia = require("kvo.chosenMedia")

local M = {}

M.FORMATS = { data = { 0xC1, 0xC9 }, system = { 0x41, 0x49 }, ibm = { 0x01, 0x08 }, plus3 = { 0x01, 0x09 } }
local WRITERS = { dsk = "kvo.devices.storage.disk.decoder.dsk", hfe = "kvo.devices.storage.disk.decoder.hfe" }
M.TRACKS, M.FORMATTED = 43, 40

function M.directive(asm, args)
  local text = media.trim(args[1])
  local p, ext = media.sysPath(asm, text, "disks")
  if not p then return false, ext end
  if not WRITERS[ext] then return false, "Invalid extension " .. ext end
  local f = M.FORMATS[media.trim(args[2]):lower()]
  if not f then return false, "not yet implemented" end
  asm:registerDeploy(function()
    local spec = {}
    for tr = 0, M.FORMATTED - 1 do spec[tr] = { { s = f[1], e = f[2] } } end
    -- (a file there that the user may not write, or that a machine holds, stays as it is)
    local ok, err = ChosenMedia.claim(p.path)
    if not ok then error(string.format("%s: cannot write %s: %s", ext:upper(), p.path, tostring(err)), 0) end
    local hold = err
    ok, err = pcall(require(WRITERS[ext]).createNew, p.path, M.TRACKS, 1, spec)
    File.release(hold)
    if not ok then error(tostring(err), 0) end
    asm:printc("cyan", "  Disk ")
    asm:printc("white", "%s", text)
    asm:printc("cyan", " created.\n")
  end)
  return true
end

return M
