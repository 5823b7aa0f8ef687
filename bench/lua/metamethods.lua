-- Metamethods: __index and __newindex as functions, __call, and arithmetic and comparison on
-- tables, the shape of proxies, default values and small vector types in scripts.
local store = {}
local proxy = setmetatable({}, {
  __index = function(_, k) return store[k] or 0 end,
  __newindex = function(_, k, v) store[k] = v end,
})
for i = 1, 600000 do
  local k = i % 64
  proxy[k] = (proxy[k] + i) % 65536
end
local V = {}
V.__index = V
V.__add = function(a, b) return setmetatable({ x = a.x + b.x, y = a.y + b.y }, V) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
V.__lt = function(a, b) return a.x < b.x end
local acc = setmetatable({ x = 0, y = 0 }, V)
local step = setmetatable({ x = 1, y = 2 }, V)
local less = 0
for _ = 1, 300000 do
  acc = acc + step
  if acc.x > 60000 then acc = setmetatable({ x = 0, y = 0 }, V) end
  if step < acc then less = less + 1 end
  if acc == step then less = less + 3 end
end
local counter = setmetatable({ n = 0 }, { __call = function(self, d) self.n = (self.n + d) % 1000003 return self.n end })
for i = 1, 600000 do counter(i % 9) end
local check = (acc.x + acc.y + less + counter.n) % 1000003
for k = 0, 63 do check = (check + store[k]) % 1000003 end
print(check)
