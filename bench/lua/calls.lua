-- Calls of every shape: several arguments and results, variable arguments with select and
-- unpack, calls through tables of functions, and tail calls.
local function add3(a, b, c) return a + b + c end
local function swap(a, b) return b, a end
local function count(...) return select("#", ...) end
local function first(...) local a = ... return a end
local function sum(...)
  local s = 0
  for i = 1, select("#", ...) do s = s + (select(i, ...)) end
  return s
end
local ops = { add3 = add3, swap = swap }
local function down(n, acc) if n == 0 then return acc end return down(n - 1, acc + 1) end
local check = 0
for i = 1, 1000000 do
  local x, y = swap(i, i % 7)
  check = (check + add3(x, y, 1) + ops.add3(1, 2, i % 5)) % 1000003
  check = (check + count(x, y, i) + first(i % 3, x)) % 1000003
end
local t = { 1, 2, 3, 4, 5, 6 }
for i = 1, 200000 do
  check = (check + sum(unpack(t)) + sum(i % 5, 1)) % 1000003
end
for _ = 1, 2000 do check = (check + down(200, 0)) % 1000003 end
print(check)
