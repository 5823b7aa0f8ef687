// Memory blocks: IBlocks whose bytes live in memory. Packs, savegames, ini texts and caches are built
// in them and then written to a file system, or read into one and parsed.
#pragma once

#include <cstdint>

#include "QAR/crRefCounted.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

// A growable block that owns its bytes. Growth takes at least half again the capacity and rounds it
// up to the granularity (a power of two); shrinking keeps the memory. Write never grows the block:
// call SetSize first. From 1 MiB of capacity the bytes live in pages from the system, which grow
// without being copied.
class CMemBlock : public IBlock, public CRefCounted {
public:
    explicit CMemBlock(uint32_t growthGranularity);
    ~CMemBlock() override;
    CMemBlock(const CMemBlock&) = delete;
    CMemBlock& operator=(const CMemBlock&) = delete;

    ErrorCat Read(uint32_t offset, void* dst, uint32_t count) override;
    ErrorCat Write(uint32_t offset, const void* src, uint32_t count) override;
    uint32_t GetSize() override { return m_size; }
    ErrorCat SetSize(uint32_t size) override;
    ErrorCat Flush() override { return nullptr; }
    void* GetData() override { return m_data; }

    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetGrowthGranularity() const { return m_granularity; }

protected:
    // Bounds of Read and Write; the sizeable static block bounds by its buffer instead of its size.
    virtual uint32_t AccessLimit() { return m_size; }

    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    uint32_t m_granularity;

private:
    ErrorCat Reallocate(uint32_t capacity);
    void FreeData();

    bool m_paged = false;  // m_data from the system's pages rather than the allocator
};

// A fixed block over memory that its creator owns and frees.
class CStaticMemBlock : public CMemBlock {
public:
    CStaticMemBlock(void* data, uint32_t size);
    ~CStaticMemBlock() override;
    // Only the current size is accepted.
    ErrorCat SetSize(uint32_t size) override;
};

// A block over 32 MiB of creator memory whose logical size may change within that buffer. Reads and
// writes are bounded by the buffer, not by the logical size.
class CStaticMemBlockSizeable : public CStaticMemBlock {
public:
    static constexpr uint32_t kBufferLength = 0x2000000;

    explicit CStaticMemBlockSizeable(void* data);
    uint32_t GetSize() override { return m_logicalSize; }
    ErrorCat SetSize(uint32_t size) override;

protected:
    uint32_t AccessLimit() override { return kBufferLength; }

private:
    uint32_t m_logicalSize = 0;
};

// Granularities in use: 256 (most callers), 4096, 0x10000, 0x40000.
RCPtr<CMemBlock> CreateMemBlock(uint32_t growthGranularity = 256);
RCPtr<CMemBlock> CreateStaticMemBlock(void* data, uint32_t size);
// The creator hands over at least CStaticMemBlockSizeable::kBufferLength bytes.
RCPtr<CMemBlock> CreateSizeableStaticMemBlock(void* data);

}  // namespace QAR
