-- The demo's global autorun script: run once at boot after every script library is registered.
-- It defines every script entry point the engine calls at boot and on each pass, and quits the
-- demo after a few frames.

print("demo: global autorun started")

g_Classes = g_Classes or {}
keybindings = keybindings or {}
terminal = terminal or {}

-- The window's events: the demo takes no input and lets every event go on.
function terminal.KbEvent(name, character, key, repeated) end
function terminal.MouseEvent(name, pos) end
function terminal.SysEvent(name) end

-- Files of the game's folders changed (a savegame written, content edited): the demo reloads nothing.
function FileSystemChanged(changes) end

-- The console of the user interface: lines are kept and shown on demand.
UI = UI or {}
local console_lines = {}
local console_shown = false

function UI.AddConsoleLog(text, flag)
	console_lines[#console_lines + 1] = tostring(text)
	if console_shown then print("console: " .. tostring(text)) end
end

function UI.ShowConsoleLog(show)
	console_shown = show and true or false
end

function UI.DestroyConsole()
	console_lines = {}
end

-- The ending loop runs until something quits: the demo's splash has nothing to show.
function UI.ShowSplashEnding()
	print("demo: ending splash")
	quit()
end

-- Translation: the text of an entry [[id][text][comment]].
function TranslateText(text)
	if string and string.match then
		local t = string.match(text, "^%[%[[^%]]*%]%[(.-)%]%[.-%]%]$")
		if t then return t end
	end
	return text
end

-- Time enters the game through these: the engine offers a target time and a setter.
local real_time, game_time = 0, 0

function AdvanceRealTime(target, set)
	real_time = target
	if set then set(target) end
end

function AdvanceGameTime(target, set)
	game_time = target
	if set then set(target) end
end

function RealTime()
	return real_time
end

-- Signals: the engine raises "OnRender" once per new frame. The demo changes to its world, saves
-- the game into the per-user folder, loads that savegame back and quits after 30 frames.
local frames = 0
local quit_after_frames = 30
local step = "start"
local save_path

-- The world is seen through a third-person camera 30 m off the island's centre, and the renderer
-- draws scenes from then on.
local function ShowWorld()
	camera3p.Activate()
	camera3p.SetEye(point(-3000, -3000, 2000), 0)
	camera3p.SetLookAt(point(0, 0, 0), 0)
	if SetRenderMode then SetRenderMode("scene") end
end

local function DemoStep()
	if step == "start" and frames >= 3 then
		EngineChangeWorld("Missions/Demo")
		ShowWorld()
		print("demo: world Missions/Demo started")
		step = "world"
	elseif step == "world" then
		save_path = SaveGame("")
		print("demo: saving " .. tostring(save_path))
		step = "saving"
	elseif step == "saving" and not IsGameSaving() then
		print("demo: saved, error code " .. LastSaveError())
		LoadGame(save_path)
		step = "loading"
	elseif step == "loading" and not IsGameLoading() then
		print("demo: loaded, error code " .. LastSaveError())
		step = "done"
	end
end

function RaiseSignal(name, ...)
	if name == "OnRender" then
		frames = frames + 1
		DemoStep()
		if frames == quit_after_frames then
			print("demo: " .. frames .. " frames rendered, quitting")
			quit()
		end
	end
end

-- Savegames: the script part of the game.
function GetLuaSaveGameData()
	return { frames = frames }
end

function GetLuaLoadGamePermanents()
	return {}
end

function LuaLoadGameData(data)
	frames = data and data.frames or 0
end

function LoadGameFailed(err)
	print("demo: loading the game failed: " .. tostring(err))
end

function MissionAutodone()
end

function LuaAutoDone()
	print("demo: LuaAutoDone")
end

-- Class helpers the engine calls. ClassDescendants answers a set: the names of every class
-- whose ancestors include classname (each is also handed to fn when one is given).
function ClassDescendants(classname, fn)
	local descendants = {}
	for name, class in pairs(g_Classes) do
		local ancestors = rawget(class, "__ancestors")
		if type(ancestors) == "table" and ancestors[classname] then
			descendants[name] = true
			if fn then fn(name, class) end
		end
	end
	return descendants
end

function CopyObj(obj)
	local copy = {}
	for k, v in pairs(obj) do copy[k] = v end
	return setmetatable(copy, getmetatable(obj))
end

function getline(file, line)
	return ""
end

-- The per-user folders: "AppData" and "MyDocuments" in the virtual file system.
if SetupDirectories then
	SetupDirectories(false)
	print("demo: user folders " .. (IsFolderUnpacked(ConvertToOSPath("AppData")) and "mounted" or "not mounted"))
end

-- The demo runs unattended, headless too, where its window never gets the focus: it draws and plays
-- on without it.
SetVar("config.RunUnfocused", 1)
SetVar("zq.RenderUnfocused", 1)
-- The renderer asks for the options first; the demo keeps the configured ones.
function ApplyOptions()
	print("demo: options applied")
end
-- Shadow biases by kind of object (the renderer reads them once it is up): the default entry and
-- the terrain's.
ShadowBias = {
	default = { sssb = "0", faces = "front" },
	terrain = { sssb = "0.75", ssrb = "0.01", faces = "back" },
}
-- The renderer: the configured window size, or 1024 x 768 when none is configured.
InitRenderEngine(1, 1, 1024, 768)

print("demo: greeting " .. dofile("Data/VYK/greeting.lua"))
print("demo: language pack " .. dofile("Data/VYK/language.lua"))
print("demo: global autorun finished")
