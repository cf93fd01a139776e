-- The application server: routes, static files, errors and a TLS listener, over 127.0.0.1.
local t = require("testing")
local fx = require("netfixtures")
local ffi = require("ffi")
local http = require("lumo.net.http")
local tcp = require("lumo.net.tcp")
local loop = require("lumo.loop")
local App = require("lumo.app")

t.case("glob patterns", function()
  local cases = {
    { "/hello/*", "/hello/world", { "world" } },
    { "/a/*/b/*", "/a/x/b/y/z", { "x", "y/z" } },
    { "/file.?s", "/file.js", { "j" } },
    { "/v[12]/*", "/v2/list", { "2", "list" } },
    { "/v[!12]", "/v3", { "3" } },
    { "/exact", "/exact", {} },
    { "/hello/*", "/hello", nil },
    { "/v[12]", "/v3", nil },
    { "/a.b", "/axb", nil },
  }
  for _, c in ipairs(cases) do
    local caps = { c[2]:match(App.compile(c[1])) }
    if c[3] == nil then
      t.eq(caps[1], nil, c[1] .. " must not match " .. c[2])
    elseif #c[3] > 0 then
      t.eq(caps, c[3], c[1])
    else
      t.eq(caps, { c[2] }, c[1])
    end
  end
  t.eq(App.contentType("x/page.HTML"), "text/html")
  t.eq(App.contentType("a.png"), "image/png")
  t.eq(App.contentType("noext"), "application/octet-stream")
end)

t.case("routes, static files with ETag and 304, refused paths, 404 and 500", function()
  local dir = t.tmpdir()
  os.execute("mkdir -p '" .. dir .. "/www/sub'")
  fx.write(dir .. "/www/sub/page.html", "<p>hi</p>")
  fx.write(dir .. "/secret.txt", "secret")
  local ok, err = pcall(fx.run, function()
    local app = App.new()
    app:get("/hello/*/*", function(req, res) res:write(req.params[1] .. "+" .. req.params[2]) end)
    app:post("/echo", function(req, res) res:write(req.method .. ":" .. req:body()) end)
    app:get("/boom", function() error("handler exploded") end)
    app:static("/files", dir .. "/www")
    app:file("/", dir .. "/www/sub/page.html")
    local l = assert(app:listen(0))
    local base = "http://127.0.0.1:" .. l.port

    local res = assert(http.request(base .. "/hello/big/world?x=1"))
    t.eq({ res.code, res:body() }, { 200, "big+world" })
    res = assert(http.request(base .. "/echo", nil, "POST", "payload"))
    t.eq(res:body(), "POST:payload")
    res = assert(http.request(base .. "/"))
    t.eq(res:body(), "<p>hi</p>")

    res = assert(http.request(base .. "/files/sub/page.html"))
    t.eq({ res.code, res:body(), res.headers["Content-Type"] }, { 200, "<p>hi</p>", "text/html" })
    local etag = res.headers.ETag
    t.eq(etag, '"' .. require("lumo.data").sha1str("<p>hi</p>") .. '"')
    res = assert(http.request(base .. "/files/sub/page.html", { ["If-None-Match"] = etag }))
    t.eq({ res.code, res.msg, res:body() }, { 304, "Not Modified", "" })
    res = assert(http.request(base .. "/files/sub/page.html", { ["If-None-Match"] = '"other"' }))
    t.eq(res.code, 200)

    for _, p in ipairs({ "/files/../secret.txt", "/files/sub/../../secret.txt", "/files/%2e%2e/secret.txt",
      "/files//etc/passwd", "/files/sub%00.html", "/files/missing.html", "/files/sub", "/nowhere" }) do
      res = assert(http.request(base .. p))
      t.eq({ res.code, res:body() }, { 404, "NOT FOUND" }, p)
    end

    res = assert(http.request(base .. "/boom"))
    t.eq({ res.code, res.msg }, { 500, "Internal Error" })
    t.ok(res:body():find("handler exploded", 1, true), "the traceback is shown")
    l:close()
  end)
  t.removeTree(dir)
  if not ok then error(err, 0) end
end)

t.case("the TLS listener completes a handshake with openssl s_client", function()
  local dir = t.tmpdir()
  fx.certificates(dir)
  local pid
  local ok, err = pcall(fx.run, function()
    local app = App.new()
    app:get("/hello", function(req, res) res:write("secure hello") end)
    local l = assert(app:listen(0, t.readFile(dir .. "/host.pem"), t.readFile(dir .. "/host.key")))
    fx.write(dir .. "/request", "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n")
    pid = fx.spawn(string.format("sh -c \"openssl s_client -connect 127.0.0.1:%d -servername localhost -CAfile %s/ca.pem"
      .. " -verify_return_error -ign_eof < %s/request > %s/out 2>&1\"", l.port, dir, dir, dir), 20)
    t.ok(fx.waitFor(dir .. "/out", "(secure hello)"), t.readFile(dir .. "/out"))
    t.ok(t.readFile(dir .. "/out"):find("Verify return code: 0 (ok)", 1, true))
    -- And the program's own client.
    local res = assert(http.request("https://localhost:" .. l.port .. "/hello"))
    t.eq(res:body(), "secure hello")
    l:close()
  end)
  fx.kill(pid)
  t.removeTree(dir)
  if not ok then error(err, 0) end
end)

t.case("a request naming another host or sent from another site's page is refused", function()
  fx.run(function()
    local app = App.new()
    app:get("/", function(req, res) res:write("home") end)
    app:websocket("/ws", function() end)
    local l = assert(app:listen(0, nil, nil, nil, { hosts = { "box.test" }, origins = { "http://tool.test:3000" } }))
    local p = l.port
    local cases = {
      { { Host = "127.0.0.1" }, 200 },
      { { Host = "127.0.0.1:" .. p }, 200 },
      { { Host = "LocalHost:" .. p }, 200 },
      { { Host = "localhost." }, 200 },
      { { Host = "box.test:" .. p }, 200 },
      { { Host = "attacker.example:" .. p }, 403 },
      { { Host = "127.0.0.1.attacker.example" }, 403 },
      { { Host = "10.0.0.1" }, 403 },
      { { Host = "" }, 403 },
      { { Origin = "http://127.0.0.1:" .. p }, 200 },
      { { Origin = "http://localhost:" .. p }, 200 },
      { { Origin = "http://box.test:" .. p }, 200 },
      { { Origin = "http://tool.test:3000" }, 200 },
      { { Origin = "http://attacker.example" }, 403 },
      { { Origin = "http://attacker.example:" .. p }, 403 },
      { { Origin = "null" }, 403 },
      { { Origin = "https://127.0.0.1:" .. p }, 403 },
      { { Origin = "http://127.0.0.1:" .. (p + 1) }, 403 },
      { { Origin = "http://127.0.0.1" }, 403 },
      { { Origin = "http://tool.test:3001" }, 403 },
    }
    for _, c in ipairs(cases) do
      local res = assert(http.request("http://127.0.0.1:" .. p .. "/", c[1]))
      local what = next(c[1]) .. ": " .. select(2, next(c[1]))
      t.eq(res.code, c[2], what)
      t.eq(res:body():match("^[^:]*"), c[2] == 200 and "home" or "Forbidden", what)
    end
    -- Two "Host" headers (in any letter case, the served one first or last) are refused: neither is chosen.
    for _, hosts in ipairs({ { "evil.example", "127.0.0.1" }, { "127.0.0.1", "evil.example" }, { "127.0.0.1", "127.0.0.1" } }) do
      local s = assert(tcp.connect("127.0.0.1", p, nil, 10))
      s:write(("GET / HTTP/1.1\r\nHost: %s\r\nhost: %s\r\n\r\n"):format(hosts[1], hosts[2]))
      local got = ""
      while true do
        local d = s:read()
        if not d then break end
        got = got .. tostring(d)
      end
      s:close()
      t.eq({ got:match("^HTTP/1%.1 (%d+)"), got:match("\r\n\r\n(.*)$") },
        { "400", "Bad Request: more than one Host header\n" }, table.concat(hosts, ", "))
    end
    -- A websocket opened by another site's page gets no connection; the server's own page gets one.
    local base = "ws://127.0.0.1:" .. p .. "/ws"
    t.eq(http.websocket(base, function() end, { Origin = "http://attacker.example" }), nil)
    local ws = http.websocket(base, function() end, { Origin = "http://127.0.0.1:" .. p })
    t.ok(ws, "the own origin connects")
    ws:close()
    l:close()
    -- By default only the bound address and localhost are served.
    l = assert(app:listen(0))
    t.eq(assert(http.request("http://127.0.0.1:" .. l.port .. "/", { Host = "box.test" })).code, 403)
    l:close()
  end)
end)

t.case("a request has a deadline, connections at once are capped, and accepted ones are not kept", function()
  fx.run(function()
    local app = App.new()
    app:get("/", function(req, res) res:write("home") end)
    local l = assert(app:listen(0, nil, nil, nil, { requestTimeout = 1, maxConnections = 3 }))
    -- Connections that send nothing; each records when the server ends it.
    local ended = {}
    local function open(name)
      local s = assert(tcp.connect("127.0.0.1", l.port, nil, 10))
      loop.current():add(function()
        if not s:read() then ended[#ended + 1] = name end
      end)
      return s
    end
    local function waitFor(n)
      local deadline = loop.time() + 8
      while #ended < n and loop.time() < deadline do loop.sleep(0.02) end
    end
    for i = 1, 3 do open("idle" .. i) end
    loop.sleep(0.2)
    t.eq(l.connections, 3)
    open("fourth")
    waitFor(1)
    t.eq(ended, { "fourth" }, "one over the cap is closed at once")
    waitFor(4)
    t.eq(#ended, 4, "the idle ones end at the request deadline")

    -- A request trickling in (one byte each 0.1 s, each read well within its own time-out) is cut off.
    local s = assert(tcp.connect("127.0.0.1", l.port, nil, 10))
    local cut = false
    loop.current():add(function() cut = s:read() == nil end)
    local text = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " .. string.rep("a", 60) .. "\r\n\r\n"
    local sent = 0
    while sent < #text and not cut do
      if not s:write(text:sub(sent + 1, sent + 1)) then break end
      sent = sent + 1
      loop.sleep(0.1)
    end
    local deadline = loop.time() + 3
    while not cut and loop.time() < deadline do loop.sleep(0.02) end
    t.ok(cut and sent < #text, "closed after " .. sent .. " of " .. #text .. " bytes")

    for _ = 1, 5 do t.eq(assert(http.request("http://127.0.0.1:" .. l.port .. "/")):body(), "home") end
    loop.sleep(0.1)
    t.eq({ l.connections, ffi.C.lumoArrayCount(l.accepted) }, { 0, 0 })
    t.ok(ffi.C.lumoArrayCapacity(l.accepted) <= 8, "the accepted list does not grow")
    l:close()
  end, 40)
end)
