/*
 * Maps private anonymous memory, which the kernel hands out zero-filled, and resizes it by moving
 * the mapping. Nothing records a block's size, so after ResizePages succeeds the caller must pass
 * the new size on.
 */
#include "Platform/Sys/sysPages.h"

#include <sys/mman.h>

namespace Sys {

namespace {
constexpr size_t kLargePage = size_t(2) << 20;
}

void* AllocZeroedPages(size_t bytes)
{
    if (bytes == 0) return nullptr;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Only a hint: without large pages the block works the same, with more faults.
    if (bytes >= kLargePage) (void)madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void FreePages(void* block, size_t bytes)
{
    if (block != nullptr) munmap(block, bytes);
}

void* ResizePages(void* block, size_t oldBytes, size_t newBytes)
{
    if (block == nullptr) return AllocZeroedPages(newBytes);
    void* moved = mremap(block, oldBytes, newBytes, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place: the caller still owns block at oldBytes.
    if (moved == MAP_FAILED) return nullptr;
    if (newBytes >= kLargePage) (void)madvise(moved, newBytes, MADV_HUGEPAGE);
    return moved;
}

}  // namespace Sys
