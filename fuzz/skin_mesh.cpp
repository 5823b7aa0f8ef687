// Fuzzes the skinned-mesh reader ("skmsh" and the extra-data form with bones): a file that reads
// holds at most 70 bones, every kept weight names one of them, every index lies inside the
// vertices, and the vertices pack into their layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Mesh/reSkinMesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    QAR::ByteReader reader(data, size);
    ZQ::SkinMeshData mesh;
    if (ZQ::ReadSkinMeshData(reader, mesh) != ZQ::SkinReadResult::Ok) return 0;
    if (mesh.bones.size() > ZQ::SkinMeshFormat::kMaxBones) __builtin_trap();
    for (const ZQ::SkinBoneRecord& bone : mesh.bones)
        if (bone.name.size() > ZQ::SkinMeshFormat::kMaxNameLength) __builtin_trap();
    for (const ZQ::SkinFileVertex& v : mesh.vertices)
        for (int k = 0; k < 4; ++k)
            if (v.weights[k] != 0.0f && v.bones[k] >= mesh.bones.size()) __builtin_trap();
    for (uint16_t index : mesh.indices)
        if (index >= mesh.vertices.size()) __builtin_trap();
    std::vector<uint8_t> packed;
    ZQ::PackSkinVertices(mesh, packed);
    return 0;
}
