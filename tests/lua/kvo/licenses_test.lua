-- The licence list: every component's text is built in (the firmware notice only with its ROMs), and the table of
-- docs/building.md is the one the list makes.
local t = require("testing")
local licenses = require("kvo.licenses")
local resources = require("brx.resources")

t.case("docs/building.md lists exactly the components of the list, from the rows that embed their texts", function()
  local extra = assert(t.readFile(t.root .. "/resources/extra.list"))
  local docs = assert(t.readFile(t.root .. "/docs/building.md"))
  local section = docs:match("\n## Third%-party components\n(.-)\n## ") or docs:match("\n## Third%-party components\n(.*)$")
  assert(section, "docs/building.md has no section \"Third-party components\"")
  local table = section:match("(| component |.-\n)\n") or section:match("(| component |.*)$")
  t.eq(table, licenses.table(extra), "the table differs from kvo.licenses.table: regenerate it")
  t.ok(not licenses.table(extra):find("(not built in)", 1, true), "every entry has a row in resources/extra.list")
end)

t.case("every entry's licence text is built in; the about page shows each", function()
  local names = {}
  for _, e in ipairs(licenses.entries()) do
    names[e.name] = true
    t.ok(#e.text > 100 and not e.text:find("missing from this build", 1, true), e.name)
  end
  for _, e in ipairs(licenses.list) do
    t.ok(names[e.name] or ((e.firmware or e.optional) and not resources.dataNamed(e.resource)), e.name .. " shown")
  end
end)

t.run()
