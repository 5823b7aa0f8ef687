// The class walk that carries each class's important-normal-map flag onto the meshes it names.
#include "ZQ/Mesh/reMeshProperties.h"

namespace ZQ {

void MeshPropertiesClassEnum::OnClass(const ScriptClassInfo& info) {
    if (!info.entity) return;
    const bool important = (info.classFlags & kClassFlagImportantNM) != 0;
    for (const std::string& name : info.meshNames) {
        if (name.empty()) continue;
        if (IMesh* mesh = m_getMesh.GetMesh(name.c_str())) mesh->SetImportantNM(important);
    }
}

void ApplyClassMeshProperties(IMesh::IGetMesh& getMesh) {
    IScriptReader* reader = GetScriptReader();
    if (!reader) return;
    MeshPropertiesClassEnum walk(getMesh);
    reader->EnumClasses([&walk](const ScriptClassInfo& info) { walk.OnClass(info); });
}

}  // namespace ZQ
