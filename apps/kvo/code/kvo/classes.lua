-- The register of classes that machine files and state files may name. A class name read from a file is data:
-- it is looked up here and only a registered name is ever given to `require`. The machine catalogue
-- (kvo.architectures), loaded at start-up and by the machine file reader, registers the machine classes, the
-- devices the models start with and every add-on of the devices panels' catalogues (kvo.machine.addons).
--
--   classes.register("machine", "kvo.machine.zxspectrum.spectrum48k")
--   classes.registerTree("machine", require("kvo.architectures").all)
--   local cls, err = classes.get("machine", t.class)

local format, type, pcall, require = string.format, type, pcall, require

local classes = {}

-- kind -> the base class its classes derive from
local BASES = { machine = "kvo.machine", device = "kvo.device" }
local registered = { machine = {}, device = {} }

local function kindOf(kind)
  if not registered[kind] then error(format('kvo.classes: unknown kind "%s"', tostring(kind)), 3) end
  return registered[kind]
end

function classes.register(kind, name)
  if type(name) ~= "string" or name == "" then error("kvo.classes: a class name must be a text", 2) end
  kindOf(kind)[name] = true
end

function classes.unregister(kind, name) kindOf(kind)[name] = nil end

-- Registers every `class` of a catalogue tree (entries with `childs` or `class`, and their `devices` records:
-- device classes). Machine trees give the machine classes and the devices they start with.
function classes.registerTree(kind, tree)
  if type(tree) ~= "table" then return end
  for _, e in ipairs(tree) do
    if type(e) == "table" then
      if type(e.class) == "string" then classes.register(kind, e.class) end
      if type(e.devices) == "table" then
        for _, d in ipairs(e.devices) do
          if type(d) == "table" and type(d.class) == "string" then classes.register("device", d.class) end
        end
      end
      classes.registerTree(kind, e.childs)
    end
  end
end

-- True when `require` would give the module: loaded already, or found by some searcher (the module is not run).
function classes.found(name)
  if package.loaded[name] ~= nil then return true end
  for _, searcher in ipairs(package.loaders) do
    if type(searcher(name)) == "function" then return true end
  end
  return false
end

function classes.has(kind, name) return type(name) == "string" and kindOf(kind)[name] == true end

-- The class of a registered name, loaded; nil and a message for any other name, for a module that fails to
-- load and for a module that is not a class of that kind.
function classes.get(kind, name)
  if not classes.has(kind, name) then
    return nil, format('Unknown %s class "%s"', kind, type(name) == "string" and name or tostring(name))
  end
  local ok, cls = pcall(require, name)
  if not ok then return nil, tostring(cls) end
  if type(cls) ~= "table" or type(cls.isKind) ~= "function" or not cls:isKind(BASES[kind]) then
    return nil, format('"%s" is not a %s class', name, kind)
  end
  return cls
end

return classes
