-- Slicing, bytes, case mapping, repetition and the string metatable.
local s = "Hello, World"
print(#s, s:len(), string.len(""), s:upper(), s:lower())
print(s:sub(1, 5), s:sub(-5), s:sub(8), s:sub(0), s:sub(5, 2) == "", s:sub(-100, 3))
print(s:byte(1), s:byte(-1), s:byte(1, 3))
print(select("#", s:byte(100)), select("#", s:byte(3, 2)))
print(string.char(72, 105, 33), string.char() == "")
print(("ab"):rep(3), ("x"):rep(0) == "", ("x"):rep(-1) == "", #("abc"):rep(1000))
print(("stressed"):reverse(), (""):reverse() == "")
print(getmetatable("").__index == string, ("%d items"):format(3))
print(tostring(12) .. "", 12 .. 34, "a" .. "b" .. 1 .. 2)
print(string.len(string.rep("\0", 5)), #"\0\1\2", ("\65\066\x"):byte(1, -1))
print(("a,b,,c"):find(",", 1, true), ("a.b"):find(".", 1, true), ("a+b"):find("+", 1, true))
local parts = {}
for i = 1, 10 do parts[#parts + 1] = string.char(64 + i) end
print(table.concat(parts), table.concat(parts, "-", 3, 6))
print(("x"):rep(3, nil), string.sub("hello", 2), string.sub("hello", 2, -2))
print(tostring(nil), tostring(true), tostring(false), tostring("s"), tostring(-7))
print("tab\tnew\\line", 'single "quoted"', "esc \"q\"")
print([[long
string]], [==[with ]] inside]==])
-- Case mapping and string.char around the length built in one piece (256 bytes).
for _, n in ipairs({0, 1, 255, 256, 257, 600}) do
  local s = string.rep("aB", n):sub(1, n)
  local codes = {}
  for i = 1, n do codes[i] = 97 + i % 26 end
  local c = string.char(unpack(codes))
  print(n, #s:upper(), s:upper() == string.rep("AB", n):sub(1, n), s:lower() == string.rep("ab", n):sub(1, n),
        #c, c:byte(n > 0 and n or 1), c == c:upper():lower())
end
print(pcall(string.char, 65, 66, 300))
print(pcall(string.upper))
print(string.upper(12), string.char())
