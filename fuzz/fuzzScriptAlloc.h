// The script fuzz targets' allocator: capped at 64 MiB, so an input that asks for huge blocks
// gets a memory error, as it would from the engine's fixed-size script pool.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace FuzzScript {

inline size_t g_inUse = 0;
constexpr size_t kCap = size_t(64) << 20;

inline void* CappedAlloc(void*, void* ptr, size_t osize, size_t nsize)
{
    if (nsize == 0) {
        std::free(ptr);
        g_inUse -= osize;
        return nullptr;
    }
    if (nsize > osize && g_inUse + (nsize - osize) > kCap) return nullptr;
    void* p = std::realloc(ptr, nsize);
    if (p) g_inUse = g_inUse - osize + nsize;
    return p;
}

}  // namespace FuzzScript
