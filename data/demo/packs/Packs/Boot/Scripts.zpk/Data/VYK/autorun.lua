-- The demo's engine autorun script: the engine's script classes, compiled by a boot operation.

local CObject = {}
CObject.__index = CObject
CObject.class = "CObject"

function CObject:new(obj)
	obj = obj or {}
	setmetatable(obj, self)
	return obj
end

function CObject:delete()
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

DefineClass("DemoBuilding", "CObject", {
	__enumflags = 0x100,
	radius = 600,
	fade_distance_min = 8000,
	fade_distance_max = 9000,
	terrain_ao_modifier = 60,
	minimap_size = 4,
})
DefineClass("DemoHouse", "DemoBuilding", {
	entity = "house",
	minimap_color = 0x00C08040,
	ParSystem = "chimney_smoke",
})

local count = 0
for _ in pairs(g_Classes) do count = count + 1 end
print("demo: engine classes ready (" .. count .. " class" .. (count == 1 and "" or "es") .. ")")
