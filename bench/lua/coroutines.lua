-- Coroutines: generators resumed and yielded in a loop, values passed both ways, and short-lived
-- coroutines made and finished, the way scripted tasks wait for the next step.
local function gen(n)
  return coroutine.wrap(function()
    for i = 1, n do coroutine.yield(i) end
  end)
end
local check = 0
for _ = 1, 20 do
  for v in gen(20000) do check = (check + v) % 1000003 end
end
local co = coroutine.create(function(a)
  while true do a = coroutine.yield((a * 3 + 1) % 65536) end
end)
local x = 1
for _ = 1, 400000 do
  local ok, v = coroutine.resume(co, x)
  x = v
end
check = (check + x) % 1000003
for i = 1, 50000 do
  local c = coroutine.create(function(p, q) local r = coroutine.yield(p + q) return r * 2 end)
  local _, s = coroutine.resume(c, i, 1)
  local _, t = coroutine.resume(c, s)
  check = (check + t + (coroutine.status(c) == "dead" and 1 or 0)) % 1000003
end
print(check)
