// The installed texture memory pool and its null object.
#include "VYK/Map/mapTextureMemory.h"

#include "QAR/crNotBuilt.h"
#include "QAR/memAlloc.h"

namespace VYK {

namespace {
// Holds the one process-wide texture memory pool; until one is installed, requests go to a null
// object that forwards them to the global allocator.
QAR::SubsystemSlot<ITextureMemory, NullTextureMemory> g_textureMemory;
}  // namespace

ITextureMemory::~ITextureMemory() = default;

ITextureMemory& GetTextureMemory() { return g_textureMemory.Get(); }
ITextureMemory* SetTextureMemory(ITextureMemory* memory) { return g_textureMemory.Set(memory); }

void* NullTextureMemory::Alloc(uint32_t size) {
    QAR::LogNotBuilt("Dynamic texture manager pool (global allocator used)");
    // A request for 0 bytes is passed on as 1.
    return QAR::GlobalAllocator()->Alloc(size ? size : 1);
}

void NullTextureMemory::Free(void* memory) { QAR::GlobalAllocator()->Free(memory); }

}  // namespace VYK
