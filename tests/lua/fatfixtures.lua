-- Fixtures of the FAT tests: sparse images in a temporary folder, made and checked with the Debian tools
-- (dosfstools, mtools, sfdisk), and a terminal that records what it prints.
local t = require("testing")

local fx = {}

local function q(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end
fx.q = q

-- (output, true when the command exited 0)
function fx.sh(cmd)
  local p = io.popen(cmd .. " 2>&1; echo \"#status=$?\"")
  local out = p:read("*a")
  p:close()
  local body, status = out:match("^(.-)#status=(%d+)%s*$")
  return body, tonumber(status) == 0
end

-- Skips the test when one of the tools is missing.
function fx.need(...)
  for _, tool in ipairs({ ... }) do
    local _, ok = fx.sh("command -v " .. tool .. " || test -x /usr/sbin/" .. tool .. " || test -x /sbin/" .. tool)
    if not ok then t.skip(tool .. " is not installed (tools/setup.sh installs it)") end
  end
end

-- The tools in /usr/sbin may not be on the PATH of a plain user.
fx.PATH = "PATH=$PATH:/usr/sbin:/sbin "

function fx.run(cmd)
  local out, ok = fx.sh(fx.PATH .. cmd)
  if not ok then error("command failed: " .. cmd .. "\n" .. out, 2) end
  return out
end

-- Sets a file's size to `bytes` (made when missing): bytes beyond its old end read as zeros and take no space.
function fx.truncate(path, bytes)
  local ffi = require("ffi")
  pcall(ffi.cdef, "int truncate(const char *path, int64_t length);")
  local f = io.open(path, "ab")
  if f then f:close() end
  if ffi.C.truncate(path, bytes) ~= 0 then error("cannot set the size of " .. path, 2) end
end

-- A sparse file of `bytes` bytes.
function fx.sparse(path, bytes)
  os.remove(path)
  fx.truncate(path, bytes)
  return path
end

-- The path of a tool, in /usr/sbin or /sbin when not on the PATH of a plain user.
local tools = {}
function fx.tool(name)
  if not tools[name] then tools[name] = fx.sh(fx.PATH .. "command -v " .. q(name)):match("[^\n]+") or name end
  return tools[name]
end

-- fsck.fat -n of an image (at a byte offset: the volume is copied out first); (true) or (false, its report).
function fx.fsck(path, offset, size)
  local target = path
  if offset and offset > 0 then
    target = path .. ".part"
    fx.run(string.format("dd if=%s of=%s bs=512 skip=%d count=%d status=none", q(path), q(target), offset / 512,
      size / 512))
  end
  local out, ok = t.exec({ fx.tool("fsck.fat"), "-n", target })
  if target ~= path then os.remove(target) end
  return ok, out
end

function fx.clean(path, offset, size)
  local ok, out = fx.fsck(path, offset, size)
  if not ok then error("fsck.fat -n reports:\n" .. out, 2) end
end

-- mtools image argument for a volume at a byte offset.
function fx.img(path, offset) return q(path .. (offset and offset > 0 and ("@@" .. string.format("%d", offset)) or "")) end

-- Every path below the root as `mdir -b` lists them (mtools' view), without the "::" prefix, sorted.
function fx.mlist(path, offset)
  local cmd = "MTOOLS_SKIP_CHECK=1 mdir -b -/ -i " .. fx.img(path, offset) .. " ::/"
  local out, ok = fx.sh(cmd)
  local list = {}
  if not ok then
    -- an empty root: mdir finds nothing to list
    if out:find('File "::/" not found', 1, true) then return list end
    error("command failed: " .. cmd .. "\n" .. out, 2)
  end
  for line in out:gmatch("[^\n]+") do
    local p = line:match("^::(/.*)$")
    if p then list[#list + 1] = (p:gsub("/$", "")) end
  end
  table.sort(list)
  return list
end

-- The bytes of a file as mtype reads it.
function fx.mtype(path, offset, file)
  return fx.run("MTOOLS_SKIP_CHECK=1 mtype -i " .. fx.img(path, offset) .. " " .. q("::" .. file))
end

function fx.mcopy(path, offset, from, to)
  fx.run("MTOOLS_SKIP_CHECK=1 mcopy -i " .. fx.img(path, offset) .. " " .. q(from) .. " " .. q("::" .. to))
end

function fx.mmd(path, offset, dir) fx.run("MTOOLS_SKIP_CHECK=1 mmd -i " .. fx.img(path, offset) .. " " .. q("::" .. dir)) end

-- The SHA-1 of a file's bytes, as sha1sum reads them: images of tens of megabytes read into strings to be hashed
-- cost their size in fresh memory each time.
function fx.sum(path)
  local out, ok = t.exec({ "sha1sum", "-b", path })
  if not ok then error("sha1sum failed: " .. out, 2) end
  return (out:match("^(%x+)"))
end

fx.write = require("iofixtures").write
fx.read = require("iofixtures").read

-- Bytes that differ from file to file and from block to block.
function fx.bytes(n, seed)
  local out, x = {}, seed or 1
  for i = 1, n do
    x = (x * 1103515245 + 12345) % 2147483648
    out[i] = string.char(math.floor(x / 65536) % 256)
  end
  return table.concat(out)
end

-- Every path below a directory of a volume, as fx.mlist gives them.
function fx.walk(volume)
  local Path = require("lumo.path")
  local out = {}
  local function rec(dir, base)
    for _, item in ipairs(dir:list()) do
      local p = base .. "/" .. item.name
      out[#out + 1] = p
      if item.type == 0 then rec(volume:exist(Path.new(p)).dir, p) end
    end
  end
  rec(volume:exist(Path.new("/")).dir, "")
  table.sort(out)
  return out
end

-- A terminal that keeps the text printed to it (colour names ignored) in `text`.
function fx.terminal()
  local term = { parts = {} }
  setmetatable(term, { __index = function(self, k)
    return function(s, fmt, ...)
      if fmt then s.parts[#s.parts + 1] = select("#", ...) > 0 and string.format(fmt, ...) or tostring(fmt) end
      return s
    end
  end })
  function term:text() return table.concat(self.parts) end
  return term
end

return fx
