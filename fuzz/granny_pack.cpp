// Fuzzes the binary mesh pack's records over its shared buffers: the input is split into the
// vertex file, the index file and the records file ({u32 vertex bytes, u32 index bytes} first).
// Every mesh the pack registers must lie inside the buffers with its indices below its vertices.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Mesh/reGrannyBinaryPack.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace {

void Check(const ZQ::GrannyMesh& mesh, uint32_t vertexBytes, const uint8_t* indices, uint32_t indexBytes) {
    for (int32_t i = 0; i < mesh.GetSubMeshCount(); ++i) {
        const ZQ::GrannyMesh::SubMesh& sub = mesh.GetSubMesh(i);
        const uint32_t stride = ZQ::GrannyVF_Get(uint32_t(sub.formatIndex)).packedStride;
        if (uint64_t(sub.inplaceVertexOffset) + uint64_t(sub.vertexCount) * stride > vertexBytes) __builtin_trap();
        if (uint64_t(sub.inplaceIndexOffset) + uint64_t(sub.indexCount) * 2 > indexBytes) __builtin_trap();
        for (int32_t k = 0; k < sub.indexCount; ++k)
            if (QAR::LoadLE16(indices + sub.inplaceIndexOffset + 2 * uint32_t(k)) >= uint32_t(sub.vertexCount))
                __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > 0x100000) return 0;
    const uint32_t vertexBytes = uint32_t(QAR::LoadLE32(data) % (size - 8 + 1));
    const uint32_t indexBytes = uint32_t(QAR::LoadLE32(data + 4) % (size - 8 - vertexBytes + 1));
    const std::vector<uint8_t> vertices(data + 8, data + 8 + vertexBytes);
    const std::vector<uint8_t> indices(data + 8 + vertexBytes, data + 8 + vertexBytes + indexBytes);
    auto records = std::make_shared<std::vector<uint8_t>>(data + 8 + vertexBytes + indexBytes, data + size);
    // The walk itself, so every registered mesh can be looked at by the record that made it.
    ZQ::GrannyInplaceRecord record;
    record.vertices = vertices.data();
    record.vertexBytes = vertexBytes;
    record.indices = indices.data();
    record.indexBytes = indexBytes;
    size_t at = 0;
    while (records->size() - at >= 4) {
        const uint32_t n = QAR::LoadLE32(records->data() + at);
        if (n > records->size() - at - 4) break;
        QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
        record.data = records->data() + at + 4;
        record.size = n;
        if (mesh->LoadInplace(record)) Check(*mesh, vertexBytes, indices.data(), indexBytes);
        at += size_t(n) + 4;
    }
    (void)ZQ::GrannyBinaryPack::RegisterMeshRecords(records, vertices.data(), vertexBytes, indices.data(), indexBytes);  // the registry's path
    ZQ::GrannyBinaryPack::Release();
    return 0;
}
