-- Closures, upvalues shared between functions, varargs and recursion.
local function counter()
  local n = 0
  return function() n = n + 1; return n end, function() return n end
end
local inc, get = counter()
inc(); inc(); inc()
print("counter", get())

local adders = {}
for i = 1, 5 do adders[i] = function(x) return x + i end end
print(adders[1](10), adders[5](10))

local fns = {}
local j = 0
while j < 3 do
  j = j + 1
  local captured = j * 10
  fns[j] = function() return captured end
end
print(fns[1](), fns[2](), fns[3]())

local function compose(f, g) return function(...) return f(g(...)) end end
local function double(x) return x * 2 end
local function succ(x) return x + 1 end
print(compose(double, succ)(5), compose(succ, double)(5))

local function count(...) return select("#", ...) end
print(count(), count(nil), count(nil, nil), count(1, nil, 3, nil))
local function tail(first, ...) return ... end
print(tail(1, 2, 3))
print(select(2, "a", "b", "c"), select(-1, "a", "b", "c"))
print(unpack({1, 2, 3}), unpack({1, 2, 3}, 2), unpack({1, 2, 3}, 2, 3))

local function sum(...)
  local s = 0
  for _, v in ipairs({...}) do s = s + v end
  return s
end
print(sum(1, 2, 3, 4, 5), sum())

local function ack(m, n)
  if m == 0 then return n + 1 end
  if n == 0 then return ack(m - 1, 1) end
  return ack(m - 1, ack(m, n - 1))
end
print("ack", ack(2, 3), ack(3, 3))

local function hanoi(n, from, to, via, moves)
  if n == 0 then return moves end
  moves = hanoi(n - 1, from, via, to, moves)
  moves = moves + 1
  return hanoi(n - 1, via, to, from, moves)
end
print("hanoi", hanoi(10, "a", "c", "b", 0))

local function deep(n) if n == 0 then return 0 end return 1 + deep(n - 1) end
print("deep", deep(5000))
local function tailcall(n, acc) if n == 0 then return acc end return tailcall(n - 1, acc + 1) end
print("tail", tailcall(100000, 0))

local memo = {}
local function fib(n)
  if n < 2 then return n end
  if memo[n] then return memo[n] end
  local v = fib(n - 1) + fib(n - 2)
  memo[n] = v
  return v
end
print("fib", fib(45))

-- mutual recursion through upvalues
local isEven, isOdd
function isEven(n) if n == 0 then return true end return isOdd(n - 1) end
function isOdd(n) if n == 0 then return false end return isEven(n - 1) end
print(isEven(10), isOdd(7), isEven(7))
-- select's index as a number, a numeral, negative, past the end, and the errors.
print(select(3, "a", "b", "c"), select(4, "a", "b", "c"), select("2", "a", "b"), select(-2, "a", "b", "c"))
print(select("#"), select("#", nil, nil))
print(pcall(select, "x"))
print(pcall(select, -4, 1, 2, 3))
print(pcall(select))
