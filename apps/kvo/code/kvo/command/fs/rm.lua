-- rm [-r] [-f] path...: deletes the entries each parameter matches; -r folders with their contents, -f without
-- asking. A symbolic link is removed itself, never followed.
local ask = require("kvo.command.util.ask")

local Rm = require("kvo.command"):derive("kvo.command.fs.rm")

local format = string.format

Rm.name = "rm"
Rm.abr = "rm"
Rm.shortDescription = "Delete files"

function Rm:args() return { r = 0, f = 0 } end

function Rm:help()
  return "#Delete files\n\n  ##Options\n\n  -- rm [-r|-f] <<path>>: Delete files at path\n     If the flag __-r__ is " ..
    "specified rm deletes files recursively.\n     If the flag __-f__ is specified kvo don't emit the confirmation " ..
    "message.\n  "
end

local function visible(name, hidden) return not hidden and name:sub(1, 1) ~= "." end

local QUESTION = { { "warning", "Are you sure? " }, { "normal", "(" }, { "positive", "yes" }, { "normal", "/" },
  { "negative", "no" }, { "normal", "/" }, { "warning", "all" }, { "normal", "): " } }

-- The "Deleting" line, then whether to go on.
local function confirm(state, npath)
  local t = state.cmdM.terminal
  local shown = #npath >= 50 and (npath:sub(-50) .. "...") or npath
  t:negative("Deleting "):ink4("%s\n", shown)
  if state.all then return true end
  local a = ask(state.cmdM, QUESTION)
  if a == "all" then state.all = true end
  return a ~= "no"
end

-- A file, or a link (removed itself through its folder: the path would lead to what it names).
local function removeFile(state, e)
  if not confirm(state, e.npath) then return false end
  local ok, err
  if e.link and e.folder then
    ok, err = pcall(e.folder.remove, e.folder, e.name)
  else
    ok, err = state.cmdM.io:remove(e.npath)
  end
  if not ok then error(tostring(err), 0) end
  return true
end

-- A folder's contents (dot and hidden entries too), then the folder; true when it went. A folder entered before
-- (a FAT folder naming itself or a folder above it) is not entered again: it stays, with a message, and so do
-- the folders holding it.
local function removeTree(state, npath)
  local io = state.cmdM.io
  local id = io:folderIdentity(npath)
  if id then
    local before = state.entered[id]
    if before then
      state.cmdM.terminal:warning('"%s" is the folder "%s" again: a cycle, not removed\n', npath, before)
      return false
    end
    state.entered[id] = npath
  end
  local items, err = io:dir(npath)
  if not items then error(tostring(err), 0) end
  local kept = false
  for _, e in ipairs(items) do
    local gone
    if e.type == 0 and not e.link then gone = removeTree(state, e.npath) else gone = removeFile(state, e) end
    kept = kept or not gone
  end
  -- a folder that keeps an entry the user chose to keep stays too
  if kept then return false end
  if not confirm(state, npath) then return false end
  local ok, rerr = io:removeDir(npath)
  if not ok then error(tostring(rerr), 0) end
  return true
end

-- Whether the last part of a path is "." or "..": the folder itself or the one above, never removed by name.
local function dotted(text)
  local last = text:gsub("[/\\]+$", ""):match("([^/\\@]*)$")
  return last == "." or last == ".."
end

function Rm:action(cmdM, opt, param)
  local io, t = cmdM.io, cmdM.terminal
  local state = { cmdM = cmdM, all = opt.f ~= nil, entered = {} }
  for _, text in ipairs(param) do
    if dotted(text) then error(format('"%s": "." and ".." cannot be removed', text), 0) end
  end
  for _, text in ipairs(param) do
    local items = io:wildcard(text)
    if not items or #items == 0 then
      t:negative("No matches found: "):ink4("%s\n", text)
    else
      for _, e in ipairs(items) do
        if e.type == 0 and not e.link then
          if not opt.r then error(format("'%s' is a directory", e.npath), 0) end
          removeTree(state, e.npath)
        else
          removeFile(state, e)
        end
      end
    end
  end
  io:saveDirty()
end

return Rm
