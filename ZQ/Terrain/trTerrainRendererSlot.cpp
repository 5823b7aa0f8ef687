// The null terrain renderer, the installed one and the bake target file: what the script tables
// reach of the renderer's terrain, in a file the command-line tools link without the device.
#include <atomic>
#include <mutex>

#include "QAR/crNotBuilt.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace ZQ {

namespace {
QAR::SubsystemSlot<ITerrainRenderer, NullTerrainRenderer> g_terrainRenderer;

std::mutex g_bakeTargetLock;
std::string g_bakeTarget;

// Every request the null object passes over shares one log line.
bool PassedOver() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "the renderer's terrain requests");
    return false;
}

}  // namespace

ITerrainRenderer& GetTerrainRenderer() { return g_terrainRenderer.Get(); }
ITerrainRenderer* SetTerrainRenderer(ITerrainRenderer* installed) { return g_terrainRenderer.Set(installed); }

void NullTerrainRenderer::SetTerrain(ITerrainSource* source) {
    if (!source) return;
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "the renderer's terrain");
}

void NullTerrainRenderer::RequestRebake() { PassedOver(); }
void NullTerrainRenderer::SetTypesChanged() { PassedOver(); }
void NullTerrainRenderer::BuildLOD() { PassedOver(); }
bool NullTerrainRenderer::LoadBakedTexture(const std::string&) { return PassedOver(); }
bool NullTerrainRenderer::LoadAOTexture(const std::string&) { return PassedOver(); }
bool NullTerrainRenderer::ComputeAndSaveAO() { return PassedOver(); }
bool NullTerrainRenderer::SaveBakedSurface(const std::string&) { return PassedOver(); }
bool NullTerrainRenderer::SaveNormalTexture(const std::string&) { return PassedOver(); }

void SetBakeTargetFile(const std::string& file) {
    std::lock_guard<std::mutex> guard(g_bakeTargetLock);
    g_bakeTarget = file;
}

std::string GetBakeTargetFile() {
    std::lock_guard<std::mutex> guard(g_bakeTargetLock);
    return g_bakeTarget;
}

std::string TakeBakeTargetFile() {
    std::lock_guard<std::mutex> guard(g_bakeTargetLock);
    std::string name;
    name.swap(g_bakeTarget);
    return name;
}

}  // namespace ZQ
