-- Building strings from many pieces with table.concat.
local total = 0
for _ = 1, 20 do
  local parts = {}
  for i = 1, 100000 do parts[#parts + 1] = "item" .. i end
  local s = table.concat(parts, ",")
  total = (total + #s + s:byte(#s - 3)) % 1000003
end
print(total)
