-- Copies the file arg[1] to arg[2] unchanged (a built-in resource whose bytes live elsewhere in the tree).
local i = assert(io.open(arg[1], "rb"))
local d = i:read("*a")
i:close()
local o = assert(io.open(arg[2], "wb"))
o:write(d)
o:close()
