-- Creating closures that capture locals, and calling them.
local sum = 0
for i = 1, 3000000 do
  local k = i % 13
  local f = function(x) return x + k end
  sum = (sum + f(i % 7)) % 1000003
end
print(sum)
