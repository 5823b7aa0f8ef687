// The mesh service over the built mesh kinds.
#include "ZQ/Mesh/zqMeshSystem.h"

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Mesh/reCodeRenderable.h"
#include "ZQ/Mesh/reSkinMesh.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reVertexMesh.h"
#include "ZQ/Mesh/zqObjectDebug.h"
#include "ZQ/Scene/zqGameObjects.h"
#include "ZQ/Scene/zqWind.h"

namespace ZQ {

void MeshSystem::InitFactories(VertexBufferList& vertices, IndexBufferList& indices) {
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IDevice* device = rd ? rd->GetDevice() : nullptr;
    StaticMeshFactory::Init(device, vertices, indices);
    SkinMeshFactory::Init(device, vertices, indices);
    VertexMeshFactory::Init(device, vertices, indices);
}

void MeshSystem::ShutdownFactories() {
    VertexMeshFactory::Shutdown();
    SkinMeshFactory::Shutdown();
    StaticMeshFactory::Shutdown();
    ShutdownCodeRenderables();
}

void MeshSystem::UpdateCodeRenderables() { UpdateAllCodeRenderables(); }
void MeshSystem::InitCodeRenderables() { ZQ::InitCodeRenderables(); }
void MeshSystem::DrawCodeRenderables(SceneView& view) { DrawAllCodeRenderables(view); }
void MeshSystem::FlushObjectDebugShapes() { ZQ::FlushObjectDebugShapes(); }

void MeshSystem::UpdateWindParams() {
    SessionClocks clocks;
    IFrameWorld* world = GetFrameWorld();
    if (world) (void)world->GetSessionClocks(clocks);  // outside a session both clocks stay 0
    UpdateWindVectors(Vars::zq_WindGameTime.Get() != 0 ? clocks.gameTime : clocks.realTime);
}

MeshSystem& GetRealMeshSystem() {
    static MeshSystem system;
    return system;
}

}  // namespace ZQ
