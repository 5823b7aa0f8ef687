// The mesh service over the built mesh kinds.
#include "ZQ/Mesh/zqMeshSystem.h"

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Scene/zqGameObjects.h"
#include "ZQ/Scene/zqWind.h"

namespace ZQ {

void MeshSystem::InitFactories(VertexBufferList& vertices, IndexBufferList& indices) {
    RenderDevice* rd = RenderDevice::Get();
    StaticMeshFactory::Init(rd ? rd->GetDevice() : nullptr, vertices, indices);
}

void MeshSystem::ShutdownFactories() { StaticMeshFactory::Shutdown(); }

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
