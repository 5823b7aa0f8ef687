// Counts the heap allocations of a benchmark program: every allocation (operator new included) ends
// in malloc, which this header replaces for the program that includes it (once, in one source).
// The sanitizers bring their own malloc, so their builds count nothing.
#pragma once

#include <atomic>
#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(size_t size);
static std::atomic<long> g_mallocs{0};
extern "C" void* malloc(size_t size) {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
static long MallocCount() { return g_mallocs.load(std::memory_order_relaxed); }
#else
static long MallocCount() { return 0; }
#endif
