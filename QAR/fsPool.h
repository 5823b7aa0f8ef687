// The block pool: many numbered, independently growable blocks inside one container block ("BPUL"),
// each in up to N spans, listed in a block table that is kept in memory, with an ordered list of
// free container space. Packs, savegames and the shader cache are pools.
#pragma once

#include <cstdint>

#include "QAR/fsFileSystem.h"

namespace QAR {

class IPool : public virtual IRefCounted {
public:
    // The root handle (0: none); its meaning belongs to the pool's user.
    virtual uint32_t GetRoot() = 0;
    virtual void SetRoot(uint32_t handle) = 0;
    // A new, empty block; freed handles are reused first.
    virtual ErrorCat NewBlock(uint32_t& handle) = 0;
    // Refused while the block is open.
    virtual ErrorCat DeleteBlock(uint32_t handle) = 0;
    // Every opener of a handle gets the same block object.
    virtual ErrorCat OpenBlock(RCPtr<IBlock>& out, uint32_t handle) = 0;
    // The handle of a block of this pool, else 0.
    virtual uint32_t GetHandle(IBlock* block) = 0;
    // Writes the block table, the free list and the header. Open blocks reach the table when each is
    // flushed or closed.
    virtual ErrorCat Flush() = 0;
};

constexpr uint32_t kPoolMagic = 0x4C555042;  // "BPUL"
constexpr uint32_t kPoolHeaderWords = 7;
constexpr uint32_t kPoolSpans = 8;            // spans per block of every pool made here
constexpr uint32_t kPoolMaxSpans = 64;        // the most a stored pool may declare

// Formats a new pool in the container (its old content is dropped).
ErrorCat CreateBlockPool(RCPtr<IPool>& out, IBlock* container);
// Opens the pool stored in the container, checking its header, block table and free list.
ErrorCat OpenBlockPool(RCPtr<IPool>& out, IBlock* container);

// Consistency check for tests and tools: every span inside the data area, no two spans (of blocks,
// the block table and the free list) overlapping, the free list sorted. Null when consistent.
ErrorCat CheckBlockPool(IPool* pool);

}  // namespace QAR
