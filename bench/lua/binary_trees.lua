-- Allocation-heavy work: binary trees of small tables built, walked and dropped, with one
-- long-lived tree kept alive the whole time so the collector has old data to traverse.
local function make(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return { make(depth), make(depth) }
end

local function count(tree)
  local left = tree[1]
  if left then return 1 + count(left) + count(tree[2]) end
  return 1
end

local maxdepth = 12
local check = count(make(maxdepth + 1))
local longlived = make(maxdepth)
for depth = 4, maxdepth, 2 do
  local iterations = 2 ^ (maxdepth - depth + 4)
  local nodes = 0
  for _ = 1, iterations do nodes = nodes + count(make(depth)) end
  check = (check + nodes % 1000003 * depth) % 1000003
end
check = (check + count(longlived)) % 1000003
print(check)
