-- Object-oriented patterns: classes with constructors, inheritance, method calls and privacy.
local function class(parent)
  local c = {}
  c.__index = c
  if parent then setmetatable(c, {__index = parent}) end
  c.new = function(...)
    local o = setmetatable({}, c)
    if o.init then o:init(...) end
    return o
  end
  return c
end

local Account = class()
function Account:init(owner, balance) self.owner = owner; self.balance = balance or 0 end
function Account:deposit(n) self.balance = self.balance + n; return self end
function Account:withdraw(n)
  if n > self.balance then error("insufficient funds", 2) end
  self.balance = self.balance - n
  return self
end
function Account:report() return self.owner .. ": " .. self.balance end

local Savings = class(Account)
function Savings:init(owner, balance, rate)
  Account.init(self, owner, balance)
  self.rate = rate
end
function Savings:addInterest() self:deposit(self.balance * self.rate / 100); return self end
function Savings:report() return Account.report(self) .. " (rate " .. self.rate .. "%)" end

local a = Account.new("ann", 100)
a:deposit(50):withdraw(30)
print(a:report())
print(pcall(a.withdraw, a, 1000))
local s = Savings.new("bob", 200, 10)
s:addInterest():addInterest()
print(s:report(), s.deposit == a.deposit, getmetatable(s) == Savings)

-- private state in closures
local function makeStack()
  local items, n = {}, 0
  local self = {}
  function self.push(v) n = n + 1; items[n] = v end
  function self.pop() if n == 0 then return nil end local v = items[n]; items[n] = nil; n = n - 1; return v end
  function self.size() return n end
  return self
end
local st = makeStack()
for i = 1, 5 do st.push(i * i) end
print(st.size(), st.pop(), st.pop(), st.size())

-- method calls through __index, many of them
local Point = class()
function Point:init(x, y) self.x, self.y = x, y end
function Point:move(dx, dy) self.x, self.y = self.x + dx, self.y + dy end
function Point:manhattan() return (self.x < 0 and -self.x or self.x) + (self.y < 0 and -self.y or self.y) end
local p = Point.new(0, 0)
for i = 1, 1000 do p:move(i % 3 - 1, i % 5 - 2) end
print(p.x, p.y, p:manhattan())

-- a registry of shapes dispatching on type
local Shape = class()
function Shape:area() return 0 end
function Shape:describe() return self.kind .. " area " .. self:area() end
local Rect = class(Shape)
function Rect:init(w, h) self.kind, self.w, self.h = "rect", w, h end
function Rect:area() return self.w * self.h end
local Square = class(Rect)
function Square:init(side) Rect.init(self, side, side); self.kind = "square" end
local shapes = {Rect.new(3, 4), Square.new(5), Shape.new()}
shapes[3].kind = "shape"
for _, sh in ipairs(shapes) do print(sh:describe()) end
table.sort(shapes, function(x, y) return x:area() > y:area() end)
print(shapes[1].kind, shapes[3].kind)
