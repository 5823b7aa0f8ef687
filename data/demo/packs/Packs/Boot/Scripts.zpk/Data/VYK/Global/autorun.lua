-- The demo's global autorun script: run once at boot after every script library is registered.
-- It defines every script entry point the engine calls at boot and on each pass, and quits the
-- demo after a few frames.

print("demo: global autorun started")

g_Classes = g_Classes or {}
keybindings = keybindings or {}
terminal = terminal or {}

-- The window's events: keys reach the demo through `keybindings`, the mouse through
-- terminal.MouseEvent (both below); every other event goes on.
function terminal.KbEvent(name, character, key, repeated) end
function terminal.SysEvent(name) end
-- The full-screen movie played once at start has ended (or was stopped).
function terminal.OnBinkStopped() print("demo: full-screen movie stopped") end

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

-- ---- The demo's options ----------------------------------------------------------------------------
-- config.lua of the install folder may set them: DemoWorkers (how many workers walk, 50 by default),
-- DemoContinue (a savegame to load at pass 20 instead of playing the whole run) and DemoPathDump (a
-- file that receives every path a worker starts walking). DemoBenchmark measures the first run's
-- logic passes and its path requests in real time and prints the figures at the end. DemoDebugDraw
-- draws two graphs (logic-pass time, walking workers) and every walking worker's current leg.
-- DemoBakedTerrain bakes the island's ground once at the start and draws it baked in the distance
-- (zq.UseBakedTerrain). DemoShowGoals marks each worker's next goal with a sphere.
-- DemoGenerateBillboards: at that pass of the first run the billboard atlas of the billboarded
-- classes is asked for (GenerateBillboards()); the renderer writes it into "write/textures/".
DemoWorkers, DemoContinue, DemoPathDump, DemoBenchmark, DemoDebugDraw = 50, nil, nil, nil, nil
DemoBakedTerrain, DemoShowGoals, DemoGenerateBillboards = nil, nil, nil
-- DemoScreenshot names a file that receives a picture of the interface, the camera's view and the
-- minimap once the world's first frames are drawn.
DemoScreenshot = nil
-- DemoPasses: the pass at which the first run loads its savegame of pass 100 and the replay ends
-- (200 by default; a multiple of ten above 100, or from 20 to 100 for a short run that saves at
-- half of it). DemoWindowed = false keeps the demo headless even
-- with a display (the executable reads it before it opens a window). DemoCameraStep: how far, in
-- world units, one press of W, A, S or D moves the camera. DemoInput: presses the demo makes by
-- itself, each { pass, binding } (a name of `keybindings`) or { pass, "select" } (a left click on
-- the worker the camera shows nearest to its look-at), as a player would make them. DemoShotPass:
-- the first run's frame of that pass is written, 64 x 64, into "AppData/DemoShot.png" (with
-- DemoSurfaceless = true, which the executable reads, drawn through OpenGL without a window).
DemoPasses, DemoWindowed, DemoCameraStep, DemoInput, DemoShotPass = 200, nil, 1000, nil, nil
-- DemoVideoModePass: at that pass of the first run the video mode changes to 1024 x 768 and then back
-- to the size it had, the world standing (phase "mode") until a frame is drawn in the mode it came
-- back to.
DemoVideoModePass = nil
-- DemoReloadPass: at that pass of the first run the worker's entity and its texture are reloaded as
-- when an artist saved them: the engine drops their render data and device texture, and the next
-- frames that draw a worker load them again.
DemoReloadPass = nil

-- What the demo does goes to the standard output and into the log.
local function Say(text)
	print(text)
	DebugPrint(text)
end

if not pcall(dofile, "config.lua") then Say("demo: config.lua not read; default options") end

-- ---- Time ----------------------------------------------------------------------------------------------
-- Until a world runs, real time flows as the engine offers it. Then every clock is the demo's own:
-- each logic pass of the running world moves game time by one fixed step and real time by one
-- millisecond (the animation clock, ten thousand times that by its factor, keeps pace with the game
-- clock), so pass N is the same moment of every clock on every run and on every machine, however
-- fast the machine is, and two runs save the same bytes. While a save or load is under way all of
-- them stand still.
local kStep = 100  -- game milliseconds per logic pass
local kRealStep = 1  -- real milliseconds per logic pass of a running world
local real_time = 0
local phase  -- the run's phase (below)
local running_phases = { first = true, replay = true, continued = true, playing = true }

-- After the run's story, in a window, the island plays on at the pace a player watches it: real time
-- is the engine's again (so its loop waits for the clock instead of spinning, and the animation clock
-- runs at its pace), and a pass is due every kStep milliseconds of the wall clock (a machine that fell
-- behind by more than half a second skips ahead rather than racing to catch up).
local kFreeTicks = kStep * 100  -- the wall clock's 10-microsecond ticks per pass
local free_due, free_pass

local function FreePassDue()
	local now = QueryPerformanceCounterPrecise()
	if free_due and now < free_due then return false end
	free_due = (free_due and now - free_due <= 5 * kFreeTicks) and free_due + kFreeTicks or now + kFreeTicks
	return true
end

function AdvanceRealTime(target, set)
	if phase == "boot" then
		real_time = target
	elseif running_phases[phase] then
		real_time = real_time + kRealStep
	elseif phase == "free" then
		free_pass = FreePassDue()
		real_time = target
	end
	if set then set(real_time) end
end

function RealTime()
	return real_time
end

-- ---- The world: what a savegame keeps --------------------------------------------------------------
-- world.pass and world.time count the passes and the game time; world.workers lists the workers in
-- handle order; world.goals the points they walk to (house doors and the sides of trees).
local world
local kIdle, kWalk
local created = 0  -- objects made so far: their order of creation is their order in the world
local last_created  -- the table of the object made last

function ObjectCreated(obj)
	created = created + 1
	obj.created = created
	last_created = obj
end

local path_dump

-- The benchmark's measures, in the engine's 10-microsecond ticks; never part of the world.
local bench = { passes = {}, path = 0 }

-- What the interface shows (drawn by RenderUIL below); never part of the world either.
local ui = { pass = 0, digest = "-", rebuilds = 0, cursor = "-", under = "nothing", sun = "-" }
local Ticks = QueryPerformanceCounterPrecise

local function FindPath(w, goal)
	if not bench.on then return pf.FindPath(w, goal) end
	local t0 = Ticks()
	local found = pf.FindPath(w, goal)
	bench.path = bench.path + (Ticks() - t0)
	return found
end

local function DumpPath(worker)
	if not path_dump then return end
	local start = worker:GetVisualPos()
	local line = { worker.handle, start:x(), start:y() }
	for _, p in ipairs(pf.GetCurrentPath(worker)) do
		line[#line + 1] = p:x()
		line[#line + 1] = p:y()
	end
	path_dump:write(table.concat(line, " "), "\n")
end

local function DoorOf(house)
	for spot = GetAllSpotsBeginIndex("house", kIdle), GetAllSpotsEndIndex("house", kIdle) - 1 do
		-- Spot names are read with a capital first letter: the entity's "door" is "Door".
		if GetSpotName("house", spot) == "Door" then return house:GetSpotPos(spot) end
	end
	return house:GetPos()
end

local function ChimneyOf(house)
	for spot = GetAllSpotsBeginIndex("house", kIdle), GetAllSpotsEndIndex("house", kIdle) - 1 do
		if GetSpotName("house", spot) == "Chimney" then return house:GetSpotPos(spot) end
	end
end

-- The placement list makes the houses and trees; the workers start at the houses' doors and smoke
-- rises from the chimneys.
-- Grass on the plain around the village: in every block (32 m) of the square, tufts at fixed
-- pseudo-random places, each entry packed as the game stores it (x and y in 1/256 of the block,
-- the class's place in the list handed over, size class 12 to 19, upright, a turn step).
local function PlaceDemoGrass()
	local placed, seed = 0, 12345
	local function nextRandom(n)
		seed = (seed * 1103 + 12345) % 65536
		return seed % n
	end
	for column = 11, 21 do
		for row = 10, 21 do
			local entries = {}
			for i = 1, 120 do
				local x, y = nextRandom(256), nextRandom(256)
				local size, turn = 12 + nextRandom(8), nextRandom(32)
				-- x in the top byte: the numbers are 32-bit, so the upper half of x is written as
				-- the negative value the packed word reads as.
				local top = x < 128 and x or x - 256
				entries[#entries + 1] = top * 16777216 + y * 65536 + size * 64 + 32 + turn
			end
			terrain.PlaceGrassVector(column, row, entries, { "DemoGrass" })
			placed = placed + #entries
		end
	end
	Say("demo: grass placed, " .. placed .. " tufts offered")
end

-- A short day over the run: dawn at once, noon by the save (pass 100), dusk at its end (pass 200).
-- The fades live in the realm's scene parameters and run in game time, so they are saved with the
-- game and a loaded game goes on with each fade where it was.
-- The sun crosses the sky with them: `pitch` is the angle of its light from the horizon it comes
-- from (degrees; 90 straight down, above 90 coming from the other side), so that the slopes facing
-- it light up and the others fall into shade.
local kDay = {
	dawn = { sun = 0xFFFF9A5A, sky = 0xFF5A6E9A, fog = 0xFFB49A8C, pitch = 25 },
	noon = { sun = 0xFFFFF4E0, sky = 0xFF8CB4E6, fog = 0xFFC8D2DC, pitch = 70 },
	dusk = { sun = 0xFFE6643C, sky = 0xFF463C6E, fog = 0xFF6E5064, pitch = 150 },
}
local kDayFade = 10000  -- game milliseconds from one time of day to the next
-- The haze over the island, in world units: clear air to 200 m, the far plane's 500 m wholly in
-- the haze. A new realm's range (0.5 m to 2 m once the renderer takes it as metres) would bury
-- everything in fog colour.
local kFog = { start = 20000, stop = 50000 }
local function FadeDay(to, duration)
	if not SetSunColor then return end
	SetSunColor(to.sun, duration)
	SetSkyColor(to.sky, duration)
	-- Both fog colours: objects blend between them by their direction to the sun, and a new
	-- realm's second one is white.
	SetFogColor(to.fog, duration)
	SetFogColor2(to.fog, duration)
	if SetSunPos then SetSunPos(30, to.pitch, duration) end
end
local function StartDay()
	if SetFogRange then
		SetFogRange(kFog.start, kFog.stop, 0)
		SetFogRange2(kFog.start, kFog.stop, 0)
	end
	-- The renderer reads the fades on the session's real-time clock, which runs on while the world
	-- waits for a frame: a run that writes the frame of DemoShotPass stands at noon from the start,
	-- so that its picture is the pass's alone.
	if DemoShotPass then
		FadeDay(kDay.noon, 0)
	else
		FadeDay(kDay.dawn, 0)
		FadeDay(kDay.noon, kDayFade)
	end
	-- The island's air: a small room, a short decay, the sound wholly diffuse.
	if SetReverbParameters then SetReverbParameters({ Room = -1000, DecayTime = 1500, Diffusion = 100, Density = 100 }, 0) end
end

-- The sun colour's red, green and blue as text (the colour's top bit, alpha, dropped first so that
-- the number is not negative).
local function SunColourText()
	local c = GetSunColor and GetSunColor() or 0
	if c < 0 then c = c + 2147483647 + 1 end
	return (c / 65536 % 256) .. " " .. (c / 256 % 256) .. " " .. (c % 256)
end

-- One road piece between the doors of two houses the start camera looks at (the fourth and the
-- fifth of the placement list, north-east of it): a straight course with its inner control points
-- at a third and two thirds, kept as numbers (see the road class). It is laid after the workers'
-- goals are drawn, so the workers walk as they did before it.
local function LayRoad(from, to)
	local a, b = DoorOf(from), DoorOf(to)
	local dx, dy = b:x() - a:x(), b:y() - a:y()
	PlaceAndInit2("DemoRoad", a:x(), a:y(), nil, 0)
	local road
	for _, obj in pairs(__cobjectToCObject) do
		if obj.class == "DemoRoad" then road = obj end
	end
	if not road then
		Say("demo: road not laid")
		return
	end
	road.course = { a:x(), a:y(), a:x() + dx / 3, a:y() + dy / 3, a:x() + dx * 2 / 3, a:y() + dy * 2 / 3, b:x(), b:y() }
	UpdateRoadSystem()
	Say("demo: road of " .. road:Road_GetLength() .. " units")
end

-- DemoShowGoals: a sphere (the engine's shape class "Sphere", drawn by the renderer) for each
-- worker, moved to the goal it draws next. The spheres take no part in the game: they have no
-- surfaces, block nothing and enter no digest.
local function PlaceGoalMarkers()
	if not DemoShowGoals then return end
	local placed = 0
	for _, w in ipairs(world.workers) do
		local at = w:GetPos()
		last_created = nil
		PlaceAndInit2("DemoGoal", at:x(), at:y(), nil, 0)
		w.goal_marker = last_created
		if last_created then placed = placed + 1 end
	end
	Say("demo: goal markers placed for " .. placed .. " workers")
end

local function StartWorld()
	kIdle, kWalk = GetStateIdx("idle"), GetStateIdx("walk")
	world = { pass = 0, time = 0, placed = 0, workers = {}, goals = {} }
	dofile("Missions/Demo/Island/objects.lua")
	local before = created
	for _, o in ipairs(DemoObjects) do PlaceAndInit2(o[1], o[2], o[3], nil, o[4]) end
	world.placed = created - before
	PlaceDemoGrass()
	-- A realm starts with its passability refreshes held while its objects are placed: now that
	-- they stand, the pass grids are made once, houses and all.
	ResumePassEdits()
	local houses = {}
	for cobject, obj in pairs(__cobjectToCObject) do
		if obj.class == "DemoHouse" then houses[#houses + 1] = obj end
	end
	-- Tables are walked in no fixed order: the goals are sorted by position so every run has the same.
	for _, obj in pairs(__cobjectToCObject) do
		local p = obj.class == "DemoHouse" and DoorOf(obj) or obj:GetPos() + point(200, 0)
		world.goals[#world.goals + 1] = { p:x(), p:y() }
	end
	table.sort(world.goals, function(a, b) return a[1] < b[1] or a[1] == b[1] and a[2] < b[2] end)
	table.sort(houses, function(a, b) return a.created < b.created end)
	world.houses = houses
	for handle = 1, DemoWorkers do
		local door = DoorOf(houses[(handle - 1) % #houses + 1])
		PlaceAndInit2("DemoWorker", door:x() + (handle % 7) * 60, door:y() - (handle % 5) * 60, nil, 0)
	end
	local workers = {}
	for _, obj in pairs(__cobjectToCObject) do
		if obj.class == "DemoWorker" then workers[#workers + 1] = obj end
	end
	table.sort(workers, function(a, b) return a.created < b.created end)
	for handle, w in ipairs(workers) do
		w.handle = handle
		w.next_time = 0
		world.workers[handle] = w
	end
	local smoking = 0
	for _, house in ipairs(houses) do
		local chimney = ChimneyOf(house)
		if chimney then
			PlaceAndInit2("DemoSmoke", chimney:x(), chimney:y(), chimney:z(), 0)
			smoking = smoking + 1
		end
	end
	Say("demo: smoke over " .. smoking .. " chimneys")
	-- A campfire before the first house, made as scripts make particle effects (the particle
	-- object's class, the system's file named with its ending).
	local fire = PlaceParticles("particles/campfire.par.xml", "DemoSmoke")
	if fire then fire:SetPos(DoorOf(houses[1]) + point(300, -300), 0) end
	Say("demo: campfire " .. (fire and "burning" or "not made"))
	LayRoad(houses[4], houses[5])
	PlaceGoalMarkers()
	Say("demo: world started, " .. world.placed .. " objects placed, " .. #world.workers .. " workers")
	StartDay()
	-- Every state of the classes' entities has its render data now; one drawn by the error meshes
	-- (a file missing or of an unknown kind) is counted apart.
	local ready, errors = 0, 0
	for _, class in ipairs({ "DemoHouse", "DemoTree", "DemoWorker" }) do
		local entity = g_Classes[class].entity
		for _, state in ipairs(g_CObjectFuncs.EnumValidStates(entity)) do
			if g_CObjectFuncs.IsErrorState(entity, state) then errors = errors + 1 else ready = ready + 1 end
		end
	end
	Say("demo: entity states ready: " .. ready .. ", error states: " .. errors)
end

-- Path requests a pass may make. A request can search far over the island: thousands of workers
-- standing up at once (every one at the start) would make single passes take a second. The workers
-- due for a path on a pass are served round the list of handles, starting after the last one served
-- (world.path_served, saved with the game), as many as the budget allows; the others keep standing
-- and ask again on the next pass, so none waits for more than its turn.
-- The budget is in requests and in the cells the pass's searches expanded: a search toward an
-- open goal expands few cells, one that runs into the river's bank all it may (kSearchDepth), so
-- eight of those would cost a pass as much as several dozen short ones. Serving stops once the
-- pass has searched kPathCellsPerPass cells, so a pass searches at most that and one search more.
-- The count is taken from the paths themselves, never from a clock: the same game serves the same
-- workers on every machine and after a load.
local kPathRequestsPerPass = 8
local kPathCellsPerPass = 16384
-- The parent links a search stores (the pathfinder configuration's pqInitSize + 1, below): no
-- search expands more cells.
local kSearchDepth = 4097

-- The cells w's search expanded, as its answer tells: a search that reached its goal expanded
-- about the cells its path crosses on the grid (its legs' lengths along x and y in 50-unit cells);
-- one that found no path, or a partial one, ran to its depth.
local function SearchCells(w, found)
	if not found then return kSearchDepth end
	local points, partial = pf.GetCurrentPath(w)
	if partial then return kSearchDepth end
	local cells = 0
	local x, y = w:GetVisualPos():xy()
	for _, p in ipairs(points) do
		local px, py = p:xy()
		cells = cells + (px > x and px - x or x - px) + (py > y and py - y or y - py)
		x, y = px, py
	end
	return cells / 50 + 1
end

-- One worker's move on a pass: on with its path, or, once it has stood its time, onto the list of
-- workers due for a path.
local function StepWorker(w, now, due)
	if now < w.next_time then return end
	if w.walking then
		local status, pos, time = pf.GetNextPoint(w)
		if status == 1 then
			w:SetPos(pos, time)
			w.next_time = now + time
			return
		end
		w.walking = false
		w:SetState(kIdle)
		w.next_time = now + 1000 + SyncRand(3000)
		return
	end
	due[#due + 1] = w
end

-- A new goal drawn from the synchronised generator and the path there; the cells the search
-- expanded.
local function StartWalk(w, now)
	local goal = world.goals[SyncRand(#world.goals) + 1]
	w.goal_x, w.goal_y = goal[1], goal[2]
	if w.goal_marker then w.goal_marker:SetPos(point(goal[1], goal[2]), 0) end
	w:SetState(kWalk)
	local found = FindPath(w, point(goal[1], goal[2]))
	local cells = SearchCells(w, found)
	if found then
		w.walking = true
		DumpPath(w)
	else
		w:SetState(kIdle)
		w.next_time = now + 1000
	end
	return cells
end

-- What the first run's path requests did: the passes that stopped serving at the cell budget, and
-- the most cells a pass searched.
local path_stats = { held = 0, most = 0 }

-- The pass's path requests: due lists the waiting workers in handle order.
local function ServePathRequests(due, now)
	local count = #due
	if count == 0 then return end
	local first = 1
	local served = world.path_served or 0
	while first <= count and due[first].handle <= served do first = first + 1 end
	local budget = count < kPathRequestsPerPass and count or kPathRequestsPerPass
	local cells = 0
	for i = 0, budget - 1 do
		if cells >= kPathCellsPerPass then
			if phase == "first" then path_stats.held = path_stats.held + 1 end
			break
		end
		local w = due[(first - 1 + i) % count + 1]
		cells = cells + StartWalk(w, now)
		world.path_served = w.handle
	end
	if phase == "first" and cells > path_stats.most then path_stats.most = cells end
end

-- A worker: where it is going (its logical position), where it is drawn now (its visual position on
-- the way there), its state and its goal.
local function WorkerHash(w)
	local x, y = w:GetPos():xy()
	local vx, vy = w:GetVisualPos():xy()
	return Network.CalculateHash(w.handle, x, y, vx, vy, w:GetState(), w.goal_x or -1, w.goal_y or -1)
end

-- The world's digest: the game time, the next draw of the synchronised generator (which stands for
-- its state: the same state draws the same number) and every worker in handle order.
local function Digest()
	local h = Network.CalculateHash(world.time, SyncRand(0x40000000))
	for _, w in ipairs(world.workers) do h = Network.CalculateHash(h, WorkerHash(w)) end
	return h
end

-- The same without the draw, to see that a refused load left the world as it was.
local function WorldHash()
	local h = Network.CalculateHash(world.pass, world.time)
	for _, w in ipairs(world.workers) do h = Network.CalculateHash(h, WorkerHash(w)) end
	return h
end

-- ---- The run ---------------------------------------------------------------------------------------
-- Play to pass 100, save, play to pass 200, load the save, play again to pass 200 and compare. With
-- DemoContinue: play to pass 20, load that savegame and play it to pass 200. Exit codes: 0 done,
-- 2 the replay differs, 3 the savegame to continue was refused, 1 the run could not finish.
local kSavePass, kEndPass, kContinuePass = 100, 200, 20
if type(DemoPasses) == "number" and DemoPasses > kSavePass then kEndPass = DemoPasses - DemoPasses % 10 end
-- A short run (the checked builds' runs, where a pass costs many times more) saves halfway and
-- replays the second half.
if type(DemoPasses) == "number" and DemoPasses >= 20 and DemoPasses <= kSavePass then
	kEndPass = DemoPasses - DemoPasses % 10
	kSavePass = kEndPass / 20 * 10
end
if kEndPass <= kSavePass then kEndPass = 200 end
phase = "boot"
local save_path
local first_run = {}      -- digests of the first run by pass, and each worker's hash at the end
local first_workers = {}
local kept_hash, kept_pass

-- The first run's passes: mean, 99th percentile and maximum in microseconds, and the share of
-- the passes' time spent in path requests.
local function PrintBenchmark()
	local times, sum = {}, 0
	for i, t in ipairs(bench.passes) do
		times[i] = t
		sum = sum + t
	end
	if #times == 0 then return end
	table.sort(times)
	local p99 = times[(#times * 99 + 99) / 100]
	Say("demo: benchmark " .. #world.workers .. " workers, " .. #times .. " passes: mean " .. sum * 10 / #times ..
		" us, p99 " .. p99 * 10 .. " us, max " .. times[#times] * 10 .. " us, path requests " ..
		(sum > 0 and bench.path * 1000 / sum or 0) .. " per mille")
end

-- The screenshot under way (DemoScreenshot first, then each F12) and the F12 presses waiting for it;
-- whether the renderer draws into a window (SayDisplay tells).
local shot = { name = DemoScreenshot, at = nil, asked = false, told = not DemoScreenshot }
local shots_waiting, StartScreenshot = 0, nil
local windowed = false
-- DemoShotPass: the frame of that pass of the first run, 64 x 64, for the tests' golden image; the
-- world stands still (phase "shot") until it is written, so the picture is that pass's.
local pass_shot

-- DemoVideoModePass: the change under way, step by step, one step a frame once the renderer has
-- carried out the one before (zq.VideoModeChangeStatus: 1 pending, 0 done, 2 failed).
local mode_change
local kChangedMode = { 1024, 768 }

local function StepVideoMode(frame)
	if not mode_change then return end
	local status = zq.VideoModeChangeStatus()
	if status == 1 then return end
	local step = mode_change.step
	if status == 2 then
		Say("demo: video mode change " .. step .. " failed")
		mode_change.step = 3
		mode_change.frame = frame
		return
	end
	local size = UIL.GetScreenSize()
	if step == 0 then
		mode_change.back = { size:sizex(), size:sizey() }
		zq.ChangeVideoMode(kChangedMode[1], kChangedMode[2], 60, 32, false, false)
	elseif step == 1 then
		Say("demo: video mode " .. size:sizex() .. " x " .. size:sizey() .. " at pass " .. world.pass)
		zq.ChangeVideoMode(mode_change.back[1], mode_change.back[2], 60, 32, false, false)
	elseif step == 2 then
		Say("demo: video mode back to " .. size:sizex() .. " x " .. size:sizey())
		mode_change.frame = frame
	elseif frame > mode_change.frame then
		Say("demo: frame " .. frame .. " drawn after the video mode change")
		mode_change = nil
		phase = "first"
		return
	end
	mode_change.step = step + 1
end

-- The run's end. A screenshot asked for and not yet written is finished first (the frames come
-- slower than the passes on a busy machine): the run holds in "finishing", its world standing, until
-- the renderer has written it, unless the frame limit ends the run. In a window the story's end is
-- not the run's: the island plays on until the player closes the window (or Ctrl-C).
local finishing_code
local function Finish(code, forced)
	if not forced and (not shot.told or shots_waiting > 0) then
		finishing_code = finishing_code or code
		phase = "finishing"
		return
	end
	if path_dump then path_dump:close() path_dump = nil end
	if DemoBenchmark then PrintBenchmark() end
	Say("demo: path requests: " .. path_stats.held .. " passes held at the cell budget, at most " ..
		path_stats.most .. " cells searched in a pass")
	Say("demo: interface rebuilt " .. ui.rebuilds .. " times")
	if ui.video_moved then Say("demo: panel video advanced") end
	if windowed and not forced then
		Say("demo: the run is done with exit code " .. code .. "; the island plays on until the window is closed")
		phase = "free"
		SetAnimTimeFactor(10000)
		return
	end
	Say("demo: quitting with exit code " .. code)
	phase = "done"
	quit(code)
end

local function Compare()
	local digest = first_run[kEndPass]
	local now = first_run.replayed
	if now == digest then
		Say("demo: replay after load matches (pass " .. kEndPass .. ", digest " .. now .. ")")
		return Finish(0)
	end
	for handle, w in ipairs(world.workers) do
		if WorkerHash(w) ~= first_workers[handle] then
			local x, y = w:GetPos():xy()
			Say("demo: replay after load differs at pass " .. kEndPass .. ": worker " .. handle ..
				" is the first that differs (now at " .. x .. ", " .. y .. ")")
			return Finish(2)
		end
	end
	Say("demo: replay after load differs at pass " .. kEndPass .. " in the game time or the random numbers")
	Finish(2)
end

-- ---- The interface -----------------------------------------------------------------------------
-- Drawn only, never part of the world: a panel over its nine-slice marker, a shadowed title, the
-- pass number and the last digest, a badge fading in through a transition, a sprite-sheet
-- animation, and the minimap in the lower right corner, cut round by its mask, with the houses',
-- trees' and workers' markers and the camera's frustum. Rebuilt when a digest is printed (every ten
-- passes); the log counts the rebuilds.
local kPanel = "Common/UI/panel.tga"
local kMinimapBox = box(1072, 512, 1264, 704)
local kVideo = "Common/ui/demo.mkv"

function RenderUIL()
	ui.rebuilds = ui.rebuilds + 1
	if not ui.fade then ui.fade = UIL.CreateTransition({ fadeIn = true, time = 2000 }) end
	local centre = UIL.GetCenterRectangle("Common/UI/panel.rect.tga")
	UIL.DrawFrame(kPanel, box(16, 16, 336, 224), centre, false, false)
	UIL.StretchTextShadow("Island demo", box(32, 28, 200, 52), "Arial, 16", -15724528, -16777216, 2, point(1, 1))
	UIL.DrawText("pass " .. ui.pass, point(32, 72), "Arial, 16", -15724528)
	UIL.DrawText("digest " .. ui.digest, point(32, 96), "Arial, 16", -15724528)
	UIL.DrawText("sun " .. ui.sun, point(32, 130), "Arial, 16", -15724528)
	UIL.SetTransition(ui.fade)
	UIL.DrawImage("Common/UI/badge.tga", box(256, 96, 320, 160))
	UIL.SetTransition()
	UIL.DrawImage("Common/UI/sprites.tga", box(200, 104, 232, 168), box(0, 0, 64, 64), -1, 0, 0,
		{ columns = 4, rows = 2, framesPerSecond = 8 })
	if ui.blend and ui.blend >= 0 then UIL.DrawTexture(ui.blend, box(256, 28, 320, 92)) end
	UIL.DrawText("cursor " .. ui.cursor, point(32, 154), "Arial, 16", -15724528)
	UIL.DrawText("under it: " .. ui.under, point(32, 176), "Arial, 16", -15724528)
	if ui.selected then
		UIL.DrawText("selected: worker " .. ui.selected.handle, point(32, 198), "Arial, 16", -15724528)
	end
	-- The mask spans the clip rectangle the minimap is drawn with: clipped to its own box, the
	-- round mask cuts the whole map, not the corner of it that a screen-wide clip leaves there.
	local clip = UIL.GetClipRect()
	UIL.SetClipRect(kMinimapBox)
	UIL.SetMinimapMask("Common/UI/minimapmask.tga")
	UIL.DrawMinimap(kMinimapBox)
	UIL.SetClipRect(clip)
	-- The art tool's clip, looped in the panel: the device thread decodes a frame whenever one is
	-- due while it draws the item.
	if ui.video == nil then
		ui.video = UIL.OpenBink(kVideo) or false
		if ui.video then
			ui.video:SetLooping(true)
			local size = ui.video:Measure()
			Say("demo: panel video " .. size:x() .. " x " .. size:y() .. ", " .. ui.video:GetFrameCount() .. " frames")
		else
			Say("demo: panel video " .. kVideo .. " cannot be opened")
		end
	end
	if ui.video then ui.video:Draw(box(256, 100, 336, 145)) end
end

-- The ground point under the mouse and the object there; the panel is rebuilt when either changes.
local function FollowCursor()
	local obj = GetTerrainCursorObj()
	local cursor, under = tostring(GetTerrainCursor()), obj and tostring(obj.class) or "nothing"
	if cursor == ui.cursor and under == ui.under then return end
	ui.cursor, ui.under = cursor, under
	UIL.Invalidate()
end

-- DemoScreenshot: asked for two frames after the world is shown, with the interface in it, and told
-- once the renderer has written it (the screenshot under way is `shot`, above). F12 asks for one
-- more (below) the same way.
local function TakeScreenshot(frame)
	if shot.told then
		if pass_shot then
			shot, pass_shot = pass_shot, nil
		elseif shots_waiting > 0 then
			shots_waiting = shots_waiting - 1
			StartScreenshot()
		else
			return
		end
	end
	shot.at = shot.at or frame + 2
	if not shot.asked then
		if frame < shot.at then return end
		-- The clip played over the whole screen at start would cover the picture: it waits for the
		-- clip's end (a quiet machine reaches the shot's pass while the clip still plays).
		if UIL.IsBinkPlaying() then return end
		SetVar("zq.InterfaceInScreenshot", 1)
		WriteScreenshot(shot.name, shot.size or 0, shot.size or 0)
		shot.asked = true
	elseif ScreenshotWritten() then
		shot.told = true
		Say("demo: screenshot " .. shot.name .. " written" .. (shot.pass and (" at pass " .. world.pass) or ""))
		-- Only the pass's own picture lets the world go on: the first screenshot may still be
		-- under way when the pass comes, and the pass's is taken after it.
		if phase == "shot" and shot.pass then phase = "first" end
	end
end

-- ---- The player's input ------------------------------------------------------------------------
-- Arrow keys pan through the camera's own keys (MiscKeys), W, A, S and D by DemoCameraStep through
-- the key bindings, the wheel zooms through the camera (zoom mode, zq.RTSCamera's UpDownSpeed and zoom limits),
-- a drag with the right button turns it; a left click selects the worker under the cursor, Escape
-- clears the selection, F12 writes a screenshot into the per-user folder with the next free number.
MiscKeys = {
	CameraForward = { key = "Up" }, CameraBack = { key = "Down" },
	CameraLeft = { key = "Left" }, CameraRight = { key = "Right" },
}

-- The ground point a pan started from and where it showed on the screen then.
local pan_watch
-- Moves the camera's eye and look-at along the ground by `forward` and `right` steps of
-- DemoCameraStep, in the direction it looks. Seen through the camera the map's x and y turn the
-- other way round from a plan drawn with y up: the right of a direction (x, y) is (-y, x).
local function PanCamera(name, forward, right)
	if not cameraRTS.IsActive() then return end
	local eye, lookat = cameraRTS.GetPosLookAt()
	local fx, fy = lookat:x() - eye:x(), lookat:y() - eye:y()
	if fx == 0 and fy == 0 then fy = 1 end
	local ahead = SetLen(point(fx, fy, 0), DemoCameraStep)
	local dx = ahead:x() * forward - ahead:y() * right
	local dy = ahead:y() * forward + ahead:x() * right
	cameraRTS.SetCamera(point(eye:x() + dx, eye:y() + dy, eye:z()), point(lookat:x() + dx, lookat:y() + dy, lookat:z()))
	local _, now = cameraRTS.GetPosLookAt()
	Say("demo: key " .. name .. " moved the camera by " .. (now - lookat):Len())
	-- Where the ground point the camera looked at shows on the screen once the frames follow the
	-- camera, told by WatchPan.
	local screen = GameToScreen(lookat)
	if screen then pan_watch = { name = name, point = lookat, x = screen:x() } end
end

local function SelectWorker(worker)
	if worker == ui.selected then return end
	ui.selected = worker
	UIL.Invalidate()
	Say(worker and ("demo: selected worker " .. worker.handle) or "demo: selection cleared")
end

-- The worker a click at `pos` (a screen point) hits: the renderer's precise selection of what is
-- under the mouse first (the id its pixel carried, read back from the graphics card), then the
-- pick along the ray through that pixel.
local function WorkerAt(pos, precise)
	local obj = precise and GetPreciseCursorObj() or nil
	if obj and obj.class == "DemoWorker" then
		Say("demo: the graphics card names worker " .. obj.handle .. " under the cursor")
		return obj
	end
	obj = GetTerrainCursorObjXY(pos)
	return obj and obj.class == "DemoWorker" and obj or nil
end

local function ClickAt(pos, precise)
	local worker = WorkerAt(pos, precise)
	if worker then SelectWorker(worker) else Say("demo: no worker at " .. pos:x() .. ", " .. pos:y()) end
end

-- The first free "AppData/ScreenshotNNNN.png" at or after the last one taken.
local screenshot_number = 0
local function NextScreenshotName()
	while true do
		local name = string.format("AppData/Screenshot%04d.png", screenshot_number)
		screenshot_number = screenshot_number + 1
		local file = io.open(name, "rb")
		if not file then return name end
		file:close()
	end
end

StartScreenshot = function()
	local name = NextScreenshotName()
	Say("demo: screenshot " .. name .. " asked for")
	shot = { name = name, at = nil, asked = false, told = false }
end
-- DemoInput's F12: the picture of the press's pass. The world stands (phase "shot") until it is
-- written, as for DemoShotPass: the passes run ahead of the frames and would otherwise be pictured
-- far later, or after the load. The passes that save or load go on at once (a press there waits).
local function ScreenshotOfPass()
	if pass_shot or phase ~= "first" or world.pass == kSavePass or world.pass == kEndPass then return false end
	local name = NextScreenshotName()
	Say("demo: screenshot " .. name .. " asked for")
	pass_shot = { name = name, at = nil, asked = false, told = false, pass = true }
	phase = "shot"
	return true
end
-- One is written at a time: a press while one is under way waits for it.
local function Screenshot()
	if not shot.told then
		shots_waiting = shots_waiting + 1
		return
	end
	StartScreenshot()
end

local function Pan(name, forward, right) return function() PanCamera(name, forward, right) end end
keybindings.W, keybindings.S = Pan("W", 1, 0), Pan("S", -1, 0)
keybindings.A, keybindings.D = Pan("A", 0, -1), Pan("D", 0, 1)
keybindings.ESC = function() SelectWorker(nil) end
keybindings.F12 = Screenshot

-- The right button's drag turns the camera a degree for every four pixels across.
local drag
function terminal.MouseEvent(name, pos)
	if name == "LButtonDown" then
		ClickAt(pos, true)
	elseif name == "RButtonDown" then
		drag = { x = pos:x(), rest = 0 }
	elseif name == "RButtonUp" then
		drag = nil
	elseif drag and (name == "MouseMove" or name == "MousePos") then
		local moved = drag.rest + pos:x() - drag.x
		drag.x, drag.rest = pos:x(), moved % 4
		if moved - drag.rest ~= 0 then cameraRTS.Rotate((moved - drag.rest) / 4, 0) end
	end
end
SetVar("terminal.ReceiveMouseMove", 1)

-- The selected worker's path, from where it is drawn through the points it still walks to.
local path_drawn = false
local function DrawSelection()
	local worker = ui.selected
	if not worker and not path_drawn then return end
	if not DemoDebugDraw then DbgClearVectors() end
	path_drawn = worker ~= nil and worker.walking
	if not path_drawn then return end
	local from = worker:GetVisualPos()
	for _, p in ipairs(pf.GetCurrentPath(worker)) do
		local to = point(p:x(), p:y(), from:z())
		DbgAddVector(from, to - from, 0xFF40FF40)
		from = to
	end
end

-- DemoInput's "select" moves the mouse onto the worker and clicks once the frames drawn since
-- show what lies under it: the world stands (phase "select") for kClickFrames drawn frames, so the
-- worker is still where the mouse points and the graphics card has read its id back.
local kClickFrames = 12
local pending_click

-- Counts the drawn frames of a click that waits and clicks after the last.
local function PendingClick()
	if not pending_click then return end
	pending_click.frames = pending_click.frames - 1
	if pending_click.frames > 0 then return end
	local click = pending_click
	pending_click = nil
	phase = click.phase
	ClickAt(click.pos, true)
end

-- Whether nothing but workers stands near the worker or on the ground between it and the eye over
-- kSightLength: a worker by a house's wall or behind a tree shows that, not itself, at its middle.
local kClearance, kSightLength = 800, 3000
local function InTheClear(worker, eye)
	local at = worker:GetVisualPos()
	local toward = SetLen(point(eye:x() - at:x(), eye:y() - at:y(), 0), kSightLength)
	local dx, dy = toward:x(), toward:y()
	local reach = kSightLength + kClearance
	for _, obj in pairs(__cobjectToCObject) do
		local p = obj:GetPos()
		local px, py = p:x() - at:x(), p:y() - at:y()
		-- Integer numbers: far objects are left out before anything is squared.
		if obj.class ~= "DemoWorker" and px > -reach and px < reach and py > -reach and py < reach then
			local along = (px * dx + py * dy) / kSightLength
			if along < 0 then along = 0 elseif along > kSightLength then along = kSightLength end
			local ox, oy = px - dx * along / kSightLength, py - dy * along / kSightLength
			if ox * ox + oy * oy < kClearance * kClearance then return false end
		end
	end
	return true
end

-- DemoInput's "select": a click on the middle of the worker nearest to the camera's look-at among
-- those the camera shows in the clear (the first by handle of equally near ones; the nearest of all
-- when none is). The passes that save or load go on at once: there the pick along the ray clicks
-- without waiting.
local function ClickOnWorker()
	local eye, lookat = cameraRTS.GetPosLookAt()
	local best, best_screen, best_dist, best_clear
	for _, worker in ipairs(world.workers) do
		local pos = worker:GetVisualPos()
		local screen = GameToScreen(pos + point(0, 0, 100))
		local dist = (pos - lookat):Len()
		if screen and screen:x() >= 0 and screen:y() >= 0 and screen:x() < 1280 and screen:y() < 720 then
			local clear = InTheClear(worker, eye)
			if not best or (clear and not best_clear) or (clear == best_clear and dist < best_dist) then
				best, best_screen, best_dist, best_clear = worker, screen, dist, clear
			end
		end
	end
	if not best then return Say("demo: no worker on the screen") end
	Say("demo: clicking at " .. best_screen:x() .. ", " .. best_screen:y() .. " on worker " .. best.handle)
	terminal.SetMousePos(best_screen)
	if phase ~= "first" or world.pass == kSavePass or world.pass == kEndPass then return ClickAt(best_screen, false) end
	pending_click = { pos = best_screen, frames = kClickFrames, phase = phase }
	phase = "select"
end

-- Whether the view the renderer builds its frames from stands where the camera is. The logic passes
-- run ahead of the frames: a camera just put or moved reaches that view a few frames later, and a
-- screen point worked out before it did would be picked through another view's ray.
local function ViewFollowsCamera()
	local eye = cameraRTS.GetFramePosLookAt()
	local view = CameraPosLastRenderedFrame()
	return eye and view and (eye - view):Len() <= 2
end

-- Whether the view of the last frame drawn stands where the camera was last put, over the ground: a
-- pan reaches the frames a frame or more after the key (headless runs pass many passes a frame).
local function ViewReachedCamera()
	local eye = cameraRTS.GetPosLookAt()
	local view = CameraPosLastRenderedFrame()
	return eye and view and (point(eye:x(), eye:y(), 0) - point(view:x(), view:y(), 0)):Len() <= 2
end

-- Once the frames are drawn from the panned camera: where the ground point it looked at before
-- shows now (a pan to the right moves it to the left on the screen).
local function WatchPan()
	if not pan_watch or not ViewReachedCamera() then return end
	local screen = GameToScreen(pan_watch.point)
	Say("demo: key " .. pan_watch.name .. " moved the ground point at x " .. pan_watch.x .. " to x " ..
		(screen and screen:x() or "none"))
	pan_watch = nil
end

-- DemoInput: the presses the run makes by itself at their passes, once each; a click waits for the
-- view to follow the camera. A pan tells where the ground point in the middle shows before and
-- after it, so it waits until the frames show the camera as the last press left it (on a loaded
-- machine a frame can lag many passes behind, and the "before" would be seen through an older view).
local kPanKeys = { W = true, S = true, A = true, D = true }
local input_done = 0
local function PlayInput()
	if type(DemoInput) ~= "table" then return end
	local entry = DemoInput[input_done + 1]
	while entry and world.pass >= entry[1] do
		if entry[2] == "select" and not ViewFollowsCamera() then return end
		if kPanKeys[entry[2]] and not ViewReachedCamera() then return end
		input_done = input_done + 1
		if entry[2] == "select" then
			ClickOnWorker()
		elseif keybindings[entry[2]] == Screenshot and ScreenshotOfPass() then
			-- taken at this pass
		elseif type(keybindings[entry[2]]) == "function" then
			keybindings[entry[2]]()
		else
			Say("demo: no key binding " .. tostring(entry[2]))
		end
		entry = DemoInput[input_done + 1]
	end
end

-- The objects the world's map holds: its own, placed at the start, and every grass tuft a pick
-- unpacked (tufts made by the engine have no script table, so the map counts them, not the scripts'
-- objects; the grass stays packed in the terrain while nothing picks at the meadow).
local function CountWorldObjects() return CountObjects({}) end

-- Microseconds as milliseconds with one decimal (the script numbers are integers).
local function Milliseconds(us) return us / 1000 .. "." .. us % 1000 / 100 end

local function OnDigestPass()
	local digest = Digest()
	Say("demo: pass " .. world.pass .. " digest " .. digest)
	Say("demo: pass " .. world.pass .. " objects " .. CountWorldObjects())
	ui.sun = SunColourText()
	Say("demo: pass " .. world.pass .. " sun colour " .. ui.sun)
	ui.pass, ui.digest = world.pass, digest
	-- The renderer's averages since the last line: draws, thousands of triangles and vertices, the
	-- wall time the device thread takes for a frame up to its present; and the longest logic pass of
	-- the last ten seconds of the wall clock.
	local draws, triangles, vertices = GetRenderStatistics()
	DebugPrint("demo: render statistics at pass " .. world.pass .. ": " .. draws .. " draws, " ..
		triangles .. " thousand triangles, " .. vertices .. " thousand vertices, " ..
		Milliseconds(GetDeviceFrameTime()) .. " ms a frame on the device, the longest logic pass of the last 10 s " ..
		Milliseconds(GetLongestLogicPass()) .. " ms")
	UIL.Invalidate()
	if ui.video and ui.video:GetFrame() > 1 then ui.video_moved = true end
	if phase == "first" then
		first_run[world.pass] = digest
		if world.pass == kEndPass then
			for handle, w in ipairs(world.workers) do first_workers[handle] = WorkerHash(w) end
		end
	elseif phase == "replay" then
		if world.pass == kEndPass then first_run.replayed = digest end
		if first_run[world.pass] and first_run[world.pass] ~= digest then
			Say("demo: pass " .. world.pass .. " differs from the first run")
		end
	end
end

-- ---- Debug view (DemoDebugDraw) ----------------------------------------------------------------
-- Drawn only, never part of the world: the logic pass's time in engine ticks and the count of
-- walking workers as graphs, and each walking worker's current leg, from where it is drawn to where
-- it is going, as a line and as a straight spline over it.
local function StartDebugDraw()
	if not DemoDebugDraw then return end
	DSG.Create("logic pass")
	DSG.SetWindow("logic pass", box(20, 20, 320, 100))
	DSG.SetValueRange("logic pass", 0, 2000)
	DSG.Create("walking")
	DSG.SetWindow("walking", box(20, 120, 320, 200))
	DSG.SetValueRange("walking", 0, DemoWorkers)
	DSG.SetColors("walking", 0x80282828, 0xFF00FF00, 0x5A505050)
end

local function DrawDebug(pass_ticks)
	DSG.PushValue("logic pass", pass_ticks)
	DbgClearVectors()
	local walking = 0
	for _, w in ipairs(world.workers) do
		if w.walking then
			walking = walking + 1
			local from, to = w:GetVisualPos(), w:GetPos()
			local leg = to - from
			DbgAddVector(from, leg, 0xFFFFFF00)
			DbgAddSplineVector({ from, from + leg / 3, from + leg * 2 / 3, to }, 0xFF00FFFF)
		end
	end
	DSG.PushValue("walking", walking)
end

-- The adapter and the desktop's display mode, once the renderer is up (asked on the thread that
-- owns the window layer).
local function SayDisplay()
	local w, h, bits, hz = zq.GetMode()
	local mode = w and (w .. " x " .. h .. " x " .. bits .. " at " .. hz .. " Hz") or "none"
	local gpu = zq.GetHardwareInfo(false).gpu
	Say("demo: gpu " .. gpu .. ", display mode " .. mode)
	-- Headless the renderer records its frames without a picture; otherwise it draws into a window.
	windowed = string.find(gpu, "Recording adapter", 1, true) ~= 1 and not DemoSurfaceless
end

-- A texture blended at run time, shown on the panel: the art tool's two blend images, a striped
-- ground and a ring fading out over it, stacked into a synthesized DXT5 texture on the device
-- thread. The images may go at once: a blend still queued keeps the ones it names.
local function MakeBlendedTexture()
	local ground = LoadBlendImage("Common/UI/blend_ground.tga")
	local mark = LoadBlendImage("Common/UI/blend_mark.tga")
	local size = MeasureBlendImage(ground)
	ui.blend = CreateSynthTex(size:x(), size:y(), "dxt5", false)
	BlendImages(ui.blend, { ground, mark }, 80)
	FreeBlendImage(ground)
	FreeBlendImage(mark)
	local w, h = GetTextureSize(ui.blend)
	Say("demo: blended texture " .. w .. " x " .. h .. ", " .. GetTextureFormat(ui.blend))
end

-- DemoReloadPass: the reload functions take the changed file's path. An entity's reload file is its
-- name and a fixed ending under the per-user folder; the file itself is not read.
local kReloadedEntity, kReloadedTexture = "worker", "Entities/Demo/worker.tga"
local function ReloadWorker()
	ReloadEntity("appdata/" .. kReloadedEntity .. "_content.reload", "")
	ReloadTexture(kReloadedTexture, "")
	Say("demo: entity " .. kReloadedEntity .. " and texture " .. kReloadedTexture .. " reloaded at pass " .. world.pass)
end

-- One logic pass of the running world.
local function Pass(set)
	bench.on = DemoBenchmark and phase == "first"
	local t0 = (bench.on or DemoDebugDraw) and Ticks()
	world.pass = world.pass + 1
	world.time = world.time + kStep
	set(world.time)
	local due = {}
	for _, w in ipairs(world.workers) do StepWorker(w, world.time, due) end
	ServePathRequests(due, world.time)
	if bench.on then bench.passes[#bench.passes + 1] = Ticks() - t0 end
	if DemoDebugDraw then DrawDebug(Ticks() - t0) end
	if world.pass == kSavePass then FadeDay(kDay.dusk, kDayFade) end
	if phase == "first" and world.pass == DemoShotPass then
		pass_shot = { name = "AppData/DemoShot.png", size = 64, at = nil, asked = false, told = false, pass = true }
		Say("demo: shot of pass " .. world.pass .. " asked for")
		phase = "shot"
	end
	if phase == "first" and world.pass == DemoVideoModePass and world.pass ~= kSavePass and world.pass ~= kEndPass then
		Say("demo: video mode change asked for at pass " .. world.pass)
		mode_change = { step = 0 }
		phase = "mode"
	end
	if phase == "first" and world.pass == DemoReloadPass then ReloadWorker() end
	if phase == "first" and world.pass == DemoGenerateBillboards then
		GenerateBillboards()
		Say("demo: billboard atlas asked for at pass " .. world.pass .. ", the tree's still state is " ..
			GetStateIdx("still"))
	end
	if phase ~= "replay" then PlayInput() end
	DrawSelection()
	if world.pass % 10 == 0 then OnDigestPass() end
end

local function Saved()
	SetWaitMouseCursor(false)
	local code = LastSaveError()
	if code ~= 0 then
		Say("demo: saving failed, error code " .. code)
		return Finish(1)
	end
	Say("demo: saved to " .. save_path .. " at pass " .. world.pass .. ", error code " .. code)
	phase = "first"
end

local function Loaded()
	local code = LastSaveError()
	if code == 0 then
		Say("demo: loaded " .. save_path .. ", error code 0; the game goes on from pass " .. world.pass)
		phase = phase == "loading" and "replay" or "continued"
		-- The loaded game made its workers anew: a selection of the old ones is gone.
		SelectWorker(nil)
		return
	end
	if phase == "continuing" then
		Say("demo: loading " .. save_path .. " failed, error code " .. code)
		local kept = world.pass == kept_pass and WorldHash() == kept_hash
		Say("demo: the running game " .. (kept and "was kept" or "was lost") .. " (pass " .. world.pass .. ")")
		return Finish(3)
	end
	Say("demo: loading " .. save_path .. " failed, error code " .. code)
	Finish(1)
end

-- The house the fixed camera looks at: of the houses ahead of it, the one nearest its line of
-- sight. It counts the triangles of the level of detail it draws, 0 while it has no render object.
local function HouseInView()
	local eye = DemoCamera and DemoCamera.eye or { 47000, 38000 }
	local lookat = DemoCamera and DemoCamera.lookat or { 50000, 44000 }
	local vx, vy = (lookat[1] - eye[1]) / 100, (lookat[2] - eye[2]) / 100
	local best, best_side
	for _, house in ipairs(world.houses or {}) do
		local x, y = house:GetPos():xy()
		local dx, dy = (x - eye[1]) / 100, (y - eye[2]) / 100
		local side = dx * vy - dy * vx
		if side < 0 then side = -side end
		if dx * vx + dy * vy > 0 and (not best or side < best_side) then best, best_side = house, side end
	end
	return best
end

local function SayHouseTriangles()
	local house = HouseInView()
	Say("demo: a house draws " .. (house and house:GetNumTris() or 0) .. " triangles")
end

function AdvanceGameTime(target, set)
	if phase == "first" or phase == "replay" or phase == "continued" or phase == "playing" or
		(phase == "free" and free_pass) then
		free_pass = false
		Pass(set)
		if phase == "first" and world.pass == kSavePass then SayHouseTriangles() end
		if phase == "first" and world.pass == kSavePass and not first_run.saved then
			first_run.saved = true
			SetWaitMouseCursor(true)
			save_path = SaveGame("")
			Say("demo: saving " .. tostring(save_path))
			phase = "saving"
		elseif phase == "first" and world.pass == kEndPass then
			Say("demo: loading " .. save_path)
			LoadGame(save_path)
			phase = "loading"
		elseif phase == "playing" and world.pass == kContinuePass then
			save_path = DemoContinue
			kept_pass, kept_hash = world.pass, WorldHash()
			Say("demo: loading " .. save_path)
			LoadGame(save_path)
			phase = "continuing"
		elseif phase == "replay" and world.pass == kEndPass then
			Compare()
		elseif phase == "continued" and world.pass == kEndPass then
			Finish(0)
		end
	elseif phase == "saving" then
		if not IsGameSaving() then Saved() end
	elseif phase == "loading" or phase == "continuing" then
		if not IsGameLoading() then Loaded() end
	end
end

-- Signals: the engine raises "OnRender" once per new frame. The demo changes to its world at the
-- third frame; a run that has not finished after 5000 frames (more for longer runs) gives up.
local frames = 0
local kFrameLimit = 5000 * kEndPass / 200

-- The player's camera: how it moves, turns and zooms (metres, metres per second, thousandths).
zq.RTSCamera = {
	MinHeight = 15, MaxHeight = 75, HeightInertia = 4,
	MoveSpeedNormal = 40, MoveSpeedFast = 160, RotateSpeed = 3,
	LowRotationRadius = 10, HighRotationRadius = 20,
	CameraYawRestore = 0, UpDownSpeed = 200, MinZoom = 700, MaxZoom = 1500,
}

-- Where the camera stands when the world is shown (config.lua may move it), and the stops of the
-- tour it flies with DemoCameraTour set. The start is where the camera rests: it keeps its look-at at
-- the height of the ground under its eye (15 m there), the eye 27 m above, and settles toward that at the
-- pace of the frames' wall-clock time, so a camera put anywhere else would stand at a height that
-- differs from run to run when a test looks at it.
local function CameraPoint(t, x, y, z)
	if type(t) ~= "table" then return point(x, y, z) end
	return point(t[1] or x, t[2] or y, t[3] or z)
end
local camera_start = {
	eye = CameraPoint(DemoCamera and DemoCamera.eye, 47000, 38000, 4200),
	lookat = CameraPoint(DemoCamera and DemoCamera.lookat, 50000, 44000, 1500),
}
local camera_tour = {
	{ eye = point(46000, 50000, 5000), lookat = point(51000, 51000, 1500) },
	{ eye = point(51000, 45000, 4500), lookat = point(52000, 50000, 1500) },
	{ eye = point(56000, 52000, 5500), lookat = point(51000, 52000, 1500) },
	{ eye = camera_start.eye, lookat = camera_start.lookat },
}
local tour_stop = 0

local function TourCamera()
	if not DemoCameraTour or not cameraRTS.IsActive() or cameraRTS.IsMoving() then return end
	tour_stop = tour_stop % #camera_tour + 1
	local stop = camera_tour[tour_stop]
	cameraRTS.SetCamera(stop.eye, stop.lookat, 4000)
end

local kWorld = "Missions/Demo"

-- The ground's ambient occlusion: computed once, by the first run in a window, from the island's
-- heights into the per-user folder for the world (the terrain keeps its files by the world's
-- folder), where the terrain finds it at every later start. Headless runs draw no picture to darken.
local function ComputeAmbientOcclusion()
	if not windowed then return end
	local file = "AppData/" .. kWorld .. "/ao.dds"
	local found = io.open(file, "rb")
	if found then
		found:close()
		return
	end
	terrain.SaveAOTexture(file)
	Say("demo: ambient occlusion asked for, into " .. file)
end

-- The world is seen through the player's RTS camera, and the renderer draws scenes from then on.
-- With a display the player moves it; headless it stays where it was put, unless it tours.
local function ShowWorld()
	cameraRTS.Activate()
	if DemoCameraTour then camera.Lock() end
	cameraRTS.SetCamera(camera_start.eye, camera_start.lookat)
	if SetRenderMode then SetRenderMode("scene") end
end

-- The island's pathfinding: pass class 0 walks the land; a search may look at a quarter of a million
-- cells; straight steps cost 10, diagonal ones 14.
pathfind = {
	basedefs = { hor = 10, diag = 14, pqInitSize = 4096 },
	stat0 = { depth = 250000, road0 = 1, road1 = 1, terrain = 1, gates = 0, water = 0, destlock = 0 },
}
-- Land steeper than 30 degrees or under water is impassable; the terrain generator uses the same.
SetVar("const.MaxPassableTerrainSlope", 30)
SetVar("const.MaxPassableWaterDepth", 0)

-- The island's sky (made by the art tool): prefetched when the world starts, set once it is ready.
-- The sky's name goes into the savegame, and the read finishes when the machine gets to it: the
-- game stays paused, with every clock standing, until the sky is set (or given up after kSkyWait
-- frames), so every run sets it at the same moment and saves the same bytes.
local sky_name, sky_set, sky_frames = "terrain/sky/demo/day", false, 0
local kSkyWait = 600
local function ShowSky()
	if sky_set then return end
	sky_frames = sky_frames + 1
	if SkyboxPrefetchDone and SkyboxPrefetchDone() and SkyboxPrefetchedName() == sky_name then
		SetSkybox(sky_name)
		Say("demo: sky " .. sky_name .. " set")
	elseif sky_frames < kSkyWait then
		return
	else
		Say("demo: sky " .. sky_name .. " not ready after " .. kSkyWait .. " frames")
	end
	sky_set = true
	-- A new world starts paused, so that its scripts set it up first: the demo's is ready.
	phase = DemoContinue and "playing" or "first"
	Resume()
	ResumeAnim()
	SetAnimTimeFactor(10000 * kStep / kRealStep)
end

function RaiseSignal(name, ...)
	if name ~= "OnRender" then return end
	frames = frames + 1
	if phase == "boot" and frames >= 3 then
		EngineChangeWorld(kWorld)
		ShowWorld()
		Say("demo: world " .. kWorld .. " started")
		StartDebugDraw()
		if DemoPathDump then path_dump = io.open(DemoPathDump, "w") end
		StartWorld()
		ComputeAmbientOcclusion()
		if SkyboxPrefetchStart then SkyboxPrefetchStart(sky_name) end
		phase = "starting"  -- no clock moves until the sky is set (ShowSky)
	elseif phase ~= "boot" then
		TourCamera()
		ShowSky()
		WatchPan()
		FollowCursor()
		PendingClick()
		TakeScreenshot(frames)
		StepVideoMode(frames)
		if phase == "finishing" then Finish(finishing_code) end
	end
	if phase ~= "done" and phase ~= "free" and frames >= kFrameLimit then
		Say("demo: the run did not finish after " .. frames .. " frames (phase " .. phase .. ")")
		Finish(1, true)
	end
end

-- Savegames: the world and the object tables, with the classes and the engine's functions kept as
-- permanents (they are code, not game state) and engine objects written as the savegame's own
-- references to them.
local function Permanents(by_name)
	local t = {}
	for name, class in pairs(g_Classes) do
		if by_name then t["class " .. name] = class else t[class] = "class " .. name end
	end
	if by_name then t.objfuncs = g_CObjectFuncs else t[g_CObjectFuncs] = "objfuncs" end
	return t
end

-- The object tables go into the savegame as a list in their order of creation, not as the table keyed
-- by engine objects: that table is walked in the order of the objects' addresses, which differ from
-- run to run, and two runs of the same game must write the same bytes.
function GetLuaSaveGameData()
	local objects = {}
	for _, obj in pairs(__cobjectToCObject) do objects[#objects + 1] = obj end
	table.sort(objects, function(a, b) return a.created < b.created end)
	return setmetatable(Permanents(false), { __index = __indexSavePermanents }),
		{ world = world, objects = objects, created = created }
end

function GetLuaLoadGamePermanents()
	return setmetatable(Permanents(true), { __index = __indexLoadPermanents })
end

function LuaLoadGameData(data)
	if type(data) ~= "table" then return end
	world = data.world
	created = data.created or created
	__cobjectToCObject = {}
	for _, obj in ipairs(data.objects or {}) do __cobjectToCObject[obj.__cobject] = obj end
end

function LoadGameFailed()
	Say("demo: the savegame was refused; the game that ran before it goes on")
end

function MissionAutodone()
end

function LuaAutoDone()
	Say("demo: LuaAutoDone")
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
	-- The chimneys' smoke is simulated and drawn. It follows the game's clock: the run's real time
	-- moves a millisecond a pass while the story plays (a pass is 100 game milliseconds), which
	-- would freeze the smoke until the island plays on at the wall clock's pace. The player's camera
	-- stands some 70 metres from the nearest house, beyond the default 50 metres at which a system
	-- stops emitting: the smoke thins out from 20 metres to 300.
	SetVar("zq.SimulateParticles", 1)
	SetVar("zq.RenderParticles", 1)
	SetVar("zq.ParticlesGameTime", 1)
	SetVar("zq.ParticleMaxLODDistance", 300)
	-- The ground beyond the near patches comes from the baked texture.
	if DemoBakedTerrain then SetVar("zq.UseBakedTerrain", 1) end
	-- Grass near the camera: 48 slots of 384 KB of vertices (16384) and 192 KB of indices, fading
	-- out between 80 and 110 metres (the player's camera looks from some 40 metres up at ground 70
	-- metres away). The grass renderer files its blocks' objects in the terrain's cells, which the
	-- culling walk hands on only while zq.MapRenderObjects is set.
	SetVar("zq.MapRenderObjects", 1)
	SetVar("zq.MaxGrassSlots", 48)
	SetVar("zq.GrassVertexBufferSize", 384)
	SetVar("zq.GrassIndexBufferSize", 192)
	SetVar("zq.GrassFadeRangeMin", 80)
	SetVar("zq.GrassFadeRangeMax", 110)
	-- Alike objects (the workers) draw in instanced runs of up to 32.
	SetVar("zq.MaxInstanceCap", 32)
	-- The wheel zooms: a notch (UpDownSpeed 200 in zq.RTSCamera) takes the eye about a fifth nearer
	-- or farther over the next frames, between the camera's zoom limits.
	SetVar("zq.CameraRTSZoomingMode", 1)
	print("demo: options applied")
end
-- Shadow biases by kind of object (the renderer reads them once it is up): the default entry and
-- the terrain's.
ShadowBias = {
	default = { sssb = "0", faces = "front" },
	terrain = { sssb = "0.75", ssrb = "0.01", faces = "back" },
}
-- The renderer: the configured window size, or 1280 x 720 when none is configured.
InitRenderEngine(1, 1, 1280, 720)
SayDisplay()
MakeBlendedTexture()
-- The art tool's clip, once over the whole screen at start.
UIL.PlayBink(kVideo)

print("demo: greeting " .. dofile("Data/VYK/greeting.lua"))
print("demo: language pack " .. dofile("Data/VYK/language.lua"))
print("demo: global autorun finished")
