// Memory blocks over owned, creator-owned and creator-owned sizeable memory.
#include "QAR/memBlock.h"

#include <algorithm>
#include <cstring>

#include "Platform/Sys/sysPages.h"
#include "QAR/memAlloc.h"

namespace QAR {

namespace {
// A block written in many growths (a savegame, a download) copied its bytes into fresh memory at
// each one, and the system faulted in every page of every copy. Pages from the system are remapped
// instead: each byte is faulted in once and never copied.
constexpr uint32_t kPagedFrom = 1u << 20;
}  // namespace

CMemBlock::CMemBlock(uint32_t growthGranularity)
    : m_granularity(growthGranularity ? growthGranularity : 1) {}

CMemBlock::~CMemBlock() { FreeData(); }

void CMemBlock::FreeData() {
    if (m_paged) Sys::FreePages(m_data, m_capacity);
    else if (m_data) GlobalAllocator()->Free(m_data);
    m_data = nullptr;
    m_paged = false;
}

ErrorCat CMemBlock::Reallocate(uint32_t capacity) {
    uint8_t* data = nullptr;
    if (m_paged) {
        data = static_cast<uint8_t*>(Sys::ResizePages(m_data, m_capacity, capacity));
        if (!data) return Err::AllocationError;
    } else {
        const bool paged = capacity >= kPagedFrom;
        data = static_cast<uint8_t*>(paged ? Sys::AllocZeroedPages(capacity) : GlobalAllocator()->Alloc(capacity));
        if (!data) return Err::AllocationError;
        if (m_size) memcpy(data, m_data, m_size);
        FreeData();
        m_paged = paged;
    }
    m_data = data;
    m_capacity = capacity;
    return nullptr;
}

ErrorCat CMemBlock::Read(uint32_t offset, void* dst, uint32_t count) {
    const uint32_t limit = AccessLimit();
    if (offset > limit || count > limit - offset)
        return RaiseError(Err::BlockError, "boundary check error");
    if (count) memcpy(dst, m_data + offset, count);
    return nullptr;
}

ErrorCat CMemBlock::Write(uint32_t offset, const void* src, uint32_t count) {
    const uint32_t limit = AccessLimit();
    if (offset > limit || count > limit - offset)
        return RaiseError(Err::BlockError, "block size is exceeded");
    if (count) memmove(m_data + offset, src, count);
    return nullptr;
}

ErrorCat CMemBlock::SetSize(uint32_t size) {
    if (size == 0) {
        FreeData();
        m_size = m_capacity = 0;
        return nullptr;
    }
    if (size <= m_capacity) {
        m_size = size;
        return nullptr;
    }
    // At least half again the capacity, so that a block written in many small growths copies
    // its bytes a bounded number of times in all instead of once per growth; then round up to the
    // granularity. Near 4 GiB the rounding would leave 32 bits, so take the exact size.
    const uint64_t mask = uint64_t(m_granularity) - 1;
    const uint64_t wanted = std::max<uint64_t>(size, m_capacity ? uint64_t(m_capacity) + m_capacity / 2 : 0);
    uint64_t capacity = (wanted + mask) & ~mask;
    if (capacity > UINT32_MAX) capacity = std::max<uint64_t>(size, UINT32_MAX & ~mask);
    if (ErrorCat err = Reallocate(static_cast<uint32_t>(capacity))) return err;
    m_size = size;
    return nullptr;
}

CStaticMemBlock::CStaticMemBlock(void* data, uint32_t size) : CMemBlock(256) {
    m_data = static_cast<uint8_t*>(data);
    m_size = size;
}

CStaticMemBlock::~CStaticMemBlock() {
    // The creator owns the memory.
    m_data = nullptr;
}

ErrorCat CStaticMemBlock::SetSize(uint32_t size) {
    if (size == m_size) return nullptr;
    return RaiseError(Err::NotSizable, "trying to change size of static memory block");
}

CStaticMemBlockSizeable::CStaticMemBlockSizeable(void* data) : CStaticMemBlock(data, kBufferLength) {}

ErrorCat CStaticMemBlockSizeable::SetSize(uint32_t size) {
    if (size >= kBufferLength)
        return RaiseError(Err::BlockError, "%u bytes do not fit a block of %u", size, kBufferLength);
    m_logicalSize = size;
    return nullptr;
}

RCPtr<CMemBlock> CreateMemBlock(uint32_t growthGranularity) {
    return RCPtr<CMemBlock>(new CMemBlock(growthGranularity));
}

RCPtr<CMemBlock> CreateStaticMemBlock(void* data, uint32_t size) {
    return RCPtr<CMemBlock>(new CStaticMemBlock(data, size));
}

RCPtr<CMemBlock> CreateSizeableStaticMemBlock(void* data) {
    return RCPtr<CMemBlock>(new CStaticMemBlockSizeable(data));
}

}  // namespace QAR
