-- The demo's engine autorun script: the engine's script classes, compiled by a boot operation.

-- Game objects: the engine makes an object's table through its class's new, handing it the engine
-- object; the table keeps it under "__cobject", is entered in __cobjectToCObject, where the engine
-- looks objects up, and reaches the engine's object methods through the class chain.
__cobjectToCObject = __cobjectToCObject or {}

-- The engine reads a class's numbers through its class chain and takes a missing one as -1 (every
-- flag set): the base class gives each its default. Objects are live (1) and visible (8): the
-- renderer only walks visible objects.
local CObject = setmetatable({
	__enumflags = 0x9, __gameflags = 0, __classflags = 0,
	scale_dev = 0, color_dev = 0, radius = 0, pfclass = 0,
	minimap_size = 0, minimap_color = 0, minimap_priority = 0,
	fade_distance_min = 0, fade_distance_max = 0, fade_distance_range = 0,
	trail_length = 0, apply_surfaces_order = 0, terrain_ao_modifier = 0,
	dtm_priority_modifier = -1, -- the entity's texture priority: -1 the full 1000 per mille
}, { __index = g_CObjectFuncs })
CObject.__index = CObject
CObject.class = "CObject"

function CObject:new(cobject)
	local obj = setmetatable({}, self)
	if type(cobject) == "userdata" then
		obj.__cobject = cobject
		__cobjectToCObject[cobject] = obj
	end
	if ObjectCreated then ObjectCreated(obj) end  -- the game's own bookkeeping
	return obj
end

function CObject:delete()
	if self.__cobject then __cobjectToCObject[self.__cobject] = nil end
end

CObject.__parents = {}
CObject.__ancestors = {}

g_Classes = g_Classes or {}
g_Classes.CObject = CObject

-- A class derives from its parents through its metatable and lists its parents and the set of
-- its ancestors, which the engine reads.
local function DefineClass(name, parent, properties)
	local class = properties
	class.__index = class
	class.class = name
	class.__parents = { parent }
	class.__ancestors = { [parent] = true }
	for ancestor in pairs(g_Classes[parent].__ancestors) do class.__ancestors[ancestor] = true end
	g_Classes[name] = setmetatable(class, g_Classes[parent])
	return class
end

-- The island's objects; each makes its table when placed (class flag 1). Houses, trees and workers
-- show on the minimap as squares of their minimap_size (engine units) in their minimap_color; where
-- two overlap the lower minimap_priority is drawn over the higher: workers over houses over trees.
DefineClass("DemoBuilding", "CObject", {
	__classflags = 1,
	__enumflags = 0x108,
	radius = 600,
	fade_distance_min = 8000,
	fade_distance_max = 9000,
	terrain_ao_modifier = 60,
	minimap_size = 1600,
	minimap_priority = 1,
})
DefineClass("DemoHouse", "DemoBuilding", {
	entity = "house",
	minimap_color = 0x00C08040,
})
-- Trees are billboarded (class flag 4): GenerateBillboards() draws them into the atlas from their
-- entity's unanimated state "still" (the swaying idle is not drawn there), and with
-- zq.ObjectBillboards on, distant ones draw as quads from it. State names are numbered in the
-- order of the entity list, where the tree follows the worker: "still" takes a number after
-- "walk", and the numbers the game's world and savegames hold stay as they were.
DefineClass("DemoTree", "CObject", {
	__classflags = 5,
	entity = "tree",
	radius = 100,
	fade_distance_min = 12000,
	fade_distance_max = 14000,
	minimap_size = 1000,
	minimap_color = 0x00206020,
	minimap_priority = 2,
})
-- Grass tufts bake into the terrain's grass (class flag 2): the world start places them as packed
-- grass entries, which the renderer draws in blocks, and the game saves with the map.
DefineClass("DemoGrass", "CObject", {
	__classflags = 2,
	entity = "grass",
	radius = 30,
})
-- Smoke over a chimney: a particle object of the chimney-smoke system.
DefineClass("DemoSmoke", "CObject", {
	ParSystem = "particles/chimneysmoke",
})
-- A worker walks on the land pass class 0; the demo's script (the global autorun) moves it. It is
-- live, visible and selectable (efSelectable): a click picks it.
DefineClass("DemoWorker", "CObject", {
	__classflags = 1,
	__enumflags = 0x40009,
	entity = "worker",
	radius = 50,
	pfclass = 0,
	fade_distance_min = 6000,
	fade_distance_max = 7000,
	minimap_size = 800,
	minimap_color = 0x00F0F0F0,
	minimap_priority = 0,
})

-- Shapes drawn by the renderer (class flag 0x100, a code renderable): an object of "Sphere" or a
-- class derived from it is a wire sphere of its "radius" (engine units) in its "color" round its
-- position. It takes no part in the game: no entity, no surfaces, no minimap marker.
DefineClass("Sphere", "CObject", {
	__classflags = 0x101,
	radius = 100,
	color = -1,
})

-- The marker of a worker's next goal (DemoShowGoals in config.lua): a golden sphere of 1.5 m.
DefineClass("DemoGoal", "Sphere", {
	radius = 150,
	color = 0xFFFFC800,
})

-- Roads: every road class descends from "RoadBase", which the road system links. A road piece
-- (enumeration flags 0x200000, and 8: visible) is shaped by its member "RoadSpline", four control points. Points
-- are engine values that a savegame does not keep, so a piece keeps its course as numbers
-- (x and y of each point, in "course") and the class answers "RoadSpline" from them; the heights
-- come from the terrain.
DefineClass("RoadBase", "CObject", {
	__classflags = 1,
	__enumflags = 0x200009,
})
local DemoRoad = DefineClass("DemoRoad", "RoadBase", {
	entity = "RoadSpline",
	radius = 600,
})
function DemoRoad.__index(road, key)
	if key == "RoadSpline" then
		local course = rawget(road, "course")
		if type(course) ~= "table" then return nil end
		local spline = {}
		for i = 1, #course - 1, 2 do spline[#spline + 1] = point(course[i], course[i + 1]) end
		return spline
	end
	return DemoRoad[key]
end

local count = 0
for _ in pairs(g_Classes) do count = count + 1 end
print("demo: engine classes ready (" .. count .. " class" .. (count == 1 and "" or "es") .. ")")

-- The terrain types the island's type map paints (data/demo/terrain/Island.lua): 0 sea floor,
-- 1 sand, 2 grass, 3 the hill's rock, 4 the river bed; the build makes their textures (128 texels a
-- side, repeated `tiles` times over a 32 m patch).
TerrainTextures = {
	terrains = {
		[0] = { name = "SeaFloor", diffuse = "Textures/Terrain/seafloor.tga", normal = "Textures/Terrain/ground.norm.tga", tiles = 2 },
		[1] = { name = "Sand", diffuse = "Textures/Terrain/sand.tga", normal = "Textures/Terrain/ground.norm.tga", tiles = 3 },
		[2] = { name = "Grass", diffuse = "Textures/Terrain/grass.tga", normal = "Textures/Terrain/ground.norm.tga", tiles = 2 },
		[3] = { name = "Rock", diffuse = "Textures/Terrain/rock.tga", normal = "Textures/Terrain/ground.norm.tga", tiles = 2, angle = 30 },
		[4] = { name = "RiverBed", diffuse = "Textures/Terrain/riverbed.tga", normal = "Textures/Terrain/ground.norm.tga", tiles = 3 },
	},
}
-- The ground is drawn with its types' textures (the engine draws none by default).
SetVar("zq.TerrainTexture", 1)
-- Patches within 200 m of the camera are drawn whole from their own vertex slots; farther ground
-- is drawn in ever coarser blocks.
SetVar("zq.LOD2Distance", 200)
SetVar("zq.LOD4Distance", 400)
SetVar("zq.LOD8Distance", 800)
SetVar("zq.LOD16Distance", 1600)
