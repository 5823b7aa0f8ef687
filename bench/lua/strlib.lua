-- The string library on short strings: format, find (plain and pattern), sub, byte and char,
-- upper and lower, concatenation with .., the work of parsing and printing lines in scripts.
local check = 0
local words = { "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta" }
for i = 1, 200000 do
  local w = words[i % 8 + 1]
  local s = string.format("%s:%d:%5d|%x", w, i, i % 1000, i % 4096)
  local a = string.find(s, ":", 1, true)
  local b, e, num = string.find(s, "(%d+)", a)
  local head = string.sub(s, 1, a - 1)
  check = (check + #s + a + b + e + #num + #head) % 1000003
  local c = string.byte(s, i % #s + 1)
  local t = string.char(c, 65 + i % 26) .. w .. string.upper(head)
  check = (check + #t + string.byte(t, 2) + #string.lower(t)) % 1000003
end
print(check)
