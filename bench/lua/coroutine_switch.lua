-- Coroutine switches alone: 10 million resume/yield round trips, one value each way, half through
-- coroutine.resume and half through a wrap function, with little other work on either side.
local co = coroutine.create(function(a)
  while true do a = coroutine.yield(a + 1) end
end)
local resume = coroutine.resume
local x = 0
for _ = 1, 5000000 do
  local _, v = resume(co, x)
  x = v % 1000
end
local g = coroutine.wrap(function()
  local yield = coroutine.yield
  local i = 0
  while true do i = i + 1 yield(i) end
end)
local s = 0
for _ = 1, 5000000 do s = (s + g()) % 1000003 end
print((x + s) % 1000003)
