-- Text processing: split, join, trim, word counts, wrapping and templating.
local function split(s, sep)
  local out = {}
  for piece in (s .. sep):gmatch("(.-)" .. sep:gsub("%p", "%%%0")) do out[#out + 1] = piece end
  return out
end
local function trim(s) return (s:gsub("^%s+", ""):gsub("%s+$", "")) end

local parts = split("a,b,,c", ",")
print(#parts, table.concat(parts, "|"))
print(#split("one::two::three", "::"), split("x.y", ".")[2])
print("[" .. trim("   padded text \t\n") .. "]")

local text = [[
The island rose from the sea. The sea was calm, and the island was green.
Builders came to the island; they built roads, farms and a harbour.
]]
local freq, order = {}, {}
for word in text:lower():gmatch("%a+") do
  if not freq[word] then order[#order + 1] = word end
  freq[word] = (freq[word] or 0) + 1
end
table.sort(order, function(a, b) if freq[a] ~= freq[b] then return freq[a] > freq[b] end return a < b end)
for i = 1, 6 do print(order[i], freq[order[i]]) end

local function wrap(s, width)
  local lines, line = {}, ""
  for word in s:gmatch("%S+") do
    if #line == 0 then line = word
    elseif #line + 1 + #word <= width then line = line .. " " .. word
    else lines[#lines + 1] = line; line = word end
  end
  if #line > 0 then lines[#lines + 1] = line end
  return lines
end
for i, l in ipairs(wrap(text, 30)) do print(string.format("%2d|%-30s|", i, l)) end

local function capitalize(s) return (s:gsub("(%a)(%w*)", function(a, b) return a:upper() .. b end)) end
print(capitalize("hello big wide world"))
print(("snake_case_name"):gsub("_(%a)", function(c) return c:upper() end))
print(("CamelCaseName"):gsub("(%l)(%u)", "%1_%2"):lower())

local function count(s, pat) return select(2, s:gsub(pat, "")) end
print(count(text, "the"), count(text, "%a+"), count(text, "[,;.]"))

local hex = ("Lua!"):gsub(".", function(c) return string.format("%02x", c:byte()) end)
print(hex, (hex:gsub("%x%x", function(h) return string.char(tonumber(h, 16)) end)))

local function rot13(s)
  return (s:gsub("%a", function(c)
    local base = c:match("%l") and 97 or 65
    return string.char((c:byte() - base + 13) % 26 + base)
  end))
end
print(rot13("Hello, World!"), rot13(rot13("Round trip")))

local lines = {}
for line in ("first\nsecond\n\nfourth"):gmatch("([^\n]*)\n?") do lines[#lines + 1] = "<" .. line .. ">" end
print(table.concat(lines))
print(("%s=%s"):rep(2, ", "):format("a", 1, "b", 2))
