// The chunked vertex list and the chunk bookkeeping both chunked lists share.
#include "ZQ/Device/reVertexBufferList.h"

#include <algorithm>

#include "QAR/crDebug.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

int ChunkBook::FindFit(uint64_t needed) const {
    for (uint32_t i = 0; i < count; ++i) {
        // A range starts at a signed 32-bit byte offset.
        if (Unused(i) > needed && used[i] <= uint32_t(INT32_MAX)) return int(i);
    }
    return -1;
}

void ChunkBook::LogStats(const char* list) const {
    uint64_t wasted = 0;
    for (uint32_t i = 0; i < count; ++i) wasted += Unused(i);
    if (QAR::Cat::Debug.IsEnabled())
        QAR::Cat::Debug.Printf("%s stats: %d buffers, %d wasted Kb\n", list, int(count), int(wasted / 1024));
}

bool VertexBufferChunkedList::OpenChunk(uint32_t bytes) {
    D3D9::IVertexBuffer* buffer = nullptr;
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->CreateDefaultVertexBuffer(buffer, bytes, 0, D3D9::Pool::Managed, __FILE__, __LINE__,
                                              RenderDevice::Refusal::FailsOneResource)) {
        if (QAR::Cat::Debug.IsEnabled())
            QAR::Cat::Debug.Error("VertexBufferChunkedList: unable to allocate vertex buffer no.%d of size %d!\n",
                                  int(m_book.count + 1), int(bytes));
        return false;
    }
    m_chunks[m_book.count].Attach(buffer, 0, bytes, 1);
    (void)buffer->Release();  // the chunk's handle holds it now
    m_book.Opened(bytes);
    return true;
}

bool VertexBufferChunkedList::Allocate(VertexBuffer& handle, uint32_t count, uint32_t stride, uint32_t) {
    const uint64_t needed = uint64_t(count) * stride;
    const int chunk = m_book.ChunkFor(needed, [this](uint32_t bytes) { return OpenChunk(bytes); });
    if (chunk < 0) return false;
    uint32_t& used = m_book.used[chunk];
    handle.Attach(m_chunks[chunk].GetDeviceBuffer(), int32_t(used), count, stride);
    // Vertex ranges start on 32-byte boundaries; used + needed is within the chunk's size.
    used = uint32_t(std::min<uint64_t>((used + needed + 31) & ~uint64_t(31), m_book.sizes[chunk]));
    return true;
}

void VertexBufferChunkedList::ReleaseAll() {
    m_book.LogStats("VertexBufferChunkedList");
    for (uint32_t i = 0; i < m_book.count; ++i) m_chunks[i].Release();
}

}  // namespace ZQ
