// The global allocator and the global operators new and delete.
#include "QAR/memAlloc.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace QAR {

IAllocator::~IAllocator() = default;

void* CStdAllocator::Alloc(uint32_t size) { return std::malloc(size ? size : 1); }
void CStdAllocator::Free(void* p) { std::free(p); }

namespace {
IAllocator* g_global = nullptr;
std::atomic<bool> g_crashReported{false};

void ShutdownAllocatorReport() {
    if (g_crashReported.load() || !g_global) return;
    g_global->EndLeakWindow();
    g_global->ReportLeaks();
}
}  // namespace

IAllocator* GetGlobalAllocator() {
    // Built in place and never destroyed: operator delete may run after every static destructor.
    alignas(CStdAllocator) static unsigned char storage[sizeof(CStdAllocator)];
    static IAllocator* instance = new (storage) CStdAllocator();
    return instance;
}

IAllocator* GlobalAllocator() {
    if (!g_global) {
        g_global = GetGlobalAllocator();
        g_global->Init();
    }
    return g_global;
}

void EnsureGlobalAllocator() { GlobalAllocator(); }

void SetCrashReported() { g_crashReported.store(true); }
bool WasCrashReported() { return g_crashReported.load(); }

void CrashAllocatorShutdown() {
    IAllocator* a = GlobalAllocator();
    a->EndLeakWindow();
    a->DisableLeakReport();
}

namespace {
// Created before the first thread starts; the exit handler reports leaks unless a crash was seen.
struct AllocatorStartup {
    AllocatorStartup() {
        EnsureGlobalAllocator();
        std::atexit(ShutdownAllocatorReport);
    }
} g_allocatorStartup;
}  // namespace

}  // namespace QAR

namespace {
// Sizes reach the 32-bit allocator interface only when they fit; anything larger is exhaustion.
inline void* GlobalNew(std::size_t size) {
    if (size > 0xFFFFFFFFu) return nullptr;
    return QAR::GlobalAllocator()->Alloc(static_cast<uint32_t>(size));
}
}  // namespace

// Operator new returns null when memory runs out; the build checks new-expressions for null.
void* operator new(std::size_t size) { return GlobalNew(size); }
void* operator new[](std::size_t size) { return GlobalNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return GlobalNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return GlobalNew(size); }
void operator delete(void* p) noexcept { QAR::GlobalAllocator()->Free(p); }
void operator delete[](void* p) noexcept { QAR::GlobalAllocator()->Free(p); }
void operator delete(void* p, std::size_t) noexcept { QAR::GlobalAllocator()->Free(p); }
void operator delete[](void* p, std::size_t) noexcept { QAR::GlobalAllocator()->Free(p); }
