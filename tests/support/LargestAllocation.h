// The largest single allocation made while a scope lives, for tests that show a reader of hostile
// input never asks for more memory than the input could fill. Only the sanitizer builds can watch
// allocations (through the sanitizer runtime's malloc hook); elsewhere Available() is false and the
// caller skips that check.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*)) __attribute__((weak));

namespace TestSupport {

class LargestAllocation {
public:
    LargestAllocation() {
        if (Available()) Largest().store(0);
    }
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    static bool Available() {
        // The hook goes in once for the process: the runtime keeps a few slots and none comes back.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        return installed;
    }
    size_t Bytes() const { return Largest().load(); }

private:
    static std::atomic<size_t>& Largest() {
        static std::atomic<size_t> largest{0};
        return largest;
    }
    static void OnFree(const volatile void*) {}
    static void OnMalloc(const volatile void*, size_t size) {
        size_t seen = Largest().load(std::memory_order_relaxed);
        while (size > seen && !Largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
};

}  // namespace TestSupport
