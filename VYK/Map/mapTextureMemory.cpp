// The installed texture memory pool and its null object.
#include "VYK/Map/mapTextureMemory.h"

#include <atomic>

#include "QAR/crNotBuilt.h"
#include "QAR/memAlloc.h"

namespace VYK {

namespace {

NullTextureMemory g_nullMemory;
std::atomic<ITextureMemory*> g_memory{nullptr};

}  // namespace

ITextureMemory::~ITextureMemory() = default;

ITextureMemory& GetTextureMemory() {
    ITextureMemory* memory = g_memory.load(std::memory_order_acquire);
    return memory ? *memory : g_nullMemory;
}

ITextureMemory* SetTextureMemory(ITextureMemory* memory) {
    return g_memory.exchange(memory, std::memory_order_acq_rel);
}

void* NullTextureMemory::Alloc(uint32_t size) {
    QAR::LogNotBuilt("Dynamic texture manager pool (global allocator used)");
    return QAR::GlobalAllocator()->Alloc(size ? size : 1);
}

void NullTextureMemory::Free(void* memory) { QAR::GlobalAllocator()->Free(memory); }

}  // namespace VYK
