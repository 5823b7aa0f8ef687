-- Table insert and read: appending at the end, then reading every element back.
local sum = 0
for _ = 1, 5 do
  local t = {}
  for i = 1, 1000000 do t[#t + 1] = i % 977 end
  for i = 1, #t do sum = (sum + t[i]) % 1000003 end
  local h = {}
  for i = 1, 200000 do h["k" .. i % 5000] = i end
  sum = (sum + h.k42) % 1000003
end
print(sum)
