// Mesh geometry shares a few large managed-pool chunks instead of one device buffer per mesh: the
// chunked lists hand out bump-allocated ranges of up to 60 chunks and never take one back (a range
// a chunk cannot hold gets a chunk of its own, sized to it and counted among the 60); the
// engine releases them as a whole at teardown. This header also holds the chunk bookkeeping that
// the index list shares.
#pragma once

#include <cstdint>

#include "ZQ/Device/reVertexBuffer.h"

namespace ZQ {

// The bytes handed out of each chunk of a list, and the first-fit search over them.
struct ChunkBook {
    static constexpr uint32_t kMaxChunks = 60;
    // The largest range given a chunk of its own; a larger one is refused without asking the device.
    static constexpr uint64_t kMaxOwnChunkBytes = 64u << 20;

    explicit ChunkBook(uint32_t size) : chunkSize(size) {}
    // The first chunk whose unused bytes are strictly more than needed; -1 when none.
    int FindFit(uint64_t needed) const;
    bool FitsFreshChunk(uint64_t needed) const { return needed < chunkSize; }
    uint32_t Unused(uint32_t chunk) const { return used[chunk] < sizes[chunk] ? sizes[chunk] - used[chunk] : 0; }
    // The chunk a request of needed bytes goes to, opening one through open(bytes) (which makes the
    // device buffer and calls Opened) when none has room; -1 when that cannot be done. A request a
    // fresh chunk could not hold strictly gets a chunk of exactly its size, which it fills.
    template <class Open>
    int ChunkFor(uint64_t needed, Open open) {
        if (!FitsFreshChunk(needed)) {
            if (needed > kMaxOwnChunkBytes || count == kMaxChunks || !open(uint32_t(needed))) return -1;
            return int(count - 1);
        }
        const int chunk = FindFit(needed);
        if (chunk >= 0) return chunk;
        if (count == kMaxChunks || !open(chunkSize)) return -1;
        return int(count - 1);
    }
    void Opened(uint32_t size) {
        sizes[count] = size;
        used[count++] = 0;
    }
    // "<list> stats: n buffers, k wasted Kb" while Debug is on.
    void LogStats(const char* list) const;

    uint32_t used[kMaxChunks] = {};
    uint32_t sizes[kMaxChunks] = {};
    uint32_t count = 0;
    const uint32_t chunkSize;
};

class VertexBufferList : public IVBManager {
public:
    // The flag is accepted for the callers' sake and means nothing to any list.
    virtual bool Allocate(VertexBuffer& handle, uint32_t count, uint32_t stride, uint32_t flag) = 0;
    virtual void ReleaseAll() = 0;
};

class VertexBufferChunkedList final : public VertexBufferList {
public:
    explicit VertexBufferChunkedList(uint32_t chunkSize) : m_book(chunkSize) {}

    // Attaches the handle at the next 32-byte boundary of the first chunk with room (the handle
    // records no owner), or at the start of a chunk of its own when it is not smaller than a chunk.
    // False when 60 chunks are full, the device refuses a new one, or the request is larger than
    // ChunkBook::kMaxOwnChunkBytes. A refused chunk fails only this request: the renderer's
    // resource-failure flag is not raised for it.
    bool Allocate(VertexBuffer& handle, uint32_t count, uint32_t stride, uint32_t flag) override;
    // The list never takes single ranges back.
    void Free(VertexBuffer*) override {}
    // Releases every chunk and logs how much of them went unused; the counters stay.
    void ReleaseAll() override;

    const char* GetName() const { return "Meshes"; }
    uint32_t GetChunkCount() const { return m_book.count; }
    uint32_t GetChunkUsed(uint32_t chunk) const { return m_book.used[chunk]; }
    const VertexBuffer& GetChunk(uint32_t chunk) const { return m_chunks[chunk]; }

private:
    bool OpenChunk(uint32_t bytes);

    VertexBuffer m_chunks[ChunkBook::kMaxChunks];
    ChunkBook m_book;
};

}  // namespace ZQ
