-- A tight integer loop with arithmetic and a remainder.
local s = 0
for i = 1, 30000000 do s = (s + i * 7) % 1000003 end
print(s)
