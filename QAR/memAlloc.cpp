// The global allocator and the global operators new and delete.
#include "QAR/memAlloc.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"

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
inline void* TryGlobalNew(std::size_t size) {
    if (size > 0xFFFFFFFFu) return nullptr;
    return QAR::GlobalAllocator()->Alloc(static_cast<uint32_t>(size));
}

// Room for the critical-error path to log its line and show its box once memory has run out.
void* g_outOfMemoryReserve = std::malloc(64 * 1024);

// The standard library's containers write through what operator new gives them, so running out
// cannot be answered with null: the engine ends through its critical-error path instead. Code that
// can do without the memory asks with std::nothrow and checks.
[[noreturn]] void OutOfMemory(std::size_t size) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        // Out of memory again while ending (on this thread or another): no more help is possible.
        static const char kLine[] = "Out of memory\n";
        (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
        _exit(-1);
    }
    std::free(g_outOfMemoryReserve);
    g_outOfMemoryReserve = nullptr;
    QAR_LOG(QAR::Cat::Debug, "Out of memory (%zu bytes asked)", size);
    QAR::Debug::WriteOutBuffer();  // whatever the handler does, the line is in the file
    QAR::HookCriticalError("Out of memory");
}

inline void* GlobalNew(std::size_t size) {
    if (void* p = TryGlobalNew(size)) return p;
    OutOfMemory(size);
}

}  // namespace

void* operator new(std::size_t size) { return GlobalNew(size); }
void* operator new[](std::size_t size) { return GlobalNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TryGlobalNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TryGlobalNew(size); }
void operator delete(void* p) noexcept { QAR::GlobalAllocator()->Free(p); }
void operator delete[](void* p) noexcept { QAR::GlobalAllocator()->Free(p); }
void operator delete(void* p, std::size_t) noexcept { QAR::GlobalAllocator()->Free(p); }
void operator delete[](void* p, std::size_t) noexcept { QAR::GlobalAllocator()->Free(p); }
