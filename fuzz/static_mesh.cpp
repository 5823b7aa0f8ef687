// Fuzzes the static-mesh reader ("smsh" and the extra-data form): a file that reads must hold
// what its counts say with every index inside its vertices, and packs into both layouts with as
// many copies as 16-bit indices allow.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reStaticMeshFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    QAR::ByteReader reader(data, size);
    ZQ::StaticMeshData mesh;
    uint32_t version = 0;
    if (ZQ::ReadStaticMeshData(reader, mesh, version) != ZQ::MeshReadResult::Ok) return 0;
    const uint32_t floats = ZQ::StaticMeshFormat::FloatsOf(mesh.format);
    if (!floats || mesh.vertices.size() != size_t(mesh.vertexCount) * floats) __builtin_trap();
    if (mesh.indices.size() != mesh.indexCount) __builtin_trap();
    for (uint16_t index : mesh.indices)
        if (index >= mesh.vertexCount) __builtin_trap();
    const int32_t copies = ZQ::ClampStaticCopies(3, mesh.vertexCount);
    if (copies > 1 && uint64_t(copies) * mesh.vertexCount > 65536) __builtin_trap();
    std::vector<uint8_t> packed;
    ZQ::PackStaticVertices(mesh, copies, packed);
    return 0;
}
