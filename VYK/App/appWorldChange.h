// What changes the world while the pipeline runs: the main-thread request through which the logic
// thread has the device thread swap the renderer's terrain, the first world's late renderer
// start-up with the release of the preload packs, and the end of that release when no world ever
// came.
#pragma once

namespace VYK {

class IMap;
class TerrainModel;

// The logic thread asks the main thread to swap the renderer's terrain. A realm hand-over carries
// the realm's map and terrain (either may be null for a realm whose parts are not built) and takes
// the first-world path; a plain request only clears the terrain.
void PostMainThreadRequest(bool realmHandover, IMap* map, TerrainModel* terrain);
bool IsMainThreadRequestPending();
// Main thread, once per loop pass: serves the request when it can (the request stays pending
// while the renderer starts late, the dirs operation runs or shaders are pending).
void ProcessMainThreadRequests();

// Set once the preload packs are freed and no shaders are pending: the first world is up.
bool IsWorldReady();
bool ArePreloadPacksFreed();
// The end of a run that never reached a world: the dirs operation is queued and the preload
// packs freed, once each.
void FinishPreloadAtEnd();
// Forgets the request and the once-flags (a new run; tests).
void ResetWorldChangeState();

}  // namespace VYK
