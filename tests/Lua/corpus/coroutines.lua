-- Coroutines: generators, passing values both ways, status and errors.
local function gen(n)
  return coroutine.wrap(function()
    for i = 1, n do coroutine.yield(i) end
  end)
end
local out = {}
for v in gen(5) do out[#out + 1] = v end
print(table.concat(out, " "))

local co = coroutine.create(function(a, b)
  print("start", a, b)
  local c = coroutine.yield(a + b)
  print("got", c)
  local d, e = coroutine.yield(c * 2)
  print("got", d, e)
  return "done", 99
end)
print(coroutine.status(co))
print(coroutine.resume(co, 1, 2))
print(coroutine.status(co))
print(coroutine.resume(co, 10))
print(coroutine.resume(co, "x", "y"))
print(coroutine.status(co))
print(coroutine.resume(co))

local bad = coroutine.create(function() error("inside") end)
print(coroutine.resume(bad))
local bad2 = coroutine.create(function() error({code = 7}) end)
local ok, err = coroutine.resume(bad2)
print(ok, type(err), err.code)

-- producer and consumer
local function producer()
  return coroutine.create(function()
    for _, w in ipairs({"alpha", "beta", "gamma"}) do coroutine.yield(w) end
    return nil
  end)
end
local function filter(prod)
  return coroutine.create(function()
    while true do
      local _, w = coroutine.resume(prod)
      if not w then return nil end
      coroutine.yield(w:upper())
    end
  end)
end
local f = filter(producer())
while true do
  local _, w = coroutine.resume(f)
  if not w then break end
  print(w)
end

-- permutations generator
local function permgen(a, n)
  n = n or #a
  if n <= 1 then coroutine.yield(a) else
    for i = 1, n do
      a[n], a[i] = a[i], a[n]
      permgen(a, n - 1)
      a[n], a[i] = a[i], a[n]
    end
  end
end
local count = 0
for p in coroutine.wrap(function() permgen({1, 2, 3, 4}) end) do
  count = count + 1
  if count <= 3 then print(table.concat(p, ",")) end
end
print("perms", count)

print(type(coroutine.create(function() end)))
local inner
inner = coroutine.create(function() return coroutine.status(inner) end)
print(coroutine.resume(inner))
print(pcall(coroutine.resume, 1))
local w = coroutine.wrap(function() return 1 end)
w()
print(pcall(w))
print(coroutine.resume(coroutine.create(function(...) return select("#", ...), ... end), 1, nil, 3))
