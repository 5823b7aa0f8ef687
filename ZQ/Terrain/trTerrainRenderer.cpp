// The null interfaces of the terrain renderer, the installed ones and the bake target file: what the script tables
// reach of the renderer's terrain, in a file the command-line tools link without the device.
#include <atomic>
#include <mutex>

#include "QAR/crNotBuilt.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQ {

namespace {
// Four separate slots let a renderer take over some interfaces while the null objects go on
// answering for the others.
QAR::SubsystemSlot<ITerrainLifeCycle, NullTerrainLifeCycle> g_lifeCycle;
QAR::SubsystemSlot<ITerrainFrameSteps, NullTerrainFrameSteps> g_frameSteps;
QAR::SubsystemSlot<ITerrainRequests, NullTerrainRequests> g_requests;
QAR::SubsystemSlot<ITerrainQueries, NullTerrainQueries> g_queries;

// Guards g_bakeTarget, since the scripts set the name on one thread while the bake reads it on
// another.
std::mutex g_bakeTargetLock;
std::string g_bakeTarget;

// Every request the null object passes over shares one log line.
bool PassedOver() {
    // The flag is static in this one function, so whichever request comes first writes the line
    // and the rest share it.
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "the renderer's terrain requests");
    return false;
}

}  // namespace

// Callers get a reference in either case, so they need no null check before a call.
ITerrainLifeCycle& GetTerrainLifeCycle() { return g_lifeCycle.Get(); }
ITerrainFrameSteps& GetTerrainFrameSteps() { return g_frameSteps.Get(); }
ITerrainRequests& GetTerrainRequests() { return g_requests.Get(); }
ITerrainQueries& GetTerrainQueries() { return g_queries.Get(); }
ITerrainLifeCycle* SetTerrainLifeCycle(ITerrainLifeCycle* installed) { return g_lifeCycle.Set(installed); }
ITerrainFrameSteps* SetTerrainFrameSteps(ITerrainFrameSteps* installed) { return g_frameSteps.Set(installed); }
ITerrainRequests* SetTerrainRequests(ITerrainRequests* installed) { return g_requests.Set(installed); }
ITerrainQueries* SetTerrainQueries(ITerrainQueries* installed) { return g_queries.Set(installed); }

// Removing a terrain (null) is no loss worth a line, so it returns before the flag is touched. The
// flag here is separate from PassedOver's: a terrain change and a request can both be logged.
void NullTerrainLifeCycle::SetTerrain(ITerrainSource* source) {
    if (!source) return;
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "the renderer's terrain");
}

void NullTerrainRequests::RequestRebake() { PassedOver(); }
void NullTerrainRequests::SetTypesChanged() { PassedOver(); }
void NullTerrainRequests::BuildLOD() { PassedOver(); }
// The false of PassedOver is the answer, so a script sees that nothing was loaded.
bool NullTerrainRequests::LoadBakedTexture(const std::string&) { return PassedOver(); }
bool NullTerrainRequests::LoadAOTexture(const std::string&) { return PassedOver(); }
bool NullTerrainRequests::ComputeAndSaveAO() { return PassedOver(); }
bool NullTerrainRequests::SaveBakedSurface(const std::string&) { return PassedOver(); }
bool NullTerrainRequests::SaveNormalTexture(const std::string&) { return PassedOver(); }

void SetBakeTargetFile(const std::string& file) {
    std::lock_guard<std::mutex> guard(g_bakeTargetLock);
    g_bakeTarget = file;
}

// The returned copy is made while the guard is held; a reference would be read after the lock is
// gone.
std::string GetBakeTargetFile() {
    std::lock_guard<std::mutex> guard(g_bakeTargetLock);
    return g_bakeTarget;
}

// Reading and emptying happen under one lock. With GetBakeTargetFile followed by
// SetBakeTargetFile, a name set in between would be lost.
std::string TakeBakeTargetFile() {
    std::lock_guard<std::mutex> guard(g_bakeTargetLock);
    std::string name;
    name.swap(g_bakeTarget);
    return name;
}

}  // namespace ZQ
