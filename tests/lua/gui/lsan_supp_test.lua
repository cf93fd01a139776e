-- The LeakSanitizer suppressions of the GTK tests (tests/gui/lsan-gtk.supp): every library GTK links against is
-- named there, except the C runtime and the libraries the project calls itself (a leak through those must fail).
local t = require("testing")

-- Libraries never suppressed: the C runtime, and the X11, zlib and SHA-1 libraries the project uses directly.
local OURS = { "^linux%-vdso", "^ld%-linux", "^libc$", "^libm$", "^libdl$", "^libpthread$", "^librt$", "^libX",
  "^libxcb", "^libz$", "^libmd$", "^libGL", "^libstdc%+%+", "^libgcc_s" }

local function supp()
  local f = assert(io.open(t.root .. "/tests/gui/lsan-gtk.supp"))
  local named, lines = {}, {}
  for line in f:lines() do
    local lib = line:match("^leak:(%S+)$")
    if lib then named[lib] = true; lines[#lines + 1] = lib end
  end
  f:close()
  return named, lines
end

local function ours(base)
  for _, p in ipairs(OURS) do
    if base:match(p) then return true end
  end
  return false
end

t.case("lsan-gtk.supp names GTK's stack and nothing of the project's", function()
  local named, lines = supp()
  for _, lib in ipairs(lines) do
    local base = lib:match("^(.-)%.so") or lib
    t.ok(not ours(base), lib .. " is called by the project itself")
    t.ok(not lib:lower():find("kvo") and not lib:lower():find("lumo") and not lib:lower():find("brx"),
      lib .. " is the project's")
  end
  local p = io.popen("ldd $( (ldconfig -p 2>/dev/null || /sbin/ldconfig -p) | awk '/libgtk-3.so.0 /{print $NF; exit}') 2>/dev/null")
  local out = p:read("*a")
  p:close()
  if not out:find("=>") then t.skip("libgtk-3.so.0 is not installed") end
  local missing = {}
  for line in out:gmatch("[^\n]+") do
    -- "libgio-2.0.so.0 => /lib/.../libgio-2.0.so.0 (0x...)": the library's own name, without its version
    local base = line:match("^%s*([^%s/]+)%.so")
    if base and not ours(base) and not named[base .. ".so"] then missing[#missing + 1] = base .. ".so" end
  end
  t.eq(missing, {}, "libraries of GTK's stack not named")
  for _, lib in ipairs({ "libgtk-3.so", "libgio-2.0.so", "libglib-2.0.so", "libgobject-2.0.so", "libfontconfig.so" }) do
    t.ok(named[lib], lib)
  end
end)
