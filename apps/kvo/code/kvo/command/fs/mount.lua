-- mount [file name]: the mounted drives, or an image file of the host drive mounted as a new drive.
local Id = require("kvo.command.util.id")

local Mount = require("kvo.command"):derive("kvo.command.fs.mount")

Mount.name = "mount"
Mount.abr = "mo"
Mount.shortDescription = "Mount virtual filesystems files"

function Mount:help()
  return "#Mounts a new filesystem\n\n  ##Options\n\n  -- mount <<file>> <<name>>: Mounts a file (SD image or floppy " ..
    "image) as a new filesystem named __\"name\"__.\n     The new mounted filesystem can be used in paths like " ..
    "__\"name@/\"__.\n  "
end

local function list(cmdM)
  local t, io = cmdM.terminal, cmdM.io
  t:ink7("\nMounted drives:\n\n"):ink0("  sys@"):normal(":"):dark("Host filesystem.\n\n")
  for key, drive in pairs(io.drives) do
    if key ~= "sys" then
      t:ink4("Drive"):ink3(" %s", key):ink4(" Volumes:\n")
      local volumes = drive.volumesI or { drive }
      for _, v in ipairs(volumes) do
        t:ink0("    %s@", tostring(v.key or key)):normal(":")
        if v.infoShort then pcall(v.infoShort, v, t) end
        t:normal("\n")
      end
      t:normal("\n")
    end
  end
end

function Mount:action(cmdM, opt, param)
  if #param == 0 then return list(cmdM) end
  local io, t = cmdM.io, cmdM.terminal
  local file = param[1]
  local p, fs = io:checkPath(file)
  if not p or io:nameOf(fs) ~= "sys" then error("Only can mount filesystems from the sys@ drive", 0) end
  local id = Id.new(param[2])
  if not id then error("Invalid name", 0) end
  local name = id.name
  local kind, _, other = io:exist(file)
  if other then error(string.format('Cannot mount "%s": %s', file, other), 0) end
  if kind == nil then error("File not found.", 0) end
  if kind == 0 then error("Cannot mount a folder", 0) end
  if io.drives[name] or io.fs[name] then error(string.format("Drive '%s' already mounted", name), 0) end
  t:ink7('Mounting file "'):normal("%s", file):ink7('" as drive '):ink3("%s\n\n", name)
  local drive, err = io:mount(p.path, name, t, true)
  if not drive then error(tostring(err or "Cannot mount " .. file), 0) end
end

return Mount
