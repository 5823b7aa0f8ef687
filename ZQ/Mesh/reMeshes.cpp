// The null object and the installed one.
#include "ZQ/Mesh/reMeshes.h"

#include <atomic>

#include "QAR/crDebug.h"
#include "QAR/crNotBuilt.h"

namespace ZQ {

namespace {
QAR::SubsystemSlot<IMeshSystem, NullMeshSystem> g_meshSystem;
}  // namespace

IMeshSystem& GetMeshSystem() { return g_meshSystem.Get(); }
IMeshSystem* SetMeshSystem(IMeshSystem* installed) { return g_meshSystem.Set(installed); }

// Answers true although nothing is drawn: false would mean that another thread held the game lock
// and would leave the request standing for a later frame, so a base class that can't draw yet has
// to report the request as dealt with.
bool IMeshSystem::GenerateBillboardAtlas(int32_t /*mainTarget*/) {
    QAR_LOG(QAR::Cat::ZQ, "Billboard atlas requested: no generator yet, request dropped\n");
    return true;
}

void NullMeshSystem::LoadBinaryPacks() { QAR::LogNotBuilt("GrannyBinaryPack::LoadMeshes and LoadAnimations"); }

void NullMeshSystem::UpdateSkinning() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "UpdateGrannySkinning");
}

void NullMeshSystem::UpdateCodeRenderables() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "Code renderables update");
}

}  // namespace ZQ
