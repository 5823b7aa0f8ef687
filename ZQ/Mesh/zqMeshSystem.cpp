// The mesh service over the built mesh kinds.
#include "ZQ/Mesh/zqMeshSystem.h"

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Mesh/reCodeRenderable.h"
#include "ZQ/Mesh/reGrannyAnim.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannySkinning.h"
#include "ZQ/Mesh/reSkinMesh.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reVertexMesh.h"
#include "ZQ/Mesh/zqEntity.h"
#include "ZQ/Mesh/zqObjectDebug.h"
#include "ZQ/Scene/zqGameObjects.h"
#include "ZQ/Scene/zqWind.h"

namespace ZQ {

// Hands the same two buffer lists to the three factories and to Granny. Without a render device
// the factories receive a null device. ShutdownFactories takes the parts down in the opposite
// order, so a new factory needs its place in both.
void MeshSystem::InitFactories(VertexBufferList& vertices, IndexBufferList& indices) {
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IDevice* device = rd ? rd->GetDevice() : nullptr;
    StaticMeshFactory::Init(device, vertices, indices);
    SkinMeshFactory::Init(device, vertices, indices);
    VertexMeshFactory::Init(device, vertices, indices);
    GrannyInit(vertices, indices);
    InstallGrannyAnimation();
}

namespace {

// The pack's steps say how they went; their callers go on either way.
void LogPackStep(const char* step, const char* error) {
    // A null error means the step succeeded; the line then carries the pack's mesh and animation
    // totals so far, not what this step added.
    if (error)
        QAR_LOG(QAR::Cat::ZQ, "GrannyBinaryPack :: %s: %s\n", step, error);
    else
        QAR_LOG(QAR::Cat::ZQ, "GrannyBinaryPack :: %s done (%u meshes, %u animations)\n", step,
                unsigned(GrannyBinaryPack::MeshCount()), unsigned(GrannyBinaryPack::AnimCount()));
}

}  // namespace

void MeshSystem::InitBinaryMeshes() { LogPackStep("InitMeshes", GrannyBinaryPack::InitMeshes()); }

// The two steps are independent in control flow: a mesh error is only logged, and the animations
// are still loaded.
void MeshSystem::LoadBinaryPacks() {
    LogPackStep("LoadMeshes", GrannyBinaryPack::LoadMeshes());
    LogPackStep("LoadAnimations", GrannyBinaryPack::LoadAnimations());
}

void MeshSystem::FinishBinaryMeshes() {
    GrannyBinaryPack::FinishMeshes();
    // FinishMeshes gives no result to pass on, so the step is logged as done.
    LogPackStep("FinishMeshes", nullptr);
}

void MeshSystem::UpdateSkinning() { UpdateGrannySkinning(); }

void MeshSystem::UpdateLodError() { UpdateGrannyLodError(); }

void MeshSystem::ShutdownFactories() {
    // Granny goes before the poses and the mesh factories, the reverse of the set-up.
    GrannyShutdown();
    // The run-time objects are gone with the frames: their poses wait in the pool, and the two
    // shared local poses go with them.
    DestroyWorldPosePool();
    DestroyGrannyLocalPoses();
    VertexMeshFactory::Shutdown();
    SkinMeshFactory::Shutdown();
    StaticMeshFactory::Shutdown();
    // What the debug drawing drew, for a run that asked for it.
    const ObjectDebugCounts debug = GetObjectDebugCounts();
    // Logged ahead of ShutdownCodeRenderables, so that the draw count is read while the code
    // renderables are still up. The casts match the %llu format whatever width the counters have.
    QAR_LOG(QAR::Cat::ZQ, "Code renderables: %llu shapes drawn; object debug shapes: %llu requests drawn, "
            "%llu collision spheres, %llu collision boxes\n", (unsigned long long)GetCodeRenderableDrawCount(),
            (unsigned long long)debug.requests, (unsigned long long)debug.spheres, (unsigned long long)debug.boxes);
    ShutdownCodeRenderables();
}

void MeshSystem::UpdateCodeRenderables() { UpdateAllCodeRenderables(); }
// The ZQ:: prefix is needed: inside the class the bare name finds this method, which would call
// itself without end. The same holds for FlushObjectDebugShapes below.
void MeshSystem::InitCodeRenderables() { ZQ::InitCodeRenderables(); }
void MeshSystem::DrawCodeRenderables(SceneView& view) { DrawAllCodeRenderables(view); }
void MeshSystem::FlushObjectDebugShapes() { ZQ::FlushObjectDebugShapes(); }

void MeshSystem::UpdateWindParams() {
    SessionClocks clocks;
    IFrameWorld* world = GetFrameWorld();
    if (world) (void)world->GetSessionClocks(clocks);  // outside a session both clocks stay 0
    // A nonzero zq_WindGameTime drives the wind by the session's game clock, zero by its real
    // clock. With no world or session the wind is still updated, at time 0.
    UpdateWindVectors(Vars::zq_WindGameTime.Get() != 0 ? clocks.gameTime : clocks.realTime);
}

void MeshSystem::ReleaseStateRenderData(const VYK::Entity* entity, int32_t state, bool releaseFiles) {
    CollectAndReleaseStateRenderData(entity, state, releaseFiles);
}

// Built on the first call, which C++ makes safe between threads, and kept until the process ends.
// Callers get a reference to the one object and must not delete it.
MeshSystem& GetRealMeshSystem() {
    static MeshSystem system;
    return system;
}

}  // namespace ZQ
