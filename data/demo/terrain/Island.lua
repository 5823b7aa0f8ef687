-- The demo island's terrain, made at build time by realmgen with the engine's terrain functions
-- after the placement list (objects.lua) ran. The map is 513 x 513 height samples, 1024 m a side;
-- heights are in engine units (100 to the metre). The island, about 512 m across, stands in the
-- sea: a grass plain 15 m high with sandy shores, a hill in the north-west, and a river that cuts
-- in from the south coast to the middle of the island, too deep to wade and with steep banks, so
-- that a walk from one side to the other goes round its head.

local centre = point(51200, 51200)
local sea_level = 1000
local plain = 1500

-- The island: flat inside, sloping down into the sea floor at height 0.
terrain.SetHeightCircle(centre, 22000, 26000, plain)

-- The hill: a gentle climb to a flat top 20 m above the plain.
local hill = point(44000, 58000)
terrain.SetHeightCircle(hill, 2000, 9000, plain + 2000)

-- The river: circles of bed along its course, from beyond the south shore to the island's middle,
-- with a bend halfway.
local bed = 300
local course = { { 60000, 22000 }, { 61500, 36000 }, { 60000, 50000 } }
for leg = 1, #course - 1 do
	local from, to = course[leg], course[leg + 1]
	local steps = 40
	for i = 0, steps do
		local x = from[1] + (to[1] - from[1]) * i / steps
		local y = from[2] + (to[2] - from[2]) * i / steps
		terrain.SetHeightCircle(point(x, y), 700, 1100, bed)
	end
end

-- Each house stands on level ground: the mean height around it, over a pad a little larger
-- than the house.
for _, object in ipairs(DemoObjects) do
	if object[1] == "DemoHouse" then
		local pos = point(object[2], object[3])
		terrain.SetHeightCircle(pos, 900, 1500, terrain.GetAreaHeight(pos, 900))
	end
end

terrain.SetWaterLevel(sea_level)

-- Terrain types: 0 sea floor, 1 sand, 2 grass, 3 the hill's rock, 4 the river bed.
terrain.ClearType(0)
terrain.SetTypeCircle(centre, 26000, 1)
terrain.SetTypeCircle(centre, 21000, 2)
terrain.SetTypeCircle(hill, 3000, 3)
for leg = 1, #course do
	terrain.SetTypeCircle(point(course[leg][1], course[leg][2]), 1200, 4)
end

-- Passability: land cells steeper than 30 degrees or under water are closed; the game sets the
-- same limits (Data/VYK/Global/autorun.lua).
SetVar("const.MaxPassableTerrainSlope", 30)
SetVar("const.MaxPassableWaterDepth", 0)
terrain.CalcWaterPass()
terrain.RebuildPassability()

terrain.SaveHeightMap("Island.terrain")
terrain.SaveHeightMap("Island.visible.terrain", true)
terrain.SaveWaterHeightMap("Island.water")
terrain.SaveTypeMap("Island.type")
SaveTerrainGrid("Island.grid.land", "land")
SaveTerrainGrid("Island.grid.watr", "water")
SaveTerrainGrid("Island.grid.gate", "gate")
SaveTerrainGrid("Island.grid.road", "road")
print("realmgen: island of " .. terrain.GetMapWidth() / 100 .. " x " .. terrain.GetMapHeight() / 100 .. " m written")
