// The null terrain renderer and the installed one.
#include "ZQ/Terrain/trTerrainRenderer.h"

#include <atomic>

#include "QAR/crNotBuilt.h"

namespace ZQ {

namespace {
QAR::SubsystemSlot<ITerrainRenderer, NullTerrainRenderer> g_slot;
}  // namespace

ITerrainRenderer& GetTerrainRenderer() { return g_slot.Get(); }
ITerrainRenderer* SetTerrainRenderer(ITerrainRenderer* installed) { return g_slot.Set(installed); }

void NullTerrainRenderer::SetTerrain(VYK::IMap* map, VYK::TerrainModel* terrain) {
    if (!map && !terrain) return;
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "the renderer's terrain");
}

}  // namespace ZQ
