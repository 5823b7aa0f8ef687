-- Where a match may begin: every pattern over every subject through gsub (all and at most two
-- replacements), find (from the start and from the third byte), match and gmatch. Covers first
-- items that are classes, sets, plain bytes, optional or repeated ones, leading captures,
-- anchors, balances, frontiers and back-references, and malformed patterns.
local subjects = {"", "a", "hello world 123", "  x1y2 z3  ", "[[a]]-(b)", "%%a%", "aaa",
  "The quick brown fox 0123 jumps", "((a))", "x\n\ty", string.rep("ab1 ", 40) .. "Z"}
local patterns = {"%a+", "%d", "(%d)(%d)", "[%d%s]+", "[^a-z]", "()%a", "(()%s)", "%s*", "a-",
  "b?", "[]]", "[^%]]+", "%x+$", "o", "%u", "[a-c]+", "((%a))", "%w%w", "%p", "$", "x$",
  "[%a_][%w_]*", "%.", "[.]", "%%", "()", "%l+", "%c", "%b()", "%f[%a]%a+", "(a)%1", "^%s*%a",
  "^[%d]", "%S+", "[%]%[]", "Z$"}
local function show(...)
  local t = {...}
  for i = 1, select("#", ...) do t[i] = tostring(t[i]) end
  return table.concat(t, "|")
end
for _, s in ipairs(subjects) do
  for _, p in ipairs(patterns) do
    local line = {string.format("%q %q", s, p)}
    line[#line + 1] = show(pcall(string.gsub, s, p, "<%0>"))
    line[#line + 1] = show(pcall(string.gsub, s, p, "<%0>", 2))
    line[#line + 1] = show(pcall(string.find, s, p))
    line[#line + 1] = show(pcall(string.find, s, p, 3))
    line[#line + 1] = show(pcall(string.match, s, p))
    local ok, err = pcall(function()
      local parts = {}
      for x, y in string.gmatch(s, p) do parts[#parts + 1] = tostring(x) .. ":" .. tostring(y) end
      line[#line + 1] = table.concat(parts, ",")
    end)
    if not ok then line[#line + 1] = "gmatch: " .. err end
    print(table.concat(line, " ; "))
  end
end
for _, p in ipairs({"%", "[a", "(%a", "%a)", "%1", "[%", "(((%d)"}) do
  for _, s in ipairs({"", "abc", "  1"}) do
    print(show(pcall(string.gsub, s, p, "x")), show(pcall(string.gsub, s, p, "x", 0)),
      show(pcall(string.find, s, p)), show(pcall(string.match, s, p, 2)))
  end
end
