// The chunked index list: mesh indices in up to 60 shared managed-pool chunks of 16-bit indices,
// bump-allocated, never given back one by one, released as a whole at engine teardown.
#pragma once

#include <cstdint>

#include "ZQ/Device/reVertexBufferList.h"

namespace ZQ {

class IndexBufferList : public IIBManager {
public:
    // count in 16-bit indices; the flag means nothing to any list.
    virtual bool Allocate(IndexBuffer& handle, uint32_t count, uint32_t flag) = 0;
    virtual void ReleaseAll() = 0;
};

class IndexBufferChunkedList final : public IndexBufferList {
public:
    explicit IndexBufferChunkedList(uint32_t chunkSize) : m_book(chunkSize) {}

    // Attaches the handle right after the last range of the first chunk with room (no owner
    // recorded), or at the start of a chunk of its own when it is not smaller than a chunk. False
    // when 60 chunks are full, the device refuses a new one, or the request is larger than
    // ChunkBook::kMaxOwnChunkBytes. A refused chunk fails only this request, as in the vertex list.
    bool Allocate(IndexBuffer& handle, uint32_t count, uint32_t flag) override;
    void Free(IndexBuffer*) override {}
    void ReleaseAll() override;

    uint32_t GetChunkCount() const { return m_book.count; }
    uint32_t GetChunkUsed(uint32_t chunk) const { return m_book.used[chunk]; }
    const IndexBuffer& GetChunk(uint32_t chunk) const { return m_chunks[chunk]; }

private:
    bool OpenChunk(uint32_t bytes);

    IndexBuffer m_chunks[ChunkBook::kMaxChunks];
    ChunkBook m_book;
};

}  // namespace ZQ
