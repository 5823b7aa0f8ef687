// Fuzzes opening a stored block pool, then reading, growing and flushing every block it lists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QAR/fsPool.h"
#include "QAR/memBlock.h"

using namespace QAR;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    if (container->SetSize(uint32_t(size))) return 0;
    if (size) memcpy(container->GetData(), data, size);
    RCPtr<IPool> pool;
    if (OpenBlockPool(pool, container.Get())) return 0;
    (void)CheckBlockPool(pool.Get());  // a damaged pool may fail the check; the steps below must still hold
    std::vector<uint8_t> buffer;
    for (uint32_t h = 1; h <= 64; ++h) {
        RCPtr<IBlock> b;
        if (pool->OpenBlock(b, h)) continue;
        if (b->GetSize() > 0x100000) continue;
        buffer.resize(b->GetSize());
        // The stored pool may be inconsistent: each step may be refused, and must not crash. Growth
        // and shrink move and free spans.
        (void)b->Read(0, buffer.data(), uint32_t(buffer.size()));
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
    (void)pool->Flush();
    return 0;
}
