-- Sieve of Eratosthenes over a table of booleans, repeated.
local count = 0
for _ = 1, 5 do
  local n = 1000000
  local composite = {}
  for i = 2, n do composite[i] = false end
  for i = 2, n do
    if not composite[i] then
      count = count + 1
      -- i * i stays within 32 bits only up to the square root of n
      if i <= 1000 then
        for j = i * i, n, i do composite[j] = true end
      end
    end
  end
end
print(count)
