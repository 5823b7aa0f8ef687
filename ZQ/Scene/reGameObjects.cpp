// The installed game-world access, one slot per consumer.
#include "ZQ/Scene/reGameObjects.h"

namespace ZQ {

namespace {
// Holds one process-wide pointer per game-world interface, through which rendering code reaches
// whichever implementation is installed. A setter publishes the pointer with a release store and
// the matching getter reads it with an acquire load, so no lock is taken. The slots are
// independent of one another and start null, before any dynamic initialisation runs. They own
// nothing: an installed object has to outlive its use by every reader.
std::atomic<IRenderObjLinks*> g_links{nullptr};
std::atomic<IVisibleObjectSource*> g_visible{nullptr};
std::atomic<IEntityRenderStates*> g_renderStates{nullptr};
std::atomic<IShadowWorld*> g_shadowWorld{nullptr};
std::atomic<IFrameWorld*> g_frameWorld{nullptr};
std::atomic<ILightSources*> g_lightSources{nullptr};
std::atomic<IParticleWorld*> g_particleWorld{nullptr};
std::atomic<IObjectPlacement*> g_placement{nullptr};
std::atomic<IMinimapWorld*> g_minimapWorld{nullptr};
std::atomic<ITerrainDecalWorld*> g_decalWorld{nullptr};
std::atomic<ICodeRenderableWorld*> g_codeRenderableWorld{nullptr};
std::atomic<IObjectDebugWorld*> g_objectDebugWorld{nullptr};
std::atomic<IGroundHeights*> g_groundHeights{nullptr};
}  // namespace

// Null is a normal answer here. Keep the result in a local and test that, since a second call may
// return something else if a setter ran in between.
IRenderObjLinks* GetRenderObjLinks() { return g_links.load(std::memory_order_acquire); }
IVisibleObjectSource* GetVisibleObjectSource() { return g_visible.load(std::memory_order_acquire); }
IEntityRenderStates* GetEntityRenderStates() { return g_renderStates.load(std::memory_order_acquire); }
IShadowWorld* GetShadowWorld() { return g_shadowWorld.load(std::memory_order_acquire); }
IFrameWorld* GetFrameWorld() { return g_frameWorld.load(std::memory_order_acquire); }
// The acquire load pairs with the release store in SetLightSources: a thread that sees the pointer
// also sees everything written to the object before it was installed.
ILightSources* GetLightSources() { return g_lightSources.load(std::memory_order_acquire); }
IParticleWorld* GetParticleWorld() { return g_particleWorld.load(std::memory_order_acquire); }
IObjectPlacement* GetObjectPlacement() { return g_placement.load(std::memory_order_acquire); }
IMinimapWorld* GetMinimapWorld() { return g_minimapWorld.load(std::memory_order_acquire); }
ITerrainDecalWorld* GetTerrainDecalWorld() { return g_decalWorld.load(std::memory_order_acquire); }
ICodeRenderableWorld* GetCodeRenderableWorld() { return g_codeRenderableWorld.load(std::memory_order_acquire); }
IObjectDebugWorld* GetObjectDebugWorld() { return g_objectDebugWorld.load(std::memory_order_acquire); }
IGroundHeights* GetGroundHeights() { return g_groundHeights.load(std::memory_order_acquire); }
// The store replaces whatever was there without deleting it or waiting for readers that already
// loaded the old pointer.
void SetRenderObjLinks(IRenderObjLinks* world) { g_links.store(world, std::memory_order_release); }
void SetVisibleObjectSource(IVisibleObjectSource* world) { g_visible.store(world, std::memory_order_release); }
void SetEntityRenderStates(IEntityRenderStates* world) { g_renderStates.store(world, std::memory_order_release); }
void SetShadowWorld(IShadowWorld* world) { g_shadowWorld.store(world, std::memory_order_release); }
// FillWorldSlots stores slot by slot, so for a world with both interfaces another thread can find
// this slot filled while the light slot is still null.
void SetFrameWorld(IFrameWorld* world) { g_frameWorld.store(world, std::memory_order_release); }
void SetLightSources(ILightSources* world) { g_lightSources.store(world, std::memory_order_release); }
void SetParticleWorld(IParticleWorld* world) { g_particleWorld.store(world, std::memory_order_release); }
void SetObjectPlacement(IObjectPlacement* world) { g_placement.store(world, std::memory_order_release); }
void SetMinimapWorld(IMinimapWorld* world) { g_minimapWorld.store(world, std::memory_order_release); }
void SetTerrainDecalWorld(ITerrainDecalWorld* world) { g_decalWorld.store(world, std::memory_order_release); }
void SetCodeRenderableWorld(ICodeRenderableWorld* world) { g_codeRenderableWorld.store(world, std::memory_order_release); }
void SetObjectDebugWorld(IObjectDebugWorld* world) { g_objectDebugWorld.store(world, std::memory_order_release); }
// The last store wins, whoever made it: install A, then B, then empty A's slots, and this one is
// null although B was installed last.
void SetGroundHeights(IGroundHeights* world) { g_groundHeights.store(world, std::memory_order_release); }

}  // namespace ZQ
