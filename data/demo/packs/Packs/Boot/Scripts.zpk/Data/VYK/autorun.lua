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

g_Classes = g_Classes or {}
g_Classes.CObject = CObject

local count = 0
for _ in pairs(g_Classes) do count = count + 1 end
print("demo: engine classes ready (" .. count .. " class" .. (count == 1 and "" or "es") .. ")")
