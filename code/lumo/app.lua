-- A small web application server over lumo.net.http: routes with glob patterns, static files, single files
-- and websockets.
--
--   local app = require("lumo.app").new()
--   app:get("/hello/*", function(req, res) res:write("hello " .. req.params[1]) end)
--   app:static("/files", "/srv/www")          -- /files/a/b.png -> /srv/www/a/b.png, with ETag and 304
--   app:file("/", "/srv/www/index.html")
--   app:websocket("/chat", function(ws, message) if message then ws:send(message) end end)
--   local listener = app:listen()             -- port 8080 on 127.0.0.1; app:listen(port, cert, key, address, options)
--
-- Patterns: "*" matches any run of characters, "?" one character, "[...]" one of a set ("[!...]" none of it);
-- what they matched becomes req.params, in order. An unknown path gets 404 "NOT FOUND"; a handler that raises
-- gets 500 "Internal Error" with the traceback.
local http = require("lumo.net.http")
local url = require("lumo.net.url")
local Data = require("lumo.data")
local websocket = require("lumo.net.http.websocket")
local mimetypes = require("lumo.net.mimetypes")

local App = require("lumo.class").new("lumo.app")
local I = App.instances

App.defaultPort = 8080

-- A glob pattern as an anchored Lua pattern with one capture per wildcard.
function App.compile(glob)
  local out, i, n = { "^" }, 1, #glob
  while i <= n do
    local c = glob:sub(i, i)
    if c == "*" then
      out[#out + 1] = "(.-)"
    elseif c == "?" then
      out[#out + 1] = "(.)"
    elseif c == "[" and glob:find("]", i + 2, true) then
      local j = glob:find("]", i + 2, true)
      local set = glob:sub(i + 1, j - 1)
      local neg = set:sub(1, 1) == "!" or set:sub(1, 1) == "^"
      if neg then set = set:sub(2) end
      set = set:gsub("[%%%]%[%^]", "%%%0")
      out[#out + 1] = "([" .. (neg and "^" or "") .. set .. "])"
      i = j
    elseif c:match("[%^%$%(%)%%%.%[%]%+%-]") then
      out[#out + 1] = "%" .. c
    else
      out[#out + 1] = c
    end
    i = i + 1
  end
  out[#out + 1] = "$"
  return table.concat(out)
end

function App.contentType(name)
  local ext = tostring(name):match("%.([^./]+)$")
  return (ext and mimetypes[ext:lower()]) or "application/octet-stream"
end

function I:init()
  self.routes = {}
  return self
end

function I:route(method, glob, handler)
  self.routes[#self.routes + 1] = { method = method, glob = glob, pattern = App.compile(glob), handler = handler }
  return self
end

function I:get(glob, handler) return self:route("GET", glob, handler) end
function I:post(glob, handler) return self:route("POST", glob, handler) end
function I:put(glob, handler) return self:route("PUT", glob, handler) end
function I:delete(glob, handler) return self:route("DELETE", glob, handler) end

local function notFound(res)
  res.code, res.msg = 404, "Not Found"
  res.headers["Content-Type"] = "text/plain"
  res.bodyA = require("lumo.collection.array").new("NOT FOUND")
end
App.notFound = notFound

-- Answers with the bytes of a file (404 when it cannot be read), its ETag, and 304 for a matching If-None-Match.
local function sendFile(req, res, path)
  -- (a regular file only: a named pipe in the folder would wait for ever)
  local d, code = require("lumo.io.file").load(path)
  if code then return notFound(res) end
  local bytes = d and tostring(d) or ""
  local etag = '"' .. Data.sha1str(bytes) .. '"'
  res.headers.ETag = etag
  if req:header("If-None-Match") == etag then
    res.code, res.msg = 304, "Not Modified"
    return
  end
  res.headers["Content-Type"] = App.contentType(path)
  res:write(bytes)
end
App.sendFile = sendFile

-- The file under `folder` that a request path names, or nil when the path would leave the folder.
function App.mapPath(folder, rel)
  rel = url.decode(rel)
  if rel == "" or rel:find("\0", 1, true) or rel:sub(1, 1) == "/" or rel:find("\\", 1, true) then return nil end
  for seg in rel:gmatch("[^/]+") do
    if seg == ".." then return nil end
  end
  return folder .. "/" .. rel
end

function I:static(prefix, folder)
  prefix = prefix:gsub("/+$", "")
  return self:route("GET", prefix .. "/*", function(req, res)
    local path = App.mapPath(folder, req.params[#req.params])
    if not path then return notFound(res) end
    sendFile(req, res, path)
  end)
end

function I:file(path, name)
  return self:route("GET", path, function(req, res) sendFile(req, res, name) end)
end

-- handler(ws, message) for every message; handler(ws, nil) when the connection ends.
function I:websocket(path, handler)
  return self:route("GET", path, function(req, res)
    local key = req:header("Sec-WebSocket-Key")
    if not key or tostring(req:header("Upgrade")):lower() ~= "websocket" then
      res.code, res.msg = 400, "Bad Request"
      return
    end
    res.code, res.msg = 101, "Switching Protocols"
    res.headers = { Upgrade = "websocket", Connection = "Upgrade", ["Sec-WebSocket-Accept"] = websocket.accept(key) }
    res.upgrade = function(stream, rest)
      websocket.new(stream, false, handler, rest):run()
    end
  end)
end

-- Finds the route of a request and runs it.
function I:handle(req, res)
  local path = (req.path or "/"):match("^[^?#]*")
  for _, r in ipairs(self.routes) do
    if r.method == req.method then
      local caps = { path:match(r.pattern) }
      if caps[1] ~= nil then
        -- A pattern without wildcards gives the whole match back: no params then.
        req.params = r.pattern:find("(", 1, true) and caps or {}
        local ok, err = xpcall(function() return r.handler(req, res) end, debug.traceback)
        if not ok then
          res.code, res.msg = 500, "Internal Error"
          res.headers = { Connection = "close", ["Content-Type"] = "text/plain" }
          res.bodyA = require("lumo.collection.array").new("Internal Error\n\n" .. tostring(err))
          res.chunks = require("lumo.collection.array").new()
          res.upgrade = nil
        end
        return
      end
    end
  end
  notFound(res)
end

-- `options` as http.server's (time allowed for a request, connections at once, further hosts and origins).
function I:listen(port, cert, key, address, options)
  return http.server(port or App.defaultPort, function(req, res) self:handle(req, res) end, cert, key, address,
    options)
end

return App
