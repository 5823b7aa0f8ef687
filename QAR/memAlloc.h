// The process-wide allocator: every heap allocation of the engine, operator new included, goes
// through one IAllocator. The standard allocator over malloc/free is the global one. Operator new
// that cannot allocate ends the process through the critical-error path ("Out of memory"); its
// std::nothrow form gives null instead, for callers that can go on without the memory.
#pragma once

#include <cstdint>

namespace QAR {

class IAllocator {
public:
    virtual void* Alloc(uint32_t size) = 0;
    virtual void Free(void* p) = 0;
    // No allocator of the engine resizes: always null, the block is left as it was.
    virtual void* Realloc(void* p, uint32_t size) = 0;
    virtual void Reserved(void* p) = 0;  // no allocator implements it
    virtual void ReportLeaks() = 0;
    virtual void PrintStats() = 0;
    virtual uint32_t CurrentMemory() { return 0; }
    virtual void Init() = 0;
    virtual void EndLeakWindow() = 0;
    virtual void DisableLeakReport() = 0;
    virtual bool CheckBlock(void* p) = 0;
    virtual bool CheckHeap() = 0;
    virtual ~IAllocator();
};

// What an allocator without statistics, leak tracking or checks leaves empty: Realloc gives null,
// the reports and the leak window do nothing, the memory count is 0 and every check passes.
class CPlainAllocator : public virtual IAllocator {
public:
    void* Realloc(void*, uint32_t) override { return nullptr; }
    void Reserved(void*) override {}
    void ReportLeaks() override {}
    void PrintStats() override {}
    uint32_t CurrentMemory() override { return 0; }
    void Init() override {}
    void EndLeakWindow() override {}
    void DisableLeakReport() override {}
    bool CheckBlock(void*) override { return true; }
    bool CheckHeap() override { return true; }
};

class CStdAllocator : public CPlainAllocator {
public:
    void* Alloc(uint32_t size) override;
    void Free(void* p) override;
};

// The process-wide standard allocator, built in place on first call and never destroyed.
IAllocator* GetGlobalAllocator();
// The allocator every allocation goes through; created (and Init called) on first use.
IAllocator* GlobalAllocator();
void EnsureGlobalAllocator();
// Marks that a crash was reported: the exit-time leak report is skipped.
void SetCrashReported();
bool WasCrashReported();
// Crash path: closes the leak window and disables reports.
void CrashAllocatorShutdown();

template <class T>
void FreeAndNull(T*& p) {
    GlobalAllocator()->Free(p);
    p = nullptr;
}

template <class T>
void DeleteAndNull(T*& p) {
    delete p;
    p = nullptr;
}

}  // namespace QAR
