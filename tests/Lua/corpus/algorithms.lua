-- Classic integer algorithms: sieve, binary search, insertion and merge sort, queues, matrices.
local function sieve(n)
  local composite, primes = {}, {}
  for i = 2, n do
    if not composite[i] then
      primes[#primes + 1] = i
      for j = i * i, n, i do composite[j] = true end
    end
  end
  return primes
end
local primes = sieve(1000)
print(#primes, primes[1], primes[100], primes[#primes])

local function bsearch(t, x)
  local lo, hi = 1, #t
  while lo <= hi do
    local mid = lo + (hi - lo - (hi - lo) % 2) / 2
    if t[mid] == x then return mid elseif t[mid] < x then lo = mid + 1 else hi = mid - 1 end
  end
  return nil
end
print(bsearch(primes, 997), bsearch(primes, 2), bsearch(primes, 4), bsearch(primes, 541))

local function insertion(t)
  for i = 2, #t do
    local v, j = t[i], i - 1
    while j >= 1 and t[j] > v do t[j + 1] = t[j]; j = j - 1 end
    t[j + 1] = v
  end
  return t
end
print(table.concat(insertion({9, 4, 7, 1, 8, 2, 2, 0}), " "))

local function merge_sort(t)
  if #t <= 1 then return t end
  local half = (#t - #t % 2) / 2
  local left, right = {}, {}
  for i = 1, #t do if i <= half then left[#left + 1] = t[i] else right[#right + 1] = t[i] end end
  left, right = merge_sort(left), merge_sort(right)
  local out, i, j = {}, 1, 1
  while i <= #left and j <= #right do
    if left[i] <= right[j] then out[#out + 1] = left[i]; i = i + 1 else out[#out + 1] = right[j]; j = j + 1 end
  end
  while i <= #left do out[#out + 1] = left[i]; i = i + 1 end
  while j <= #right do out[#out + 1] = right[j]; j = j + 1 end
  return out
end
local data = {}
local seed = 12345
for i = 1, 200 do seed = (seed * 1103 + 12345) % 65536; data[i] = seed % 1000 end
local sorted = merge_sort(data)
print(sorted[1], sorted[100], sorted[200], #sorted)
table.sort(data)
local same = true
for i = 1, #data do if data[i] ~= sorted[i] then same = false end end
print("merge == table.sort", same)

-- a queue with two indices
local Queue = {}
Queue.__index = Queue
function Queue.new() return setmetatable({first = 1, last = 0, items = {}}, Queue) end
function Queue:push(v) self.last = self.last + 1; self.items[self.last] = v end
function Queue:pop()
  if self.first > self.last then return nil end
  local v = self.items[self.first]
  self.items[self.first] = nil
  self.first = self.first + 1
  return v
end
-- breadth-first search on a grid
local grid = {
  "S.#.....",
  ".##.###.",
  "....#...",
  ".##...#E",
}
local H, W = #grid, #grid[1]
local function cell(r, c) return grid[r]:sub(c, c) end
local dist = {}
local q = Queue.new()
q:push({1, 1}); dist[1 * 100 + 1] = 0
local goal
while true do
  local p = q:pop()
  if not p then break end
  local r, c = p[1], p[2]
  if cell(r, c) == "E" then goal = dist[r * 100 + c]; break end
  for _, d in ipairs({{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) do
    local nr, nc = r + d[1], c + d[2]
    if nr >= 1 and nr <= H and nc >= 1 and nc <= W and cell(nr, nc) ~= "#" and not dist[nr * 100 + nc] then
      dist[nr * 100 + nc] = dist[r * 100 + c] + 1
      q:push({nr, nc})
    end
  end
end
print("bfs", goal)

-- matrix product
local function matmul(a, b)
  local n, m, p = #a, #b, #b[1]
  local c = {}
  for i = 1, n do
    c[i] = {}
    for j = 1, p do
      local s = 0
      for k = 1, m do s = s + a[i][k] * b[k][j] end
      c[i][j] = s
    end
  end
  return c
end
local m = matmul({{1, 2}, {3, 4}}, {{5, 6}, {7, 8}})
print(m[1][1], m[1][2], m[2][1], m[2][2])
local id = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}
local r = matmul(id, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})
print(r[3][1], r[3][2], r[3][3])

-- collatz lengths
local best, bestn = 0, 0
for n = 1, 3000 do
  local len, x = 1, n
  while x ~= 1 do
    if x % 2 == 0 then x = x / 2 else x = 3 * x + 1 end
    len = len + 1
  end
  if len > best then best, bestn = len, n end
end
print("collatz", bestn, best)
