-- Matrix fill: a 700 x 700 grid of rows filled cell by cell, then each cell recomputed from its
-- upper and left neighbours, row-major, the shape of height and cost maps built by scripts.
local n = 700
local check = 0
for round = 1, 4 do
  local m = {}
  for y = 1, n do
    local row = {}
    for x = 1, n do row[x] = (x * 31 + y * 17 + round) % 256 end
    m[y] = row
  end
  for y = 2, n do
    local row, up = m[y], m[y - 1]
    for x = 2, n do row[x] = (row[x] + up[x] + row[x - 1]) % 4096 end
  end
  local s = 0
  for y = 1, n, 7 do
    local row = m[y]
    for x = 1, n do s = (s + row[x]) % 1000003 end
  end
  check = (check + s + m[n][n]) % 1000003
end
print(check)
