-- Method calls through an __index chain of two classes.
local Base = {}
Base.__index = Base
function Base:get() return self.v end
local Derived = setmetatable({}, {__index = Base})
Derived.__index = Derived
function Derived:bump(n) self.v = (self.v + n) % 1000003 end
local o = setmetatable({v = 0}, Derived)
for i = 1, 10000000 do o:bump(i % 11) end
print(o:get())
