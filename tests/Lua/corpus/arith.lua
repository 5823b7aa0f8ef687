-- Integer arithmetic, comparisons and numeric for loops within the 32-bit range.
local function show(...) print(...) end

show(1 + 2, 7 - 10, 6 * 7, -(-5), 2 ^ 10, 3 ^ 0)
show(17 % 5, 100 % 7, 0 % 3, 2147483647 - 1, -2147483647 + 5)
show(10 == 10, 10 ~= 11, 3 < 4, 4 <= 4, 5 > 6, 6 >= 7)
show("10" + 5, "3" * "4", 10 .. 20, 7 .. "")
show(tonumber("0x10"), tonumber("  42  "), tonumber("z", 36), tonumber("777", 8), tonumber("x"))

local sum = 0
for i = 1, 100 do sum = sum + i end
show("sum", sum)

local down = {}
for i = 10, 1, -3 do down[#down + 1] = i end
show(table.concat(down, " "))

local steps = 0
for i = 5, 1 do steps = steps + 1 end
show("empty loop", steps)

-- exact divisions print the same in both number models
local function idiv(a, b) return (a - a % b) / b end
show(idiv(17, 5), idiv(100, 10), idiv(99, 100))

local fact = 1
for i = 1, 12 do fact = fact * i end
show("12!", fact)

local a, b = 0, 1
for _ = 1, 40 do a, b = b, a + b end
show("fib40", a)

-- gcd and powers by repeated squaring
local function gcd(x, y) while y ~= 0 do x, y = y, x % y end return x end
show(gcd(1071, 462), gcd(17, 5), gcd(0, 9))
local function powmod(base, e, m)
  local r = 1
  base = base % m
  while e > 0 do
    if e % 2 == 1 then r = (r * base) % m end
    base = (base * base) % m
    e = idiv(e, 2)
  end
  return r
end
show(powmod(3, 200, 1000), powmod(7, 13, 97), powmod(2, 30, 1000003))
show(type(1), type("1"), type(nil), type(print), type({}))
