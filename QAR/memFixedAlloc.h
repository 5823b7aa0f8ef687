// Fixed-size allocators: pools of equal-sized elements (game objects, their extensions, render
// objects) over memory the pool's creator hands over, with a free list, a lock and a statistics
// line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QAR/crStats.h"
#include "QAR/crSync.h"
#include "QAR/memAlloc.h"

namespace QAR {

class FixedSizeAllocator : public CPlainAllocator, public StatsSender {
public:
    // Elements are laid out at this alignment so any object can live in one (and a free element
    // can hold its link to the next).
    static constexpr uint32_t kAlignment = alignof(std::max_align_t);
    // The distance between two elements for a requested element size: rounded up to the
    // alignment. The creator hands over count x ElementStride(size) bytes.
    static constexpr uint32_t ElementStride(int32_t elementSize) {
        uint32_t size = elementSize < (int32_t)sizeof(void*) ? (uint32_t)sizeof(void*) : (uint32_t)elementSize;
        return (size + kAlignment - 1) & ~(kAlignment - 1);
    }

    // memory: count x ElementStride(elementSize) bytes at kAlignment, owned by the creator, who
    // frees them after the pool is gone (the pool keeps only its free list). The name is cut to
    // 127 characters.
    FixedSizeAllocator(int32_t elementSize, uint32_t count, void* memory, const char* name);
    ~FixedSizeAllocator() override;
    FixedSizeAllocator(const FixedSizeAllocator&) = delete;
    FixedSizeAllocator& operator=(const FixedSizeAllocator&) = delete;

    // Takes the most recently freed element, else the next never handed out (address order); null
    // when none is free. The constructor touches no element, so a large pool costs no start-up.
    // The size is ignored: callers ask for the element size.
    void* Alloc(uint32_t size) override;
    // Gives an element of this pool back; null is ignored. Under AddressSanitizer a free element
    // is poisoned, so a read of an object after its deletion is reported.
    void Free(void* p) override;

    // "<name>: <in use>/<count> (max <most in use>)\n".
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

    uint32_t GetFreeCount() const { return m_freeCount; }
    uint32_t GetLowWaterMark() const { return m_lowFreeCount; }
    uint32_t GetCount() const { return m_count; }
    int32_t GetElementSize() const { return m_elementSize; }

private:
    struct FreeElement {
        FreeElement* next;
    };

    int32_t m_elementSize;
    uint32_t m_count;
    uint32_t m_freeCount;
    uint32_t m_lowFreeCount;
    // Elements given back, most recent first; the elements from m_untouched on were never handed out.
    FreeElement* m_freeHead = nullptr;
    uint32_t m_untouched = 0;
    uint32_t m_stride;
    char* m_memory = nullptr;
    char m_name[128];
    CriticalSection m_lock;
};

}  // namespace QAR
