-- Set-up shared by the GUI tests that run the emulation window over the Spectrum machines (their built-in ROMs):
--
--   local m, m128 = require("spectrumtest").machines(home, "48k", "128k")
--   if not m then return end    -- skipped: a ROM is missing from this build
--
-- Each model's machine file is HOME/zxNN.lson. The emulation views' clocks are fixed (shaders' time, LCD clock) so
-- that pictures stay still.
local gui = require("guitest")

local M = {}

function M.machines(home, ...)
  require("kvo.architectures")
  local classes = require("kvo.classes")
  local models, names, ms = { ... }, {}, {}
  for i, model in ipairs(models) do names[i] = "kvo.machine.zxspectrum.spectrum" .. model end
  if not gui.needFirmware(unpack(names)) then return end
  for i, model in ipairs(models) do
    ms[i] = assert(classes.get("machine", names[i])).new { path = home .. "/zx" .. model:match("%d+") .. ".lson" }
  end
  require("kvo.view.emulation").time = function() return 10 end
  require("kvo.controller.emulation").time = function() return 0.7 end
  return unpack(ms)
end

return M
