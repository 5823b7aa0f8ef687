// Fixed-size allocators: a lock-guarded free list threaded through the free elements.
#include "QAR/memFixedAlloc.h"

#include <cstdio>
#include <cstring>

// GCC says AddressSanitizer is on through __SANITIZE_ADDRESS__, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QAR_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QAR_POOL_ASAN 1
#endif
#endif
#if defined(QAR_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace QAR {

FixedSizeAllocator::FixedSizeAllocator(int32_t elementSize, uint32_t count, void* memory,
                                       const char* name)
    : StatsSender(0),
      m_elementSize(elementSize),
      m_count(memory ? count : 0),
      m_freeCount(m_count),
      m_lowFreeCount(m_count) {
    std::snprintf(m_name, sizeof(m_name), "%s", name ? name : "");
    m_memory = static_cast<char*>(memory);
    m_stride = ElementStride(elementSize);
    // No record is touched here: a large pool would fault in all of its pages at start-up. The
    // records never handed out are the tail beyond m_untouched, taken in address order once the
    // free list is empty, which hands out the same records in the same order as a free list
    // chained through every record would. A free record is no object: under AddressSanitizer a
    // read of one is reported.
    ASAN_POISON_MEMORY_REGION(m_memory, size_t(m_count) * m_stride);
}

// The memory goes back to its creator as it came.
FixedSizeAllocator::~FixedSizeAllocator() {
    ASAN_UNPOISON_MEMORY_REGION(m_memory, size_t(m_count) * m_stride);
}

void* FixedSizeAllocator::Alloc(uint32_t) {
    ScopedLock guard(m_lock);
    void* element = m_freeHead;
    if (element) {
        ASAN_UNPOISON_MEMORY_REGION(element, m_stride);
        m_freeHead = m_freeHead->next;
    } else if (m_untouched < m_count) {
        element = m_memory + size_t(m_untouched) * m_stride;
        ++m_untouched;
        ASAN_UNPOISON_MEMORY_REGION(element, m_stride);
    } else {
        return nullptr;
    }
    --m_freeCount;
    if (m_freeCount < m_lowFreeCount) m_lowFreeCount = m_freeCount;
    return element;
}

void FixedSizeAllocator::Free(void* p) {
    if (!p) return;
    ScopedLock guard(m_lock);
    auto* element = static_cast<FreeElement*>(p);
    element->next = m_freeHead;
    m_freeHead = element;
    ++m_freeCount;
    ASAN_POISON_MEMORY_REGION(element, m_stride);
}

int FixedSizeAllocator::WriteStats(char* buffer, int size, float, bool) {
    if (!buffer || size <= 0) return 0;
    uint32_t inUse, mostInUse;
    {
        ScopedLock guard(m_lock);
        inUse = m_count - m_freeCount;
        mostInUse = m_count - m_lowFreeCount;
    }
    int n = std::snprintf(buffer, size_t(size), "%s: %d/%d (max %d)\n", m_name, int(inUse),
                          int(m_count), int(mostInUse));
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n >= size ? size : n;
}

}  // namespace QAR
