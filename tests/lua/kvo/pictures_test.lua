-- Every built-in resource a script names (a picture a view asks for, a sound, a shader) is in the program: a name
-- written whole in the sources ("kvo_devices_sd", "brx_view_button") and missing from the resources would end the
-- program the first time its view is shown. ROM images (kvo_rom_*), the SD card software collections
-- (kvo_software_*) and the other files of the firmware folder (the ROMs' notice) are built in only when the build
-- may carry them, and are looked up before use; the toolkit atlas's region names are not resources.
local t = require("testing")
local resources = require("brx.resources")

local function sources()
  local list = {}
  local p = io.popen(string.format("find '%s/code' '%s/apps' -name '*.lua' | sort", t.root, t.root))
  for path in p:lines() do list[#list + 1] = path end
  p:close()
  return list
end

t.case("every resource named in the sources is built in", function()
  -- firmware, and the toolkit atlas's regions (named like resources, drawn from one picture)
  local known = {}
  for _, e in ipairs(require("brx.view").atlasContents) do known[e[1]] = true end
  for name in t.readFile(t.root .. "/resources/extra.list"):gmatch("\nfirmware%s+(%S+)") do known[name] = true end
  t.ok(known.kvo_license_spectrum_roms, "the firmware rows of resources/extra.list")
  local files, names, missing = sources(), 0, {}
  t.ok(#files > 100, "the sources are found under " .. t.root)
  for _, path in ipairs(files) do
    local f = assert(io.open(path, "rb"))
    local text = f:read("*a")
    f:close()
    local n = 0
    for line in (text .. "\n"):gmatch("([^\n]*)\n") do
      n = n + 1
      line = line:gsub("^%s*%-%-.*", "")
      -- (a quoted name as a whole; a prefix joined to something at run time, `"kvo_media_disk_hfe" .. type`, is
      -- left out)
      for name, _, after in line:gmatch("[\"']((%l+)_[%w_]*%w)[\"']()") do
        local prefix = name:match("^(%l+)_")
        if (prefix == "kvo" or prefix == "brx") and not known[name] and not name:find("^kvo_rom_")
          and not name:find("^kvo_software_")
          and not line:sub(after):match("^%s*%.%.") then
          names = names + 1
          local found = resources.named(name) ~= nil
          -- a disk picture's name is the stem of its three sizes
          if not found and name:find("^kvo_media_disk_") then
            found = resources.named(name .. "40") and resources.named(name .. "80") and resources.named(name .. "lome")
          end
          if not found then
            missing[#missing + 1] = string.format("%s:%d: %s", path:sub(#t.root + 2), n, name)
          end
        end
      end
    end
  end
  t.ok(names > 100, "names found: " .. names)
  t.eq(table.concat(missing, "\n"), "", "names without a resource")
end)
