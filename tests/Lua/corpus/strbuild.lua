-- Building strings: concatenation in loops, table.concat buffers, format tables, long strings.
local buf = {}
for i = 1, 1000 do buf[#buf + 1] = tostring(i) end
local s = table.concat(buf, ",")
print(#s, s:sub(1, 20), s:sub(-15))

local acc = ""
for i = 1, 200 do acc = acc .. string.char(65 + i % 26) end
print(#acc, acc:sub(1, 30))

local rows = {}
for i = 1, 5 do rows[#rows + 1] = string.format("%-6s|%5d|%05x|%+d", "row" .. i, i * i * 100, i * 4099, i - 3) end
print(table.concat(rows, "\n"))

local big = string.rep("abcdefghij", 10000)
print(#big, big:sub(99995, 100000), select(2, big:gsub("j", "")))
local up = big:upper()
print(up:sub(1, 10), #up, up:find("JA", 1, true))

local pieces = {}
for i = 1, 100 do pieces[i] = string.rep(string.char(96 + i % 26 + 1), i % 7) end
local joined = table.concat(pieces)
print(#joined, joined:sub(1, 40))

local tree = {}
local function build(depth, prefix)
  if depth == 0 then tree[#tree + 1] = prefix; return end
  build(depth - 1, prefix .. "L")
  build(depth - 1, prefix .. "R")
end
build(4, "")
print(#tree, table.concat(tree, " "))

local n = 0
for _ in string.gmatch(string.rep("word ", 5000), "%a+") do n = n + 1 end
print("words", n)
local longline = {}
for i = 1, 50 do longline[i] = string.format("%3d", i) end
print(table.concat(longline, ""))
print(("x"):rep(70))
