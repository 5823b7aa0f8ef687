-- gsub over a 1 MB text with a class pattern, a capture and a function replacement.
local line = "The quick brown fox jumps over the lazy dog 0123456789 "
local text = string.rep(line, 18725)  -- about 1 MB
local check = 0
for _ = 1, 3 do
  local a, n1 = text:gsub("%a+", "w")
  local b, n2 = text:gsub("(%d)(%d)", "%2%1")
  local c, n3 = text:gsub("o", function(s) return "0" end)
  check = (check + #a + n1 + #b + n2 + #c + n3) % 1000003
end
print(check)
