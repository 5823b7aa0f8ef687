// Fuzzes opening a stored block pool, then reading, growing and flushing every block it lists. A
// pool the opener accepts must pass the invariant checker, and must still pass it after the changes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QAR/fsPool.h"
#include "QAR/memBlock.h"

using namespace QAR;

namespace {

void RequireConsistent(IPool* pool, const char* when) {
    if (CheckBlockPool(pool) == nullptr) return;
    fprintf(stderr, "pool invariant broken %s: %s\n", when, FindThreadErrorSlot());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    if (container->SetSize(uint32_t(size))) return 0;
    if (size) memcpy(container->GetData(), data, size);
    RCPtr<IPool> pool;
    if (OpenBlockPool(pool, container.Get())) return 0;
    RequireConsistent(pool.Get(), "after opening");
    std::vector<uint8_t> buffer;
    for (uint32_t h = 1; h <= 64; ++h) {
        RCPtr<IBlock> b;
        if (pool->OpenBlock(b, h)) continue;
        if (b->GetSize() > 0x100000) continue;
        buffer.resize(b->GetSize());
        (void)b->Read(0, buffer.data(), uint32_t(buffer.size()));
        // Growth and shrink move and free spans of a stored pool.
        if (b->SetSize(uint32_t(buffer.size()) + 3000) == nullptr) (void)b->SetSize(uint32_t(buffer.size() / 2));
        (void)b->Flush();
        if (h % 3 == 0) {
            b.Reset();
            (void)pool->DeleteBlock(h);
        }
    }
    uint32_t fresh = 0;
    if (pool->NewBlock(fresh) == nullptr) {
        RCPtr<IBlock> b;
        if (pool->OpenBlock(b, fresh) == nullptr) (void)b->SetSize(100);  // refused or not, as above
    }
    if (pool->Flush() == nullptr) RequireConsistent(pool.Get(), "after the changes");
    return 0;
}
