-- Errors raised and caught with pcall and xpcall: messages, levels, values.
print(pcall(error, "plain"))
print(pcall(error, "nolevel", 0))
print(pcall(function() error("with position") end))
print(pcall(function() error("level two", 2) end))
print(pcall(function() error() end))
print(pcall(function() error(nil) end))
print(pcall(function() error(42) end))
local ok, e = pcall(function() error({code = 1, msg = "table error"}) end)
print(ok, type(e), e.code, e.msg)
print(pcall(function() local t = setmetatable({}, {__tostring = function() return "custom" end}) error(t) end) == false)

print(xpcall(function() error("handled") end, function(m) return "H:" .. m end))
print(xpcall(function() return 1, 2 end, print))
print(pcall(pcall, error, "nested"))
print(select("#", pcall(function() return end)))

local function thrower(n) if n == 0 then error("bottom") end return thrower(n - 1) end
print(pcall(thrower, 10))

print(pcall(string.rep, "x", "y"))
print(pcall(string.sub))
print(pcall(string.char, 256))
print(pcall(setmetatable, 1, {}))
print(pcall(tonumber, "10", 99))
print(pcall(("x").rep, "x", {}))
print(pcall(assert, false, "assert message"))
print(pcall(assert, nil))
print(pcall(assert, 1, 2, 3))
print(pcall(select, 0))

-- errors inside metamethods and sort comparators
local obj = setmetatable({}, {__index = function(t, k) error("no field " .. k) end})
print(pcall(function() return obj.missing end))
print(pcall(table.sort, {3, 2, 1}, function(a, b) error("cmp") end))

-- error rethrown through several levels keeps its first position
local function inner() error("first") end
local function middle() local ok, m = pcall(inner); error(m, 0) end
print(pcall(middle))

-- tostring of errors from non-string values
print(pcall(error, true))
print(pcall(error, 3))

-- loadstring syntax errors
print(loadstring("x = "))
print(loadstring("return 1 +", "=chunk"))
local f = loadstring("local a, b = ... return a * b")
print(f(6, 7))
