-- ls [-l] [path]: the entries of a directory, or those of its directory matching the path's last component.
local Ls = require("kvo.command"):derive("kvo.command.fs.ls")

local format, floor, max, rep = string.format, math.floor, math.max, string.rep

Ls.name = "ls"
Ls.abr = "ls"
Ls.shortDescription = "List files in a directory"

function Ls:args() return { l = 0 } end

function Ls:help()
  return "#List files in a directory\n\n  ##Options\n\n  -- ls [<<path>>]: List the files in the directory. __path__ is " ..
    "optional, if it's omitted ls list the \n                    files in the Current directory\n  -- ls -l [<<path>>]: " ..
    "List all the files in the directory __path__ (optional) showing extended information\n\n  ##Path\n\n  A path in " ..
    "KVO2 follow the following syntax:\n\n  **[drive@]path** Where:\n\n   * __drive__ is optional, if it's omitted the " ..
    "current drive is used.\n   * __path__ is a valid path for the underlaying filesystem, __'/'__ __'\\'__ can be " ..
    "used to delimiter\n     the directory names. You can also use __\"__ to embed spaces.\n\n  ##Examples\n\n  **ls a@** " ..
    "Shows all the files in floppy drive __a__ (if any)\n  **ls sys@** Shows all the files in the current directory of " ..
    "the drive __sys__\n  **ls -l sd@/foo/bar** Shows all the files in the directory /foo/bar of the drive __sd__ (if " ..
    "exist)\n  **ls mydrive@** Show all the files in the drive __mydrive__ if it's mounted (__see help mount__)\n  "
end

local function visible(name, hidden) return not hidden and name:sub(1, 1) ~= "." end

local function utf8Len(s)
  local _, n = s:gsub("[^\128-\191]", "")
  return n
end

local function dateOf(e)
  local d = e.createDate
  if type(d) == "table" and d.shortLocal then return d:shortLocal() end
  if type(d) == "string" then return d end
  return nil
end

local UNITS = { { 1024 * 1024, 1024, "K" }, { 1024 ^ 3, 1024 ^ 2, "M" }, { 1024 ^ 4, 1024 ^ 3, "G" } }

local function size(t, n)
  if n <= 1024 then
    t:ink5("%8d  ", n)
    return
  end
  for _, u in ipairs(UNITS) do
    if n <= u[1] then
      t:ink5("%8.2f", n / u[2]):ink1(" %s", u[3])
      return
    end
  end
  t:ink5("%8.2f", n / 1024 ^ 4):ink1(" %s", "T")
end

local function freeText(f)
  if f <= 1024 then return format("%d Bytes free", f) end
  if f <= 1024 * 1024 then return format("%.2f KBytes free", f / 1024) end
  if f <= 1024 ^ 3 then return format("%.2f MBytes free", f / 1024 ^ 2) end
  return format("%.2f GBytes free", f / 1024 ^ 3)
end

function Ls:action(cmdM, opt, param)
  local io, t = cmdM.io, cmdM.terminal
  local text = param[1]
  local items
  local kind, _, why = io:exist(text)
  -- a file system that cannot tell (a damaged volume) says why, rather than the path being taken as a pattern
  if why then error(format('"%s": %s', tostring(text or ""), why), 0) end
  if kind == 0 then
    items = io:dir(text, visible)
  else
    items = io:wildcard(text)
  end
  if not items then error(format('"%s" Invalid path.', tostring(text or "")), 0) end
  local dirs, files, m = {}, {}, 0
  for _, e in ipairs(items) do
    -- a link is listed as what it names
    if e.link and io:exist(e.npath) == 0 then e.type = 0 end
    if e.type == 0 then dirs[#dirs + 1] = e else files[#files + 1] = e end
    m = max(m, #e.name)
  end
  local all = {}
  for _, e in ipairs(dirs) do all[#all + 1] = e end
  for _, e in ipairs(files) do all[#all + 1] = e end
  t:ink3("\nDirectory:"):ink4(" %s@%s\n\n", io:nameOf(items.fs), items.path.path)
  if opt.l then
    for _, e in ipairs(dirs) do
      t:ink4("     <DIR>")
      local d = dateOf(e)
      if d then t:ink3(" %s ", d) end
      t:ink7(" %s\n", e.name)
    end
    for _, e in ipairs(files) do
      if tonumber(e.size) then size(t, tonumber(e.size)) end
      local d = dateOf(e)
      if d then t:ink4(" %s ", d) end
      t:dark(" %s\n", e.name)
    end
    local fs = items.fs
    if fs and fs.freeSpace then
      local ok, f, n = pcall(fs.freeSpace, fs)
      f, n = ok and tonumber(f), ok and tonumber(n)
      if f and n and n > 0 then
        t:ink6("\n%s. (%2.2f%% used)\n", freeText(f), 100 - 100 * f / n)
        t:white("\n")
      end
    end
  else
    -- (a terminal not laid out yet has no width: 80 columns then)
    local cw = tonumber(t:cwidth()) or 0
    if cw <= 2 then cw = 80 end
    local w = cw - 2
    local columns = max(1, floor(w / (m + 2)))
    local c = floor(w / columns)
    if c > 100 then c = 99 end
    for i, e in ipairs(all) do
      if (i - 1) % columns == 0 then t:normal("  ") end
      local cell = e.name:sub(1, c) .. rep(" ", max(0, c - utf8Len(e.name)))
      if e.type == 0 then t:ink7("%s", cell) else t:ink4("%s", cell) end
      if i % columns == 0 or i == #all then t:normal("\n") end
    end
  end
  t:normal("\n")
end

return Ls
