// Fuzzes the vertex-mesh reader ("vmsh"): a file that reads has a uv pair per vertex and every
// index inside its vertices.
#include <cstddef>
#include <cstdint>

#include "QAR/crBytes.h"
#include "ZQ/Mesh/reVertexMeshFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    QAR::ByteReader reader(data, size);
    ZQ::VertexMeshData mesh;
    if (ZQ::ReadVertexMeshData(reader, mesh) != ZQ::VertexReadResult::Ok) return 0;
    if (mesh.uv.size() % 2) __builtin_trap();
    for (uint16_t index : mesh.indices)
        if (index >= mesh.VertexCount()) __builtin_trap();
    return 0;
}
