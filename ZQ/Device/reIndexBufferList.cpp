// The chunked index list.
#include "ZQ/Device/reIndexBufferList.h"

#include "QAR/crDebug.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

// The book's count doubles as the index of the first free slot. A refused buffer returns before
// anything is attached or recorded, so the same slot serves the next attempt.
bool IndexBufferChunkedList::OpenChunk(uint32_t bytes) {
    D3D9::IIndexBuffer* buffer = nullptr;
    RenderDevice* rd = RenderDevice::Get();
    const uint32_t indices = bytes / 2;
    if (!rd || !rd->CreateDefaultIndexBuffer(buffer, indices, 0, D3D9::Pool::Managed, __FILE__, __LINE__,
                                             RenderDevice::Refusal::FailsOneResource)) {
        if (QAR::Cat::Debug.IsEnabled())
            QAR::Cat::Debug.Error("IndexBufferChunkedList: unable to allocate index buffer no.%d of size %d!\n",
                                  int(m_book.count + 1), int(bytes));
        return false;
    }
    // Attaching has to come before the book records the chunk, while its count still names the
    // free slot.
    m_chunks[m_book.count].Attach(buffer, 0, indices);
    (void)buffer->Release();  // the chunk's handle holds it now
    m_book.Opened(bytes);
    return true;
}

bool IndexBufferChunkedList::Allocate(IndexBuffer& handle, uint32_t count, uint32_t) {
    // Widened first because a count of 0x80000000 doubled in 32 bits would wrap to 0 and seem to
    // fit.
    const uint64_t needed = uint64_t(count) * 2;
    const int chunk = m_book.ChunkFor(needed, [this](uint32_t bytes) { return OpenChunk(bytes); });
    if (chunk < 0) return false;
    uint32_t& used = m_book.used[chunk];
    // The old fill level is the byte offset: with 600 bytes used, 300 indices start at byte 600
    // and leave 1200 used.
    handle.Attach(m_chunks[chunk].GetDeviceBuffer(), int32_t(used), count);
    used += uint32_t(needed);  // within the chunk's size, which FindFit or its own chunk made sure of
    return true;
}

void IndexBufferChunkedList::ReleaseAll() {
    m_book.LogStats("IndexBufferChunkedList");
    for (uint32_t i = 0; i < m_book.count; ++i) m_chunks[i].Release();
}

}  // namespace ZQ
