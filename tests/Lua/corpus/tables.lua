-- The table library: concat, insert, remove, sort, maxn, getn, foreachi.
local function show(t, n)
  local r = {}
  for i = 1, n or #t do r[i] = tostring(t[i]) end
  return "{" .. table.concat(r, ",") .. "}"
end

local t = {1, 2}
table.insert(t, 3); print(show(t))
table.insert(t, 1, 0); print(show(t))
table.insert(t, 3, "x"); print(show(t))
print(table.remove(t), show(t))
print(table.remove(t, 1), show(t))
print(select("#", table.remove({})))
print(table.concat({1, 2, "x"}, ", "), table.concat({}, ", ") == "", table.concat({"a", "b", "c"}))
print(table.concat({"a", "b", "c", "d"}, "-", 2, 3))
print(pcall(table.insert, {}))
print(pcall(table.setn, {}, 1))
print(table.maxn({[10] = 1, [-5] = 2, x = 3}), table.maxn({}), table.getn({1, 2, 3}))

local nums = {5, 3, 8, 1, 9, 2, 7, 4, 6}
table.sort(nums); print(show(nums))
table.sort(nums, function(a, b) return a > b end); print(show(nums))
local words = {"pear", "apple", "fig", "banana", "cherry"}
table.sort(words); print(show(words))
table.sort(words, function(a, b) return #a < #b or (#a == #b and a < b) end); print(show(words))
print(pcall(table.sort, {4, 3, 2, 1, 5}, function() return true end))
print(pcall(table.sort, {1, "x", 2}))

local big = {}
for i = 1, 2000 do big[i] = (i * 7919) % 2003 end
table.sort(big)
local ok = true
for i = 2, #big do if big[i - 1] > big[i] then ok = false end end
print("sorted", ok, big[1], big[1000], big[2000])

local s = 0
table.foreachi({5, 6, 7}, function(i, v) s = s + i * v end)
print(s, table.foreachi({5, 6, 7}, function(i, v) if v == 6 then return "at" .. i end end))
print(table.foreach({only = 1}, function(k, v) return k .. v end))

-- records sorted by several keys
local people = {{name = "Bo", age = 30}, {name = "Al", age = 25}, {name = "Cy", age = 30}, {name = "Di", age = 22}}
table.sort(people, function(a, b) if a.age ~= b.age then return a.age < b.age end return a.name < b.name end)
for i, p in ipairs(people) do print(i, p.name, p.age) end
