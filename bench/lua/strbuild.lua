-- String building: short pieces (strings and numbers) gathered in a small table and joined
-- with table.concat, the way status lines and reports are put together every frame.
local check = 0
for frame = 1, 60000 do
  local buf = {}
  for j = 1, 12 do
    buf[#buf + 1] = "unit"
    buf[#buf + 1] = j
    buf[#buf + 1] = "hp"
    buf[#buf + 1] = (frame * j) % 97
  end
  local s = table.concat(buf, " ")
  local line = table.concat({ "frame", frame, s }, ":")
  check = (check + #line * 31 + line:byte(#line)) % 1000003
end
print(check)
