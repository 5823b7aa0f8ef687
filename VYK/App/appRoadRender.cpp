// The roads' render side: the road system's frame counter and material source, and a road's
// render object made from its record.
#include "VYK/App/appRoadRender.h"

#include <cstdint>
#include <mutex>

#include "QAR/crStrID.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geRoadSystem.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqRenderEngine.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Terrain/trRoadSystem.h"

namespace VYK {

namespace {

// No renderer, no frames.
uint32_t PresentedFrames() {
    const ZQ::RenderEngine* engine = ZQ::GetRenderEngine();
    return engine ? engine->Handover().PresentedFrames() : 0;
}

// The material of the first mesh file of a state of the road entity "RoadSpline".
ZQ::Material* RoadEntityMaterial(const char* state) {
    const Entity* entity = FindEntity(QAR::StrID("RoadSpline"));
    const int32_t index = GetStateIndex(QAR::StrID(state));
    const char* file = entity && index >= 0 ? entity->GetStateMeshFile(index, 0, 0) : nullptr;
    ZQ::IMaterialManager* materials = ZQ::GetMaterialLookup();
    return file && *file && materials ? materials->FindMaterial(file) : nullptr;
}

}  // namespace

IRoadSystem* CreateDrawnRoadSystem() {
    ZQ::SetRoadStateMaterialSource(&RoadEntityMaterial);
    return CreateRoadSystem(&PresentedFrames);
}

ZQ::IRenderObj* CreateRoadRenderObj(IRoadSystem& roads, GameObject* road) {
    std::lock_guard<QAR::CriticalSection> guard(ZQ::RoadLock());
    ZQ::IRoadRecords* records = roads.GetRenderRecords();
    const int32_t index = roads.GetRecordIndex(road);
    return records && index >= 0 ? ZQ::CreateRoadRenderObj(*records, road, index) : nullptr;
}

}  // namespace VYK
