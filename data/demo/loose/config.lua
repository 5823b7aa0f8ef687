-- Marks the install folder: boot records where it lies in the registry ("Path", "LastRunPath").
-- The demo reads its options here (Data/VYK/Global/autorun.lua):
-- DemoWorkers: how many workers walk on the island (50 by default).
-- DemoContinue = "AppData/save0000.sav": load that savegame at pass 20 and play it on to pass 200.
-- DemoPathDump = "AppData/paths.txt": write each path a worker starts walking, one line each: the
-- worker's handle, its position and the path's waypoints (x y pairs).
-- DemoCamera = { eye = { x, y, z }, lookat = { x, y, z } }: where the player's camera stands when
-- the world is shown (world units). The camera keeps its look-at at the height of the ground under
-- its eye and drifts there from any other height, as fast as the frames come: a fixed camera starts there.
-- DemoCameraTour = true: the camera is locked and flies timed moves over the island.
-- DemoDebugDraw = true: two graphs (logic-pass time, walking workers) over the screen and every
-- walking worker's current leg drawn into the island.
-- DemoShowGoals = true: a sphere marks where each worker goes next.
-- SetVar("zq.ShowCollisions", 1): the houses' collision boxes and the trees' collision spheres are
-- drawn over the island.
-- DemoBakedTerrain = true: the island's ground is baked once at the start into one texture, which
-- draws the ground beyond the near patches (zq.UseBakedTerrain).
-- DemoPasses = 300: a longer run; the replay after the load of pass 100 ends at that pass (200 by
-- default).
-- DemoGenerateBillboards = 20: at that pass the first run asks for the billboard atlas
-- (GenerateBillboards()), which the renderer writes into "write/textures/".
-- SetVar("zq.ObjectBillboards", 1): distant trees draw as billboards from the atlas, once a run
-- has called GenerateBillboards(), which writes it into "write/textures/", and the game has been
-- started again. A tree's quad takes over where its mesh fades out, which on this small island is
-- beyond its far shore: SetVar("zq.BillboardDistanceModifier", "0.3") brings that distance in to
-- some 40 m (an atlas drawn over the headless device is blank: draw it in a DemoSurfaceless run).
-- DemoWindowed = false: headless even on a desktop (read before the window opens).
-- DemoSurfaceless = true: no window, the frames drawn through OpenGL on a context without a surface
-- (read before the window would open).
-- DemoShotPass = 30: the first run's frame of that pass, 64 x 64, into "AppData/DemoShot.png"; the
-- world waits for it, and the day stands at noon from the start.
-- DemoCameraStep = 1000: how far one press of W, A, S or D moves the camera (world units).
-- DemoInput = { { 30, "W" }, { 40, "select" }, { 50, "ESC" }, { 60, "F12" } }: presses the run
-- makes by itself at those passes (key bindings by name; "select" clicks on the first worker in view).
-- DemoScreenshot: a picture of the interface, the camera's view and the minimap, written once the
-- world's first frames are drawn.
DemoWorkers = 50
DemoBakedTerrain = true
DemoCamera = { eye = { 47000, 38000, 4200 }, lookat = { 50000, 44000, 1500 } }
DemoScreenshot = "AppData/demo.png"
