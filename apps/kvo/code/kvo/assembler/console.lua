-- Terminal output for assembler templates: a callable object with a current colour (white at first).
--
--   console("%d bytes\n", n)                   -- in the current colour
--   console.red("failed\n")                    -- red becomes the current colour, then prints
--   console("still red\n")
--   console.printc("#80ff80", "x=%d\n", x)     -- a colour text, a packed 0xAABBGGRR number or a lumo.color
--
-- Every call returns the console. The text goes to the terminal that `terminal` () gives when called (nothing is
-- printed without one).
local Color = require("lumo.color")
local lumo = require("lumo")

local select, type, format = select, type, string.format

local M = {}

local function toColor(c)
  if type(c) == "table" and lumo.type(c) == "lumo.color" then return c end
  if type(c) == "number" or type(c) == "cdata" then return Color.fromiRGBA(tonumber(c)) end
  if type(c) == "string" then
    local make = Color.colors[c]
    if make then return make() end
    local col = Color.new(c)
    if col then return col end
  end
  error(format("Invalid colour %s", tostring(c)), 3)
end

-- terminal: a function giving the terminal view (or nil) at the time of each print.
function M.new(terminal)
  local console = { colour = Color.white() }
  local function out(fmt, ...)
    if fmt == nil then return end
    local term = terminal()
    if not term then return end
    local text = select("#", ...) > 0 and format(fmt, ...) or tostring(fmt)
    term:printc(console.colour, "%s", text)
  end
  console.printc = function(c, fmt, ...)
    console.colour = toColor(c)
    out(fmt, ...)
    return console
  end
  return setmetatable(console, {
    __call = function(self, fmt, ...)
      out(fmt, ...)
      return self
    end,
    -- one member per named colour of lumo.color
    __index = function(self, name)
      local make = Color.colors[name]
      if not make then return nil end
      return function(fmt, ...)
        self.colour = make()
        out(fmt, ...)
        return self
      end
    end,
  })
end

return M
