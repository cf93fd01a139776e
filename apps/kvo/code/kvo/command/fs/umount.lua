-- umount name: removes a mounted drive (never "sys").
local Id = require("kvo.command.util.id")

local Umount = require("kvo.command"):derive("kvo.command.fs.umount")

Umount.name = "umount"
Umount.abr = "um"
Umount.shortDescription = "Unmount virtual filesystems files"

function Umount:help() return "#Unmount filesystems\n\n  ##Usage\n\n  -- umount <<name>>: unmounts the drive __name__\n  " end

function Umount:action(cmdM, opt, param)
  local id = Id.new(param[1])
  if not id then error("Invalid name", 0) end
  local name = id.name
  if name == "sys" then error("Cannot unmount the sys@ drive", 0) end
  if not cmdM.io.drives[name] then error("Drive already unmounted", 0) end
  cmdM.terminal:ink7("Unmounting drive "):ink4("%s\n\n", name)
  cmdM.io:umount(name, true)
end

return Umount
