-- gsub with string, table and function replacements and the replacement limit.
print(string.gsub("hello world", "o", "0", 1))
print(string.gsub("hello world", "o", "0"))
print(string.gsub("abc", "", "-"))
print(string.gsub("abc", "%w", "%1%1"))
print(string.gsub("abc", "%w", "%0."))
print(string.gsub("hello world", "(%w+) (%w+)", "%2 %1"))
print(string.gsub("abc", "b", "%%"))
print(string.gsub("abc", "b", {b = false}))
print(string.gsub("$a $b $c", "%$(%w+)", {a = "x", b = 1}))
print(string.gsub("abc", "%w", function(c) return c:upper() .. "." end))
print(string.gsub("a b", "(%w)", function() end))
print(string.gsub("k=v, x=y", "(%w)=(%w)", function(k, v) return v .. "=" .. k end))
print(string.gsub("abc", "()", function(p) return p end))
print(string.gsub("aaa", "^a", "b"))
print(string.gsub("aaa", "a", "b", 0))
print(string.gsub("aaa", "a", "b", 2))
print(string.gsub("", "", "x"))
print(string.gsub("abc", ".-", "-"))
print(string.gsub("hello", "l+", function(s) return #s end))
print(string.gsub(12321, 2, "x"))
print(string.gsub("one two three", "(%w+)", "<%1>"))
print(string.gsub("  trim  ", "^%s+", ""))
print(pcall(string.gsub, "abc", "b", "%2"))
print(pcall(string.gsub, "abc", "b", function() return {} end))

local escaped = string.gsub("a+b*c", "[%+%*]", "%%%0")
print(escaped, string.find("xa+b*cx", escaped))

local counts = {}
string.gsub("the quick the lazy the end", "%a+", function(w) counts[w] = (counts[w] or 0) + 1 end)
local keys = {}
for k in pairs(counts) do keys[#keys + 1] = k end
table.sort(keys)
for _, k in ipairs(keys) do print(k, counts[k]) end

local template = "Dear ${name}, you owe ${amount}."
print((template:gsub("%${(%w+)}", {name = "Ann", amount = 42})))

local big = string.rep("ab", 5000)
local r, count = big:gsub("a", "xy")
print(#r, count)
