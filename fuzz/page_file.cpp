// Fuzzes the page-compressed file reader: the input is a stored file of any codec; it is opened and
// read whole, then one page is rewritten.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/fsCompressed.h"
#include "QAR/fsLZIS.h"
#include "QAR/fsLZSS.h"
#include "QAR/memBlock.h"
#include "fuzz/fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x40000) return 0;
    static const QAR::BlockOpener kOpeners[] = {QAR::OpenZlibBlock, QAR::OpenLZSSBlock, QAR::OpenLZISBlock};
    for (QAR::BlockOpener open : kOpeners) {
        QAR::RCPtr<QAR::CMemBlock> stored = FuzzInput::Block(data, size, 4096);
        if (!stored) return 0;
        QAR::RCPtr<QAR::IBlock> block;
        if (open(block, stored.Get())) continue;
        // Declared sizes can be large; read a bounded prefix page by page.
        const uint32_t n = block->GetSize() < 0x100000 ? block->GetSize() : 0x100000;
        std::vector<uint8_t> out(n);
        if (n && block->Read(0, out.data(), n) == nullptr && n > 2) {
            out[n / 2] ^= 1;
            (void)block->Write(n / 2, out.data() + n / 2, 1);  // a damaged page may refuse; it must not crash
        }
    }
    return 0;
}
