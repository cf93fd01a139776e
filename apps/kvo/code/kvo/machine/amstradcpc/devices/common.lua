-- What the CPC add-on classes share: checks of saved records, the images kept in machine files (zlib blocks),
-- files read within a limit, the machine's paging run again, the ROM enables and messages.
local ffi = require("ffi")
local bit = require("bit")
local Data = require("lumo.data")
local base64 = require("lumo.data.base64")
local withLock = require("kvo.controller.lock").withLock
require("kvo.interfaces.machine.amstradcpc.devices.mem.xmem")
local C = ffi.C

local band = bit.band
local format, type, tostring, floor, pairs, ipairs = string.format, type, tostring, math.floor, pairs, ipairs

local M = {}

M.PAGE = 16384

-- The options without the record's own keys (the caller's table is left as it was).
function M.without(options, keys)
  local o = {}
  for k, v in pairs(options or {}) do o[k] = v end
  for _, k in ipairs(keys) do o[k] = nil end
  return o
end

function M.isWhole(v, lo, hi) return type(v) == "number" and v == floor(v) and v >= lo and v <= hi end

-- A zlib block (lumo.data, or Base64 text of one) inflated to exactly `size` bytes; nil and the reason.
function M.inflated(v, size, what)
  if type(v) == "string" then
    if #v == 0 or not base64.valid(v) then return nil, what .. " is not data" end
    v = base64.decode(v)
  end
  if not Data.isData(v) then return nil, what .. " is not data" end
  -- (one byte more than the image shows an oversized block without inflating all of it)
  local raw, err = v:uz(size + 1)
  if not raw then return nil, format("%s does not inflate: %s", what, tostring(err)) end
  if raw.sz ~= size then return nil, format("%s holds %d bytes, not %d", what, raw.sz, size) end
  return raw
end

-- `size` bytes at `p`, compressed.
function M.deflated(p, size) return Data.new(ffi.string(p, size)):z() end

-- A host file of at most `limit` bytes: its bytes (an empty file gives an empty buffer), or nil and the reason.
function M.readFile(path, limit)
  if type(path) ~= "string" or path == "" then return nil, "No file" end
  local d, err = require("kvo.io").load(path, limit)
  if d then return d end
  if err then return nil, err end
  local File = require("lumo.io.file")
  if File.size and File.size(path) == 0 then return Data.new(0) end
  return nil, "Cannot read " .. path
end

-- The machine's whole paging chain run again (the core's mapper and every board's above it).
function M.remap(machine)
  if machine and machine.handle then C.kvoXmemMapper(machine.handle, nil) end
end

-- The ROM enables of the machine's gate array.
function M.lowerRom(machine) return band(tonumber(machine:cpc().gateArray), 4) == 0 end
function M.upperRom(machine) return band(tonumber(machine:cpc().gateArray), 8) == 0 end

function M.withLock(device, f, ...) return withLock(device.controller, f, ...) end

function M.message(device, o)
  local c = device.controller
  if type(c) == "table" and c.message then c:message(o) end
end

-- Attaches the record to the machine under the lock (attach(handle, machineHandle), 1 when attached) and applies
-- a record stored before the machine existed; `more` runs under the same lock. Raises, nothing applied, when the
-- attach refuses the machine (one of another family).
function M.attach(device, machine, attach, more)
  device.machine = machine
  device.controller = machine.controller or device.controller
  M.withLock(device, function()
    device:attached(attach(device.handle, machine.handle), machine)
    local stored = device.stored
    if stored then
      device.stored = nil
      device:apply(stored)
    end
    if more then more() end
  end)
end

-- The device's media button (`button`: a button spec or view, under `key`) and its panel (module `panelModule`),
-- made once when the machine is in an emulation window.
-- A media button showing the toolbar's picture `region` tinted (the emulation window fills the toolbar atlas), else
-- the icon font's `button.icon`: each medium of the CPC's top bar keeps a picture of its own.
function M.toolbarButton(region, button)
  local atlas = rawget(_G, "toolbarAtlas")
  if atlas and atlas.cache and atlas.cache[region] and package.loaded["brx.view"] then
    return require("brx.view.button.imageColor").new { image = atlas, region = region, w = 20, h = 26,
      normalColor = button.color or button.normalColor or "#bbb", overColor = "#fb0" }
  end
  return button
end

function M.mediaPanel(device, panelModule, button, key)
  local ctl = device.controller
  if device.button or type(ctl) ~= "table" or not ctl.addMediaButton then return end
  if not (package.loaded["brx.view"] and require("kvo.classes").found(panelModule)) then return end
  local panel = require(panelModule).new { left = 0, top = 0, right = 0, bottom = 0, controller = ctl, device = device }
  device.panel = panel
  device.button = ctl:addMediaButton(button, key, function()
    panel:updateData()
    ctl:transition(panel, false)
  end)
end

-- Takes the media button of `key` away and closes the device's panel if it shows.
function M.dropPanel(device, key)
  local ctl = device.controller
  if device.button and type(ctl) == "table" and ctl.removeMediaButton then ctl:removeMediaButton(device.button, key) end
  device.button = nil
  if type(ctl) == "table" and device.panel and ctl.panel == device.panel and ctl.transition then ctl:transition(nil) end
end

-- A machine file's record checked (device:checkRecord) and applied (device:apply): true, or nil and the reason,
-- nothing changed.
function M.load(device, rec)
  local ready, err = device:checkRecord(rec)
  if not ready then return nil, err end
  device:apply(ready)
  return true
end

-- The record kept alive while the machine may still call its hooks (until the next configure drops them).
function M.retire(device)
  local m = device.machine
  if not m then return end
  m._retiredDevices = m._retiredDevices or {}
  m._retiredDevices[#m._retiredDevices + 1] = device.handle
end

return M
