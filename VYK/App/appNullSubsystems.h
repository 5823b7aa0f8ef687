// Stand-ins for the subsystems the application shell drives but that are not built yet (renderer,
// sound, game world, particles, meshes, user interface, cameras, the frame pipeline). Each does
// nothing and says so in the log once; each is replaced by the real call when its subsystem lands.
#pragma once

struct lua_State;

namespace VYK {

namespace Seam {

// InitPreload: the main view (the boot makes the input targets and reads the terrain types itself;
// the Game makes its render hook).
void InitPreload();
// InitPostLoad's subsystems: the renderer's post-init.
void InitRenderer();
// The cursor manager shows a cursor file.
void ShowCursorFile(const char* file);

// Preload operations of other subsystems.
void LoadParticleSystems();
void LoadGrannyBinaryPacks();
// Script registrations of subsystems not built yet, each under its own name.
void RegisterNothing(lua_State* L, const char* name);

// What the frame pipeline calls of subsystems not built yet. Each reports its name to the trace,
// so tests see the order of a pass.
using TraceHook = void (*)(const char* step);
void SetTrace(TraceHook hook);
void Trace(const char* step);

// Per rendered frame on the logic thread.
void UILUpdate();
// The real walkable-surface update (frees released cells, rebuilds dirty ones), traced.
void UpdateWalkableSurfaces();
void MapFrameStep();
void UpdateCodeRenderables();
void CollectFinishedParticles();
// The frame builder's distance-modifier update over the current realm's map.
void UpdateDistanceModifiers();
// The other pipeline threads' steps.
void SimulateParticles();
void UpdateGrannySkinning();
// The particle manager: its two lists emptied when a game stops, its two counters reset when a
// world starts.
void ClearParticleLists();
void ResetParticleCounters();
// The road renderer's start after the renderer's late initialisation.
void InitRoadRendering();
// The window layer clips the cursor to the window.
void ClipCursorToWindow();
// The render hook: the terrain cursor under the camera, and its drawing.
void UpdateTerrainCursor();
void DrawTerrainCursor();
// ShutdownGame's releases of subsystems not built yet, in its order.
void UnloadFontFaces();

}  // namespace Seam

}  // namespace VYK
