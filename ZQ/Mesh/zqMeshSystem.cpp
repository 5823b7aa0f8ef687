// The mesh service over the built mesh kinds.
#include "ZQ/Mesh/zqMeshSystem.h"

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Mesh/reStaticMesh.h"

namespace ZQ {

void MeshSystem::InitFactories(VertexBufferList& vertices, IndexBufferList& indices) {
    RenderDevice* rd = RenderDevice::Get();
    StaticMeshFactory::Init(rd ? rd->GetDevice() : nullptr, vertices, indices);
}

void MeshSystem::ShutdownFactories() { StaticMeshFactory::Shutdown(); }

MeshSystem& GetRealMeshSystem() {
    static MeshSystem system;
    return system;
}

}  // namespace ZQ
