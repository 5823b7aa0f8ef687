-- Mixed object simulation: units (tables with methods through a class) moved and damaged every
-- step; dead ones are replaced by new units, so objects keep being made and dropped.
local Unit = {}
Unit.__index = Unit
local size = 4096

function Unit.new(id)
  return setmetatable({ id = id, x = id * 37 % size, y = id * 91 % size,
                        vx = id % 7 + 1, vy = id % 5 + 1, hp = 50 + id % 50 }, Unit)
end

function Unit:move()
  self.x = (self.x + self.vx) % size
  self.y = (self.y + self.vy) % size
end

function Unit:damage(d)
  self.hp = self.hp - d
  return self.hp <= 0
end

local units = {}
local nextid = 1
for i = 1, 1000 do units[i] = Unit.new(nextid); nextid = nextid + 1 end
local deaths = 0
for step = 1, 1500 do
  for i = 1, #units do
    local u = units[i]
    u:move()
    if u:damage((u.x + u.y + step) % 7) then
      deaths = deaths + 1
      units[i] = Unit.new(nextid)
      nextid = nextid + 1
    end
  end
end
local check = deaths
for i = 1, #units do
  local u = units[i]
  check = (check + u.x * 3 + u.y + u.hp) % 1000003
end
print(check)
