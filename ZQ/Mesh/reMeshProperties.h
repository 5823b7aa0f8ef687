// The per-class mesh properties: a class flag (important normal map) carried onto every mesh its
// entity's states name. Run once the binary pack's meshes are in place.
#pragma once

#include <cstdint>

#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Mesh/reMesh.h"

namespace ZQ {

// The class flag of an important normal map.
constexpr uint32_t kClassFlagImportantNM = 0x20;

// One class of the walk: the meshes its entity's states name get the class's flag.
class MeshPropertiesClassEnum {
public:
    explicit MeshPropertiesClassEnum(IMesh::IGetMesh& getMesh) : m_getMesh(getMesh) {}
    void OnClass(const ScriptClassInfo& info);

private:
    IMesh::IGetMesh& m_getMesh;
};

// Walks every script class of the installed script reader (nothing without one).
void ApplyClassMeshProperties(IMesh::IGetMesh& getMesh);

}  // namespace ZQ
