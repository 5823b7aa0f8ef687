-- Metatables: __index chains, __newindex, arithmetic and comparison events, __call, __concat.
local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec.__add(a, b) return Vec.new(a.x + b.x, a.y + b.y) end
function Vec.__sub(a, b) return Vec.new(a.x - b.x, a.y - b.y) end
function Vec.__mul(a, k) return Vec.new(a.x * k, a.y * k) end
function Vec.__unm(a) return Vec.new(-a.x, -a.y) end
function Vec.__eq(a, b) return a.x == b.x and a.y == b.y end
function Vec.__lt(a, b) return a:len2() < b:len2() end
function Vec.__le(a, b) return a:len2() <= b:len2() end
function Vec.__tostring(a) return "(" .. a.x .. "," .. a.y .. ")" end
function Vec.__concat(a, b) return tostring(a) .. tostring(b) end
function Vec:len2() return self.x * self.x + self.y * self.y end

local a, b = Vec.new(1, 2), Vec.new(3, 4)
print(tostring(a + b), tostring(b - a), tostring(a * 3), tostring(-a))
print(a == Vec.new(1, 2), a ~= b, a < b, b <= a, a .. b, a .. "!")
print(b:len2(), rawequal(a, Vec.new(1, 2)))

-- inheritance through __index
local Animal = {sound = "..."}
Animal.__index = Animal
function Animal.new(name) return setmetatable({name = name}, Animal) end
function Animal:speak() return self.name .. " says " .. self.sound end
local Dog = setmetatable({sound = "woof"}, {__index = Animal})
Dog.__index = Dog
function Dog.new(name) return setmetatable(Animal.new(name), Dog) end
function Dog:fetch() return self.name .. " fetches" end
local d = Dog.new("Rex")
print(d:speak(), d:fetch(), Animal.new("Cat"):speak())

-- defaults and read-only tables
local defaults = setmetatable({}, {__index = function(t, k) return k .. "?" end})
print(defaults.foo, defaults[1], rawget(defaults, "foo"))
local log = {}
local proxy = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k .. "=" .. tostring(v); rawset(t, k, v) end})
proxy.a = 1; proxy.b = 2; proxy.a = 3
print(table.concat(log, " "), proxy.a)
local ro = setmetatable({}, {__index = {x = 1}, __newindex = function() error("read-only table", 2) end})
print(ro.x, pcall(function() ro.y = 2 end))

-- __call and callable objects
local Acc = setmetatable({total = 0}, {__call = function(self, n) self.total = self.total + n; return self.total end})
Acc(5); Acc(10)
print("acc", Acc(1))

-- protected metatables
local p = setmetatable({}, {__metatable = "locked"})
print(getmetatable(p), pcall(setmetatable, p, {}))

-- __index on strings through the string table
print(("abc"):upper(), ("x"):rep(2), #("hello"):sub(2))
local mt = getmetatable("")
print(type(mt), mt.__index == string)

-- memoizing table with __index function
local squares = setmetatable({}, {__index = function(t, n) local v = n * n; rawset(t, n, v); return v end})
print(squares[12], rawget(squares, 12), rawget(squares, 13))
