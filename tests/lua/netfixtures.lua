-- Fixtures of the network tests: loops bounded in time, child processes (servers and clients on 127.0.0.1)
-- bounded by `timeout`, and a test CA with its certificates made by openssl.
local ffi = require("ffi")
local t = require("testing")
local loop = require("lumo.loop")

pcall(ffi.cdef, "int setenv(const char *name, const char *value, int overwrite);")

local fx = {}

function fx.have(program) return t.sh("command -v " .. program) ~= "" end

-- Runs body() as the main coroutine of a loop; fails when it has not finished after `seconds`.
function fx.run(body, seconds)
  local failure, done = nil, false
  local l = loop.new(function()
    local ok, err = xpcall(body, debug.traceback)
    if not ok then failure = err end
    done = true
  end)
  local deadline = l:time() + (seconds or 20)
  local outer = fx.deadline
  fx.deadline = deadline
  while not done and l:time() < deadline do
    local _, resumed = l:step()
    if resumed == 0 then ffi.C.lumoUvSleep(1) end
  end
  -- Let libuv finish closing what was closed.
  for _ = 1, 20 do ffi.C.lumoUvLoopStep(l.handle) end
  fx.deadline = outer
  if failure then error(failure, 0) end
  if not done then error("the test did not finish in " .. (seconds or 20) .. " seconds", 0) end
end

-- Starts a shell command in the background, limited to `seconds`; returns its process id.
function fx.spawn(cmd, seconds)
  local p = io.popen(string.format("(timeout %d %s) </dev/null >/dev/null 2>&1 & echo $!", seconds or 30, cmd))
  local pid = tonumber(p:read("*a"))
  p:close()
  return pid
end

function fx.kill(pid)
  if pid then os.execute("kill " .. pid .. " 2>/dev/null") end
end

-- Waits (yielding, at most `seconds`; without them as long as the running fx.run allows) until the file holds
-- text matching `pattern`; returns the capture.
function fx.waitFor(path, pattern, seconds)
  local deadline = seconds and loop.time() + seconds or fx.deadline or loop.time() + 5
  while loop.time() < deadline do
    local s = t.readFile(path)
    local m = s and s:match(pattern)
    if m then return m end
    loop.sleep(0.05)
  end
  return nil
end

fx.write = require("iofixtures").write

-- A test CA and certificates in `dir`: ca.pem (trusted through SSL_CERT_FILE), host.pem/host.key for
-- "localhost", ip.pem/ip.key for 127.0.0.1, self.pem/self.key self-signed for "localhost" (trusted by nobody).
function fx.certificates(dir)
  if not fx.have("openssl") then t.skip("openssl is not installed") end
  local function sh(cmd)
    local ok = os.execute("cd '" .. dir .. "' && " .. cmd .. " >/dev/null 2>&1")
    assert(ok == 0 or ok == true, "failed: " .. cmd)
  end
  sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kestova Test CA'"
    .. " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign")
  for _, c in ipairs({ { "host", "DNS:localhost" }, { "ip", "IP:127.0.0.1" } }) do
    sh(string.format("openssl req -newkey rsa:2048 -nodes -keyout %s.key -out %s.csr -subj /CN=%s", c[1], c[1], c[1]))
    fx.write(dir .. "/" .. c[1] .. ".ext", "subjectAltName=" .. c[2] .. "\n")
    sh(string.format("openssl x509 -req -in %s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out %s.pem -days 2"
      .. " -extfile %s.ext", c[1], c[1], c[1]))
  end
  sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
    .. " -addext subjectAltName=DNS:localhost")
  ffi.C.setenv("SSL_CERT_FILE", dir .. "/ca.pem", 1)
  ffi.C.setenv("SSL_CERT_DIR", dir .. "/no-such-folder", 1)
end

return fx
