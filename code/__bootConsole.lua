-- Boot module of the command line, run on the main state before any display is opened (the process entry has
-- set the globals `arg` and `main`). A main module may answer some command lines alone (help, lists): its console
-- part, the module named `main` .. ".console" when the program has one, is a function of the arguments that
-- returns nil (go on: the display opens and __boot runs) or the process's exit status (done, without a display).
-- The answer is left in the global __consoleStatus (nil: not answered). A status of 0 ends with "App exit
-- successfully", as the windowed program does.
local M = {}

-- The loader of module `name` from the searchers, or nil when no searcher knows it (an error inside a module
-- that exists still raises when it runs).
local function loader(name)
  for _, search in ipairs(package.loaders) do
    local f = search(name)
    if type(f) == "function" then return f end
  end
end

-- The exit status when the console part answered, else nil.
function M.run(mainModule, args)
  if type(mainModule) ~= "string" or mainModule == "" then return nil end
  local name = mainModule .. ".console"
  local load = loader(name)
  if not load then return nil end
  local answer = load(name)
  package.loaded[name] = answer
  if type(answer) ~= "function" then return nil end
  local status = answer(args or {})
  if status == nil then return nil end
  status = tonumber(status) or 1
  if status == 0 then print("App exit successfully") end
  return status
end

__consoleStatus = M.run(rawget(_G, "main"), rawget(_G, "arg"))

return M
