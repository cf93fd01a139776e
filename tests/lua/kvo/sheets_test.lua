-- The sheets' behaviour without a display, with small stub owners: the selector's walk over a tree, the ZIP
-- picker over archives written by python3's zipfile, the firmware vault sheet over a vault of its own, and the
-- confirmation and gamepad sheets' wiring. (Their pictures are checked by the GUI test of the sheets.)
local t = require("testing")
local View = t.textViews()
local Layer = require("brx.view.layer")
local Selector = require("kvo.sheets.selector")
local ZipSelect = require("kvo.sheets.zipselect")
local Sure = require("kvo.sheets.sure")
local Gamepad = require("kvo.sheets.gamepad")
local RomVault = require("kvo.sheets.romvault")
local Vault = require("kvo.romvault")
local FileItem = require("kvo.view.list.fileitem")

-- A layer holding the sheet, stepped by hand: sheets slide in over a second.
local function host(sheet)
  local layer = Layer.new { w = 1000, h = 800 }
  layer:add(sheet)
  layer:layoutChildren(1000, 800)
  local h = { layer = layer }
  function h.step(dt)
    layer:update(dt or 2)
    layer:layoutChildren(1000, 800)
  end
  return h
end

-- Selector ------------------------------------------------------------------------------------------------

local PIC = "kvo_machines_zxspectrum48k"

local function tree()
  return {
    { name = "Plain", image = PIC },
    { name = "Family", image = PIC, childs = {
      { name = "Model A", image = PIC },
      { name = "Model B" },
    } },
  }
end

local function selectorRig(options)
  local owner = { chosen = {} }
  function owner:selector(leaf) self.chosen[#self.chosen + 1] = leaf end
  local o = { controller = owner, data = tree() }
  for k, v in pairs(options or {}) do o[k] = v end
  local s = Selector.new(o)
  local h = host(s)
  s:show()
  h.step()
  return s, owner, h
end

t.case("selector: a top-level leaf shows Create, which calls the owner once and hides the sheet", function()
  local s, owner, h = selectorRig()
  t.eq({ s.open, s.next.enabled, s.previous.enabled, s.next.title }, { true, false, false, "Next" })
  local plain = s.current[1]
  s.l1.list:select(plain)
  t.eq({ s.next.enabled, s.next.title, s.l1.picture.visible }, { true, "Create", true })
  t.eq(s.next.normalColor.b, require("lumo.color").new("#048").b)
  s.next:mouseDown(1, 1, 1, 0, 0, 1)
  h.step()
  t.eq(#owner.chosen, 1)
  t.eq(owner.chosen[1], plain)
  t.eq({ s.open, s.visible }, { false, false })
end)

t.case("selector: Next goes down, Previous returns to the top with Previous disabled", function()
  local s, owner, h = selectorRig()
  local family = s.current[2]
  s.l1.list:select(family)
  t.eq({ s.next.enabled, s.next.title }, { true, "Next" })
  s:goNext()
  t.eq(s.animating, "next")
  h.step(0.1)
  t.ok(s.l1.left < 0 and s.l2.left > 0, "sliding: " .. s.l1.left .. " " .. s.l2.left)
  h.step(0.5)
  t.eq({ s.animating, s.l1.data, s.next.enabled, s.previous.enabled, #s.dataStack }, { false, family.childs, false,
    true, 1 })
  t.eq(s.l1.left, 0)
  -- an entry without a picture hides the picture
  s.l1.list:select(family.childs[2])
  t.eq({ s.next.title, s.l1.picture.visible }, { "Create", false })
  s:goPrevious()
  h.step(0.5)
  t.eq({ s.l1.data, s.previous.enabled, s.next.enabled, #s.dataStack }, { s.data, false, false, 0 })
  t.eq(#owner.chosen, 0)
end)

t.case("selector: a failed check keeps Next disabled and shows its text, hidden when there is none", function()
  local s = selectorRig()
  local answers = { Plain = { false, "Firmware for device Plain not available" }, Family = { false } }
  s.onCheck = function(sheet, entry)
    t.eq(sheet, s)
    local a = answers[entry.name]
    return a[1], a[2]
  end
  s.l1.list:select(s.current[1])
  t.eq({ s.next.enabled, s.errorM.visible, s.errorM.text }, { false, true, answers.Plain[2] })
  s.l1.list:select(s.current[2])
  t.eq({ s.next.enabled, s.errorM.visible, s.l1.picture.visible }, { false, false, false })
  answers.Family = { true }
  s.l1.list:select(s.current[1])
  s.l1.list:select(s.current[2])
  t.eq({ s.next.enabled, s.errorM.visible }, { true, false })
end)

t.case("selector: a double click acts as Next, and is ignored while a forward slide runs", function()
  local s, owner, h = selectorRig()
  local family = s.current[2]
  s.l1.list:dblSelect(family)
  t.eq({ s.animating, #s.dataStack }, { "next", 1 })
  -- during the slide: a double click on the new page's leaf does nothing
  s.l2.list:dblSelect(family.childs[1])
  s.l1.list:dblSelect(family.childs[1])
  t.eq({ #owner.chosen, #s.dataStack }, { 0, 1 })
  h.step(0.5)
  s.l1.list:dblSelect(family.childs[1])
  t.eq(owner.chosen, { family.childs[1] })
end)

-- ZIP picker ----------------------------------------------------------------------------------------------

local dir = t.tmpdir()

-- Writes zip archives with python3: spec = {name = {members...}} where a member is {name, text} or {name,
-- archive = other spec name}; archives are written in the order given.
local function writeZips(list)
  local lines = { "import zipfile, io, sys", "d = sys.argv[1]", "z = {}" }
  for _, a in ipairs(list) do
    lines[#lines + 1] = string.format("b = io.BytesIO()\nf = zipfile.ZipFile(b, 'w')")
    for _, m in ipairs(a.members) do
      if m.archive then
        lines[#lines + 1] = string.format("f.writestr(%q, z[%q])", m[1], m.archive)
      elseif m.dir then
        lines[#lines + 1] = string.format("f.writestr(zipfile.ZipInfo(%q), b'')", m[1])
      else
        lines[#lines + 1] = string.format("f.writestr(%q, b'x' * %d)", m[1], m.size or 10)
      end
    end
    lines[#lines + 1] = string.format("f.close()\nz[%q] = b.getvalue()\nopen(d + '/' + %q, 'wb').write(z[%q])",
      a.name, a.name, a.name)
  end
  local script = dir .. "/make.py"
  local f = assert(io.open(script, "w"))
  f:write(table.concat(lines, "\n"), "\n")
  f:close()
  assert(os.execute("python3 '" .. script .. "' '" .. dir .. "'") == 0, "python3 could not write the archives")
end

local chain = {}
for i = 9, 0, -1 do
  chain[#chain + 1] = { name = "c" .. i .. ".zip",
    members = { i == 9 and { "deep.tap" } or { "c" .. (i + 1) .. ".zip", archive = "c" .. (i + 1) .. ".zip" } } }
end
local fixtures = {
  { name = "single.zip", members = { { "Game.TAP" }, { "readme.txt" } } },
  { name = "many.zip", members = { { "__MACOSX/" , dir = true }, { "__MACOSX/._jet.tap" }, { "games/", dir = true },
    { "games/Jet Set Willy.tap" }, { "games/Manic Miner.TZX" }, { "games/willy back.tap" }, { "disks/Elite.dsk" },
    { "notes.txt" }, { "Willy Jet.tzx" } } },
  { name = "inner.zip", members = { { "a.tap" }, { "b.tap" } } },
  { name = "outer.zip", members = { { "x.tap" }, { "inner.zip", archive = "inner.zip" } } },
  { name = "none.zip", members = { { "readme.txt" }, { "sub/", dir = true } } },
}
for _, c in ipairs(chain) do fixtures[#fixtures + 1] = c end
writeZips(fixtures)

local function zipRig()
  local owner = { locks = {}, loaded = {} }
  function owner:commandLock(on) self.locks[#self.locks + 1] = on end
  owner.machine = { loadMedia = function(_, path, options) owner.loaded[#owner.loaded + 1] = { path, options } end }
  local z = ZipSelect.new { controller = owner }
  local h = host(z)
  return z, owner, h
end

local function names(z)
  local out = {}
  for i, row in ipairs(z.data) do out[i] = row.member end
  return out
end

local function locked(owner) return owner.locks[#owner.locks] == true end

-- The program's loader (which limits the nesting of archives) is the global `load` the picker reads members with.
local function withLoader(f)
  local saved = load
  load = require("kvo.startup").load
  local ok, err = pcall(f)
  load = saved
  if not ok then error(err, 0) end
end

local FILTER = { "tap", "tzx", "dsk" }

t.case("zip picker: a single accepted member loads at once, read-only, without the picker", function()
  local z, owner = zipRig()
  z:openZip(dir .. "/single.zip", FILTER, { unit = 1 })
  t.eq(#owner.loaded, 1)
  t.eq(owner.loaded[1][1], dir .. "/single.zip@:zip:@Game.TAP")
  t.eq({ owner.loaded[1][2].ro, owner.loaded[1][2].unit }, { true, 1 })
  t.eq({ z.open, z.visible, locked(owner), z.lastfile }, { false, false, false, "Game.TAP" })
end)

t.case("zip picker: a search of many words and wildcards filters and marks its pieces", function()
  local z, _, h = zipRig()
  z:openZip(dir .. "/many.zip", FILTER, {})
  h.step()
  -- seventeen stars and sixteen other elements: one capture each
  z.search:setText("j e t s e t w i l l y ? t a p")
  z.search:onTextChanged(z.search.text)
  t.eq(names(z), { "games/Jet Set Willy.tap" })
  local lit = {}
  for _, p in ipairs(ZipSelect.pieces(z.data[1])) do if not p.w then lit[#lit + 1] = p.t end end
  t.eq(table.concat(lit), "JetSetWillytap")
end)

t.case("zip picker: members, search words in order and in any case, the extension drop-down, the status", function()
  local z, owner, h = zipRig()
  z:openZip(dir .. "/many.zip", FILTER, {})
  h.step()
  t.eq(names(z), { "Willy Jet.tzx", "disks/Elite.dsk", "games/Jet Set Willy.tap", "games/Manic Miner.TZX",
    "games/willy back.tap" })
  t.eq({ z.open, locked(owner), z.filter }, { true, true, { "tap", "tzx", "dsk", "zip" } })
  local function line() return z.line1.text end
  t.eq(line(), "many.zip 5 files")
  z.search:setText("jet WILLY")
  z.search:onTextChanged(z.search.text)
  t.eq(names(z), { "games/Jet Set Willy.tap" })
  t.eq(line(), "many.zip 1/5 files")
  t.eq(z.list.selectedData[1], z.data[1], "typing selects the first match")
  -- the matched pieces of the row: literal pieces are the search's letters
  local lit = {}
  for _, p in ipairs(ZipSelect.pieces(z.data[1])) do if not p.w then lit[#lit + 1] = p.t end end
  t.eq(table.concat(lit), "JetWilly")
  z.search:setText("willy")
  z.search:onTextChanged(z.search.text)
  t.eq(#z.data, 3)
  z.ext:selectName("*.tap", true)
  t.eq(names(z), { "games/Jet Set Willy.tap", "games/willy back.tap" })
  t.eq(line(), "many.zip 2/5 files")
  z.ext:selectName("All", true)
  z:toggleFold()
  t.eq({ z.data[1].name, z.data[2].name, z.data[2].member }, { "Willy Jet.tzx", "Jet Set Willy.tap",
    "games/Jet Set Willy.tap" })
  z.search:setText("games")
  z.search:onTextChanged(z.search.text)
  t.eq(#z.data, 0, "folded names hold no folder")
  t.eq(z.ext.data[1].name, "All")
  t.eq(#z.ext.data, 5)
end)

t.case("zip picker: choosing loads the member and closes; reopening selects it again; Escape closes", function()
  local z, owner, h = zipRig()
  local path = dir .. "/many.zip"
  z:openZip(path, FILTER, { a = 1 })
  h.step()
  z:choose(z.data[3])
  h.step()
  t.eq(owner.loaded[1][1], path .. "@:zip:@games/Jet Set Willy.tap")
  t.eq({ z.open, locked(owner), z.lastfile }, { false, false, "games/Jet Set Willy.tap" })
  z:openZip(path, FILTER, { b = 2 })
  h.step()
  t.eq({ z.open, locked(owner), z.options.b, z.options.a, z.options.ro }, { true, true, 2, nil, true })
  t.eq(z.list.selectedData[1].member, "games/Jet Set Willy.tap")
  -- Return in the search box goes to the list: the selected member is chosen
  z.search:keyDown({ keyName = "Return", flags = 0 })
  h.step()
  t.eq({ #owner.loaded, z.open }, { 2, false })
  z:openZip(path, FILTER, {})
  h.step()
  t.eq(z.open, true)
  z.search:keyDown({ keyName = "Down", flags = 0 })
  t.eq(z.list.selectedData[1].member, "games/Manic Miner.TZX")
  z.search:keyDown({ keyName = "Escape", flags = 0 })
  h.step()
  t.eq({ z.open, locked(owner), #owner.loaded }, { false, false, 2 })
  -- reopened while it slides out: shown again, and locked
  z:openZip(path, FILTER, {})
  h.step()
  z:close()
  h.step(0.2)
  z:openZip(path, FILTER, {})
  h.step()
  t.eq({ z.open, z.visible, locked(owner) }, { true, true, true })
end)

t.case("zip picker: nested archives open from memory; a chain past the nesting limit shows nothing", function()
  withLoader(function()
    local z, owner, h = zipRig()
    z:openZip(dir .. "/outer.zip", FILTER, {})
    h.step()
    t.eq(names(z), { "inner.zip", "x.tap" })
    z:choose(z.data[1])
    h.step()
    t.eq({ z.path, names(z), z.zipfile, z.open }, { dir .. "/outer.zip@:zip:@inner.zip", { "a.tap", "b.tap" },
      "inner.zip", true })
    z:choose(z.data[2])
    t.eq(owner.loaded[1][1], dir .. "/outer.zip@:zip:@inner.zip@:zip:@b.tap")
    t.eq(locked(owner), false)
    -- ten single-member archives, each inside the next
    z, owner = zipRig()
    z:openZip(dir .. "/c0.zip", FILTER, {})
    t.eq({ #owner.loaded, z.open, locked(owner) }, { 0, false, false })
    -- an archive that cannot be opened, and one with nothing to load
    z:openZip(dir .. "/missing.zip", FILTER, {})
    t.eq({ #owner.loaded, z.open, z.file ~= dir .. "/missing.zip" }, { 0, false, true })
    z:openZip(dir .. "/none.zip", FILTER, {})
    t.eq({ #owner.loaded, z.open, locked(owner) }, { 0, false, false })
  end)
end)

t.case("zip picker rows: icons by extension, match pieces in amber", function()
  local cases = { { "tap", "cassette" }, { "CDT", "cassette" }, { "cas", "cassette" }, { "trd", "floppy" },
    { "dsk", "floppy" }, { "sg", "chip" }, { "cpr", "chip" }, { "txt", "file-outline" }, { "", "file-outline" } }
  for _, c in ipairs(cases) do t.eq(FileItem.iconFor(c[1]), c[2], c[1]) end
  local row = FileItem.new { data = { name = "Jet.tap", ext = "tap", pieces = require("kvo.wildcard").new("*jet*"):match("Jet.tap") }, index = 1 }
  local runs = row.label.run.textc
  t.eq({ runs[1][1], runs[2][1], runs[3][1] }, { "", "Jet", ".tap" })
  t.eq({ runs[2][2].r, runs[2][2].g, runs[3][2].r }, { 1, 0.8, 0xaa / 255 })
  t.eq(row.h, 25)
end)

-- Firmware vault sheet ------------------------------------------------------------------------------------

local CAT = {
  { category = "Cat A", name = "needed", file = "needed.rom", size = 16, required = true,
    sha1 = require("lumo.data").new(string.rep("N", 16)):sha1str() },
  { category = "Cat A", name = "extra", file = "extra.rom", size = 16, required = false,
    sha1 = require("lumo.data").new(string.rep("E", 16)):sha1str() },
  { category = "Cat B", name = "other", file = "other.rom", size = 32, required = true,
    sha1 = require("lumo.data").new(string.rep("O", 32)):sha1str() },
  { category = "Cat B", name = "nodigest", title = "No Digest ROM", file = "nodigest.rom", size = 32, required = true },
}

local function termText(term)
  local lines = {}
  for i, l in ipairs(term.data) do
    local parts = {}
    for _, r in ipairs(l.runs) do parts[#parts + 1] = r[2] end
    lines[i] = table.concat(parts)
  end
  return table.concat(lines, "\n")
end

t.case("firmware vault sheet: the list, drops imported with the result line, Clear only on YES", function()
  local folder = t.tmpdir()
  local vault = Vault.new(CAT, folder)
  local sure = Sure.new()
  local owner = { sure = sure }
  local v = RomVault.new { controller = owner, vault = vault }
  local h = host(v)
  h.layer:add(sure)
  v:show()
  h.step()
  local text = termText(v.terminal)
  t.ok(text:find(" Cat A (0 of 2 filled):\n   needed\n    sha1: " .. CAT[1].sha1 .. "\n", 1, true), text)
  t.ok(text:find(" size: 16 status: MISSING REQUIRED\n", 1, true), text)
  t.ok(text:find(" size: 16 status: MISSING OPTIONAL\n", 1, true), text)
  t.ok(text:find("   No Digest ROM\n    sha1: not published\n    size: 32 status: MISSING REQUIRED\n", 1, true), text)
  local f = assert(io.open(folder .. "/drop.rom", "wb"))
  f:write(string.rep("N", 16))
  f:close()
  v:dropFiles({ folder .. "/drop.rom", folder .. "/nothing" })
  t.eq(v.result.text, "Checked: 2 files, added: 1 roms")
  text = termText(v.terminal)
  t.ok(text:find(" Cat A (1 of 2 filled):\n", 1, true) and text:find("status: VERIFIED\n", 1, true), text)
  v:dropFiles({ folder .. "/drop.rom" })
  t.eq(v.result.text, "Checked: 1 files, added: 0 roms")
  -- Clear asks first; NO keeps the vault, YES clears it
  v:askClear()
  h.step()
  t.eq(sure.open, true)
  sure.no:mouseDown(1, 1, 1, 0, 0, 1)
  h.step()
  t.eq({ sure.open, vault:get("needed") ~= nil }, { false, true })
  v:askClear()
  h.step()
  sure.yes:mouseDown(1, 1, 1, 0, 0, 1)
  h.step()
  t.eq({ sure.open, vault:get("needed") }, { false, nil })
  t.ok(not termText(v.terminal):find("VERIFIED", 1, true), "the list is redrawn")
  v.ok:mouseDown(1, 1, 1, 0, 0, 1)
  h.step()
  t.eq(v.open, false)
  t.removeTree(folder)
end)

t.case("firmware vault sheet: an entry chosen and a file chosen; a wrong size or digest is refused by name", function()
  local folder = t.tmpdir()
  local vault = Vault.new(CAT, folder)
  local v = RomVault.new { vault = vault }
  local h = host(v)
  local answers = {}
  local win = { openPanel = function(_, _, cb) cb(table.remove(answers, 1)) end, pushDropTarget = function() end,
    popDropTarget = function() end }
  v.getWindow = function() return win end
  v:show()
  h.step()
  local names = {}
  for i, e in ipairs(v.entries.data) do names[i] = e.name end
  t.eq(names, { "needed (16 bytes)", "extra (16 bytes)", "other (32 bytes)", "No Digest ROM (32 bytes)" })
  local function file(name, text)
    local f = assert(io.open(folder .. "/" .. name, "wb"))
    f:write(text)
    f:close()
    return folder .. "/" .. name
  end
  local cases = {
    -- entry, file, result line, status
    { "nodigest", file("short.rom", string.rep("x", 31)),
      '"No Digest ROM" takes a file of 32 bytes; ' .. folder .. "/short.rom has 31", "missing" },
    { "needed", file("wrong.rom", string.rep("x", 16)),
      'This is not the genuine "needed" (its SHA-1 differs); import the right dump', "missing" },
    { "needed", file("right.rom", string.rep("N", 16)), '"needed" filled', "ok" },
    { "nodigest", file("any.rom", string.rep("x", 32)), '"No Digest ROM" filled (unverified)', "unverified" },
  }
  for _, c in ipairs(cases) do
    v.entries:selectValue(c[1], false)
    answers = { c[2] }
    v.fill:mouseDown(1, 1, 1, 0, 0, 1)
    h.step()
    t.eq({ v.result.text, vault:entry(c[1]).status }, { c[3], c[4] }, c[1])
  end
  local text = termText(v.terminal)
  t.ok(text:find(" Cat B (1 of 2 filled):\n", 1, true) and text:find("status: FILLED, UNVERIFIED\n", 1, true), text)
  -- a verified entry is no longer offered; the unverified one stays, and both come back after a restart
  names = {}
  for i, e in ipairs(v.entries.data) do names[i] = e.value end
  t.eq(names, { "extra", "other", "nodigest" })
  local again = Vault.new(CAT, folder)
  t.eq({ again:entry("needed").status, again:entry("nodigest").status, again:get("nodigest").sz }, { "ok", "unverified", 32 })
  t.removeTree(folder)
end)

t.case("confirmation and gamepad sheets: layout and buttons", function()
  local s = Sure.new()
  local h = host(s)
  local oks = 0
  s.onOk = function() oks = oks + 1 end
  s:show()
  h.step()
  t.eq({ s.w, s.h, s.top, s.title.text, s.yes.title, s.no.title }, { 500, 120, 0, "Are you sure?", "YES", "NO" })
  t.eq({ s.yes.x, s.yes.y, s.yes.w, s.no.x }, { 390, 80, 100, 290 })
  s.yes:mouseDown(1, 1, 1, 0, 0, 1)
  h.step()
  t.eq({ oks, s.open }, { 1, false })
  s:show()
  h.step()
  s.no:mouseDown(1, 1, 1, 0, 0, 1)
  h.step()
  t.eq({ oks, s.open }, { 1, false })
  local g = Gamepad.new()
  h = host(g)
  g:show()
  h.step()
  t.eq({ g.cancel.title, g.next.title, g.reset.title, g.next.enabled, g.reset.enabled, g.cancel.enabled },
    { "Cancel", "Skip", "Reset Defaults", false, false, true })
  t.eq({ g.icon.x, g.icon.y, g.label.x, g.label.y, g.reset.w, g.reset.x + g.reset.w }, { 15, 5, 80, 22, 200, g.w - 205 })
end)

t.case("tidy", function() t.removeTree(dir) end)
