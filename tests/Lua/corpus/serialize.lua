-- A deterministic serializer: sorted keys, nested tables, quoted strings; and a round trip.
local function sortedkeys(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b)
    local ta, tb = type(a), type(b)
    if ta ~= tb then return ta < tb end
    return a < b
  end)
  return keys
end

local function serialize(v, indent)
  indent = indent or ""
  local t = type(v)
  if t == "number" or t == "boolean" or t == "nil" then return tostring(v) end
  if t == "string" then return string.format("%q", v) end
  if t == "table" then
    local parts = {}
    local inner = indent .. "  "
    for _, k in ipairs(sortedkeys(v)) do
      local key
      if type(k) == "string" and k:match("^[%a_][%w_]*$") then key = k else key = "[" .. serialize(k) .. "]" end
      parts[#parts + 1] = inner .. key .. " = " .. serialize(v[k], inner)
    end
    if #parts == 0 then return "{}" end
    return "{\n" .. table.concat(parts, ",\n") .. "\n" .. indent .. "}"
  end
  return "<" .. t .. ">"
end

local data = {
  name = "island",
  size = {w = 128, h = 96},
  tags = {"sand", "palm", "reef"},
  [10] = "ten",
  ["with space"] = true,
  quote = 'say "hi"\n',
  nested = {deep = {deeper = {value = -42}}},
  empty = {},
}
local text = serialize(data)
print(text)
local back = loadstring("return " .. text)()
print(serialize(back) == text, back.nested.deep.deeper.value, back.tags[2], back[10])

-- escaping round trip over all bytes
local bytes = {}
for i = 0, 255 do bytes[#bytes + 1] = string.char(i) end
local all = table.concat(bytes)
local q = string.format("%q", all)
print(#all, loadstring("return " .. q)() == all)

-- a tiny CSV reader
local function parse_csv_line(line)
  local out, pos = {}, 1
  while true do
    if line:sub(pos, pos) == '"' then
      local buf, i = {}, pos + 1
      while true do
        local c = line:sub(i, i)
        if c == '"' then
          if line:sub(i + 1, i + 1) == '"' then buf[#buf + 1] = '"'; i = i + 2 else i = i + 1; break end
        else buf[#buf + 1] = c; i = i + 1 end
      end
      out[#out + 1] = table.concat(buf)
      pos = i + 1
    else
      local s, e = line:find(",", pos, true)
      if s then out[#out + 1] = line:sub(pos, s - 1); pos = e + 1 else out[#out + 1] = line:sub(pos); break end
    end
    if pos > #line + 1 then break end
  end
  return out
end
for _, line in ipairs({'a,b,c', '"x, y",2,"say ""hi"""', ',,', 'single'}) do
  local f = parse_csv_line(line)
  print(#f, table.concat(f, "|"))
end
