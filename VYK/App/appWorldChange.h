// What changes the world while the pipeline runs: the main-thread request through which the logic
// thread has the device thread swap the renderer's terrain, the first world's late renderer
// start-up with the release of the preload packs, and the end of that release when no world ever
// came.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"

namespace VYK {

class IMap;
class Realm;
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
// Forgets the request, the once-flags, the pending save and load, the last error and the new-realm
// request (a new run; tests).
void ResetWorldChangeState();

// Whether a thread serves the main-thread requests (the render loop, or a test's stand-in). When
// none does, a thread that needs one served serves it itself.
void SetMainThreadServing(bool serving);

// The realm folder (ending in '/' when not empty) and the realm name of the next world.
void SetRealmFolder(const char* folder, const char* name);
std::string GetRealmFolder();
std::string GetRealmName();

// Logic thread, game lock held: ends the running world and, with a folder, starts the named realm
// of the folder's "realms.xml" (its default realm when the name is empty). A failing step logs
// "Can't change world" and leaves an empty session; the logic thread runs on. Returns with the
// game lock held.
void ChangeWorld(const char* folder, const char* realmName);

// Logic thread: when the session has a realm, hands its map and terrain to the main thread and
// waits until the first world is ready; then points the terrain cursor at the realm.
void RequestRealmTerrainHandover();

// Save and load requests: a non-empty path is carried out once, after the next rendered frame.
void RequestGameSave(const char* path);
void RequestGameLoad(const char* path);
bool IsSavePending();
bool IsLoadPending();
std::string GetPendingSavePath();
// The category of the last save or load that ran; null after a success.
QAR::ErrorCat GetLastSaveError();
void ExecutePendingSave();
void ExecutePendingLoad();

// A new empty realm terrain, requested by the scripts and built by the main thread.
struct NewRealmRequest {
    int32_t width = 0, height = 0;  // metres
    int32_t value = 0;
    int32_t initialHeight = 0;      // metres
    int32_t type = 0;               // fills both terrain-type layers
    std::string saveName;           // the realm saved under this name
    std::string saveFolder;         // then made the realm folder
};
void RequestNewRealmTerrain(const char* realmName, const char* folder, const NewRealmRequest& request);
// The flag the scripts read (IsSettingNewTerrain): set by the first request, never cleared.
bool IsNewRealmRequested();
// Height samples along a side of that many metres: 200-unit cells rounded up to a multiple of
// 16, one more sample.
int32_t NewRealmSamples(int32_t metres);
// Main thread: builds the requested terrain into the realm, hands it to the renderer and has the
// scripts save the realm. Runs once per request; false when the terrain could not be made.
bool CreateNewRealmTerrain(Realm* realm);

}  // namespace VYK
