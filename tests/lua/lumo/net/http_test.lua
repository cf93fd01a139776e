-- The HTTP client against a small python3 server on 127.0.0.1 (every wait bounded, the server by `timeout`).
local t = require("testing")
local fx = require("netfixtures")
local http = require("lumo.net.http")
local loop = require("lumo.loop")

-- Answers by request path; each connection in its own thread; ends itself 30 seconds after it started listening.
local SERVER = [[
import socket, sys, threading, time
def body(conn, path):
    if path == "/split":
        data = b"0123456789" * 50
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(data))
        for i in range(0, len(data), 7):
            conn.sendall(data[i:i + 7]); time.sleep(0.002)
    elif path == "/chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for piece in (b"hello ", b"chunked ", b"world"):
            conn.sendall(b"%x\r\n%s\r\n" % (len(piece), piece)); time.sleep(0.01)
        conn.sendall(b"0\r\n\r\n")
    elif path == "/repeat":
        conn.sendall(b"HTTP/1.1 201 Made\r\nX-Twice: first\r\nX-Twice: second\r\nContent-Length: 2\r\n\r\nok")
    elif path == "/silent":
        time.sleep(4)
    elif path == "/garbled":
        conn.sendall(b"HTTP/1.1 2x0 Nonsense\r\n\r\n")
    elif path == "/hangup":
        pass
    elif path == "/partial":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this")
    elif path == "/echo":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + request[0])
def serve(conn):
    data = b""
    conn.settimeout(5)
    try:
        while b"\r\n\r\n" not in data:
            more = conn.recv(4096)
            if not more: break
            data += more
        request[0] = data
        path = data.split(b" ")[1].decode().split("?")[0] if b" " in data else "/"
        body(conn, path)
    except Exception:
        pass
    conn.close()
request = [b""]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(16)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1])); __import__("os").rename(sys.argv[1] + ".tmp", sys.argv[1])
s.settimeout(30)
end = time.time() + 30
while time.time() < end:
    try:
        c, _ = s.accept()
    except Exception:
        break
    threading.Thread(target=serve, args=(c,), daemon=True).start()
]]

local function withServer(body)
  if not fx.have("python3") then t.skip("python3 is not installed") end
  local dir = t.tmpdir()
  fx.write(dir .. "/server.py", SERVER)
  local pid = fx.spawn("python3 " .. dir .. "/server.py " .. dir .. "/port", 70)
  -- A loaded machine may take long to start the server: the wait for it may take all of the test's time.
  local ok, err = pcall(fx.run, function()
    local port = fx.waitFor(dir .. "/port", "^(%d+)$")
    t.ok(port, "the server started")
    body("http://127.0.0.1:" .. port)
  end, 60)
  fx.kill(pid)
  t.removeTree(dir)
  if not ok then error(err, 0) end
end

t.case("responses: split bodies, chunked bodies, repeated headers, the request text", function()
  withServer(function(base)
    local res = assert(http.request(base .. "/split"))
    t.eq({ res.code, res.msg, res.major, res.minor }, { 200, "OK", 1, 1 })
    t.eq(res:body(), string.rep("0123456789", 50))
    res = assert(http.request(base .. "/chunked"))
    t.eq(res:body(), "hello chunked world")
    res = assert(http.request(base .. "/repeat"))
    t.eq({ res.code, res.msg, res.headers["X-Twice"], res:body() }, { 201, "Made", "second", "ok" })
    res = assert(http.request(base .. "/echo?q=1", { ["X-Test"] = "yes" }))
    local text = res:body()
    t.ok(text:find("^GET /echo%?q=1 HTTP/1%.1\r\n"), text)
    t.ok(text:find("\r\nHost: 127%.0%.0%.1\r\n") and text:find("\r\nConnection: close\r\n")
      and text:find("\r\nX%-Test: yes\r\n"), text)
  end)
end)

t.case("no answer is never a response; a partial one is returned as far as it came", function()
  withServer(function(base)
    local t0 = loop.time()
    local res, err = http.request(base .. "/silent")
    t.eq(res, nil)
    t.eq(err, "no response from the server")
    t.ok(loop.time() - t0 >= 1.9, "waited for the time-out")
    t.eq({ http.request(base .. "/hangup") }, { nil, "no response from the server" })
    res, err = http.request(base .. "/garbled")
    t.eq(res, nil)
    t.ok(err:find("^invalid response: "), err)
    res = assert(http.request(base .. "/partial"))
    t.eq({ res.code, res:body() }, { 200, "only this" })
  end)
end)

t.case("connection failures and bad arguments", function()
  fx.run(function()
    -- A port nobody listens on: take one from a listener and close it.
    local l = http.server(0, function() end)
    local port = l.port
    l:close()
    loop.sleep(0.05)
    t.eq(http.request("http://127.0.0.1:" .. port .. "/"), nil)
    t.eq(select(2, http.request("http://127.0.0.1:" .. port .. "/")), "ERROR CONNECTING")
    t.eq(select(2, http.request("http://no-such-host.invalid/")), "ERROR CONNECTING")
    t.raises(function() http.request("http://127.0.0.1/", "x") end, "Invalid headers")
    t.eq(select(3, http.request("://x")), "invalid address")
    local got
    http.requestAsync("http://127.0.0.1:" .. port .. "/", nil, function(res, err) got = { res, err } end)
    local deadline = loop.time() + 5
    while not got and loop.time() < deadline do loop.sleep(0.01) end
    t.eq(got, { nil, "ERROR CONNECTING" })
  end)
end)
