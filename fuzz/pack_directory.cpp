// Fuzzes the pack directory reader: the input is stored as the root directory and as the content of
// the blocks its entries may name, then the pack is walked, read and changed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QAR/crString.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/memBlock.h"

using namespace QAR;

namespace {

void Walk(IFileSystem* pack, const std::string& folder, int depth) {
    if (depth > 8) return;
    RCPtr<FS::IEnum> e;
    if (pack->Enum(e, folder.c_str())) return;
    for (int n = 0; e->IsValid() && n < 64; ++n) {
        const std::string path = QAR::PathJoin(folder, e->GetName());
        pack->Exists(path.c_str());
        pack->GetSize(path.c_str());
        if (e->GetAttributes() & FS::faDirectory) {
            Walk(pack, path, depth + 1);
        } else {
            RCPtr<IBlock> b;
            char byte;
            if (pack->Open(b, path.c_str(), OpenSharedRead) == nullptr && b->GetSize()) (void)b->Read(0, &byte, 1);
        }
        if (e->Next()) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000) return 0;
    RCPtr<CMemBlock> container = CreateMemBlock(4096);
    RCPtr<IPool> pool;
    if (CreateBlockPool(pool, container.Get())) return 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t h = 0;
        RCPtr<IBlock> b;
        if (pool->NewBlock(h) || pool->OpenBlock(b, h) || b->SetSize(uint32_t(size))) return 0;
        if (size && b->Write(0, data, uint32_t(size))) return 0;
    }
    pool->SetRoot(1);
    RCPtr<IFileSystem> pack;
    if (CreatePackFS(pack, pool.Get())) return 0;
    Walk(pack.Get(), "", 0);
    // Changes to a damaged directory may be refused; they must not crash.
    (void)pack->CreateDirectory("new/folder");
    (void)pack->Rename("new", "renamed");
    (void)pack->Delete("renamed/folder");
    (void)pack->Flush();
    return 0;
}
