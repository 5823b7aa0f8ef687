-- Array fill and scan: large arrays filled in index order, then read and rewritten in
-- sequential passes, the shape of grid and sieve loops.
local n = 500000
local check = 0
for round = 1, 3 do
  local a = {}
  for i = 1, n do a[i] = (i * 7 + round) % 1000 end
  local above = 0
  for i = 1, n do
    local v = a[i]
    if v > 500 then above = above + 1 end
  end
  for i = 2, n do a[i] = (a[i] + a[i - 1]) % 65536 end
  local b = {}
  for i = n, 1, -3 do b[#b + 1] = a[i] end
  local s = 0
  for i = 1, #b do s = (s + b[i]) % 1000003 end
  check = (check + above + a[n] + s) % 1000003
end
print(check)
