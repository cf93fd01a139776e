-- TLS clients against openssl s_server on 127.0.0.1, with a test CA trusted through SSL_CERT_FILE.
local t = require("testing")
local fx = require("netfixtures")
local http = require("lumo.net.http")
local tls = require("lumo.net.tls")
local loop = require("lumo.loop")
local App = require("lumo.app")

-- Starts `openssl s_server` with a certificate and key of `dir`; returns its port, process id and log file.
local function sServer(dir, name, extra)
  local log = dir .. "/" .. name .. ".log"
  local pid = fx.spawn(string.format("openssl s_server -accept 127.0.0.1:0 -cert %s/%s.pem -key %s/%s.key -www %s > %s 2>&1",
    dir, name, dir, name, extra or "", log), 30)
  local port = fx.waitFor(log, "ACCEPT 127%.0%.0%.1:(%d+)")
  t.ok(port, "s_server started")
  return port, pid, log
end

local dir
local function failure(res, err) return { res, err } end

local function certificates()
  if not dir then
    dir = t.tmpdir()
    fx.certificates(dir)
  end
  return dir
end

t.case("a request to https://localhost verifies the server and sends its name", function()
  local d = certificates()
  local pids = {}
  local ok, err = pcall(fx.run, function()
    local port, pid, log = sServer(d, "host", "-tlsextdebug")
    pids[#pids + 1] = pid
    local res, e = http.request("https://localhost:" .. port .. "/")
    t.ok(res, e)
    t.eq(res.code, 200)
    t.ok(res:body():find("s_server"), "the server's status page")
    local text = t.readFile(log)
    t.ok(text:find('TLS client extension "server name"', 1, true) and text:find("localhost", 1, true),
      "the server saw the name")
    -- The same server under another name fails the name check.
    local s, why = tls.connect("127.0.0.1", port, "wrong.test")
    t.eq(s, nil)
    t.ok(why:find("hostname mismatch", 1, true), why)
  end)
  for _, pid in ipairs(pids) do fx.kill(pid) end
  if not ok then error(err, 0) end
end)

t.case("an untrusted server fails; an IP certificate verifies for 127.0.0.1 without a server name", function()
  local d = certificates()
  local pids = {}
  local ok, err = pcall(fx.run, function()
    local port, pid = sServer(d, "self")
    pids[#pids + 1] = pid
    t.eq(failure(http.request("https://localhost:" .. port .. "/")), { nil, "ERROR CONNECTING" })
    local s, why = tls.connect("127.0.0.1", port, "localhost")
    t.eq(s, nil)
    t.ok(why:find("certificate verify failed", 1, true), why)

    local ipPort, ipPid, log = sServer(d, "ip", "-tlsextdebug")
    pids[#pids + 1] = ipPid
    local res, e = http.request("https://127.0.0.1:" .. ipPort .. "/")
    t.ok(res, e)
    t.eq(res.code, 200)
    t.ok(not t.readFile(log):find('"server name"', 1, true), "no server name for an address")
    -- A host-name certificate does not cover the address.
    local hostPort, hostPid = sServer(d, "host")
    pids[#pids + 1] = hostPid
    t.eq(failure(http.request("https://127.0.0.1:" .. hostPort .. "/")), { nil, "ERROR CONNECTING" })
  end)
  for _, pid in ipairs(pids) do fx.kill(pid) end
  if not ok then error(err, 0) end
end)

t.case("coroutines sending on one TLS connection at once: every message arrives once and intact", function()
  local d = certificates()
  fx.run(function()
    local app = App.new()
    local serverGot = {}
    app:websocket("/echo", function(ws, message)
      if message then
        serverGot[#serverGot + 1] = message
        ws:send(message)
      end
    end)
    local l = assert(app:listen(0, t.readFile(d .. "/host.pem"), t.readFile(d .. "/host.key")))
    local echoed, pongs = {}, 0
    local ws = assert(http.websocket("wss://localhost:" .. l.port .. "/echo", function(_, message)
      if message then echoed[#echoed + 1] = message end
    end))
    ws.onPong = function() pongs = pongs + 1 end
    -- Two writers and a pinger, each yielding inside every write while the others write.
    local expected, finished = {}, 0
    for w, sizes in ipairs({ { 10, 70000, 300, 1 }, { 20000, 5, 125, 65536 } }) do
      for i, n in ipairs(sizes) do expected[#expected + 1] = w .. ":" .. i .. ":" .. string.rep("x", n) end
      loop.current():add(function()
        for i, n in ipairs(sizes) do t.ok(ws:send(w .. ":" .. i .. ":" .. string.rep("x", n))) end
        finished = finished + 1
      end)
    end
    loop.current():add(function()
      for _ = 1, 4 do ws:ping("p") end
      finished = finished + 1
    end)
    local deadline = loop.time() + 10
    while (finished < 3 or #echoed < #expected or pongs < 4) and loop.time() < deadline do loop.sleep(0.01) end
    t.eq(ws.failure, nil)
    table.sort(expected)
    for _, list in ipairs({ serverGot, echoed }) do
      table.sort(list)
      t.eq(#list, #expected)
      for i = 1, #expected do t.ok(list[i] == expected[i], "message " .. i .. " intact") end
    end
    t.eq(pongs, 4)
    ws:close()
    l:close()
  end)
end)

t.cleanup(function()
  if dir then t.removeTree(dir) end
end)
