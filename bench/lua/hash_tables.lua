-- Hash tables: string and number keys stored, read, overwritten and removed, membership tests of
-- absent keys, and a walk with pairs over a table that has only a hash part.
local keys = {}
for i = 1, 4096 do keys[i] = "key" .. i end
local check = 0
for round = 1, 120 do
  local byname = {}
  for i = 1, 4096 do byname[keys[i]] = i + round end
  for i = 1, 4096, 3 do byname[keys[i]] = nil end
  for i = 1, 4096 do
    local v = byname[keys[i]]
    if v then check = (check + v) % 1000003 end
  end
  local sparse = {}
  for i = 1, 4096 do sparse[i * 7919 % 1000003] = i end
  for i = 1, 4096 do
    local v = sparse[i * 7919 % 1000003]
    if sparse[i * 7919 % 1000003 + 1] == nil then check = (check + v) % 1000003 end
  end
  local sum = 0
  for k, v in pairs(byname) do sum = (sum + v + #k) % 1000003 end
  check = (check + sum) % 1000003
end
print(check)
