-- table.sort of pseudo-random integers, with and without an order function.
local seed = 42
local function rand() seed = (seed * 1103 + 12345) % 1000003 return seed end
local check = 0
for round = 1, 3 do
  local t = {}
  for i = 1, 200000 do t[i] = rand() end
  if round == 2 then table.sort(t, function(a, b) return a > b end) else table.sort(t) end
  for i = 1, #t, 997 do check = (check + t[i] % 1000 * i) % 1000003 end
end
print(check)
