-- Pattern matching through find, match and gmatch.
local function show(...)
  local t = {...}
  for i = 1, select("#", ...) do t[i] = tostring(t[i]) end
  print(select("#", ...), table.concat(t, "|"))
end

show(string.find("hello world", "o w"))
show(string.find("hello world", "l+"))
show(string.find("hello", "xyz"))
show(string.find("", ""))
show(string.find("abc", "", 10))
show(string.find("abc", "b", -1))
show(string.match("key=val", "(%w+)=(%w+)"))
show(string.match("abc", "()b()"))
show(string.match("  trim me  ", "^%s*(.-)%s*$"))
show(string.match("2024-12-31", "(%d+)-(%d+)-(%d+)"))
show(string.match("f(a(b)c) d", "%b()"))
show(string.match("THE (quick) fox", "%f[%a]%a+", 5))
show(string.match("say \"hi\" now", "([\"'])(.-)%1"))
show(string.match("<a><b>", "<(.-)>"), string.match("<a><b>", "<(.*)>"))
show(string.match("colour", "colou?r"), string.match("color", "colou?r"))
show(string.match("hello", "^(h)(e)(l)(l)(o)$"))
show(string.match("x = 10", "^(%a+)%s*=%s*(%d+)$"))
show(string.match("[[nested]]", "%[(%b[])%]"))
show(string.match("abc123def", "%a+(%d+)%a+"))
show(string.match("a.b.c", "^(.-)%.(.*)$"))
show(string.match("hello", ".-(l+)(.*)"))
show(string.match("CamelCaseWords", "%u%l+", 2))
show(string.match("  x", "()x"), string.match("x", "x()"))
show(string.find("abc", "[a-", 1, true))
show(string.match("%d", "%%d"))
show(string.match("a\0b", "%z"):byte(), #string.match("a\0b", ".%z."))
show(string.match("punct!?", "%p+"), string.match("tab\there", "%c"))
show(string.match("0x1F", "0x(%x+)"), string.match("aBc", "%U+"))

local words = {}
for w in string.gmatch("one two  three", "%a+") do words[#words + 1] = w end
print(table.concat(words, ","))
for k, v in string.gmatch("a=1, b=2, c=3", "(%w+)=(%w+)") do io_write = (io_write or "") .. k .. v end
print(io_write)
local n = 0
for e in string.gmatch("aaa", "a*") do n = n + 1; print("[" .. e .. "]") end
print(n)
for p in string.gmatch("abc", "()") do io_p = (io_p or "") .. p end
print(io_p)

for _, pat in ipairs({"(", "%", "[a", "%b(", "%fa", "(a)%2", "a)"}) do
  print(pat, pcall(string.match, "a", pat))
end
