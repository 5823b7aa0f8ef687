// Reads a persistence stream (as in a savegame) with a small set of test classes: plain and
// counted objects, references among them, every value kind and a bit grid.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crPersist.h"
#include "QAR/memBlock.h"
#include "fuzz/fuzzInput.h"

namespace {

using namespace QAR;

class FuzzNode : public IPersistent {
public:
    ErrorCat Persist(IPersistStream* s) override {
        QAR_CHECK(s->Section("FuzzNode"));
        QAR_CHECK(s->Persist(i32));
        QAR_CHECK(s->Persist(i16));
        QAR_CHECK(s->Persist(u8));
        QAR_CHECK(s->Persist(flag));
        QAR_CHECK(s->Persist(f));
        QAR_CHECK(PersistObjectAs(s, next));
        QAR_CHECK(PersistObjectAs(s, grid));
        return s->PersistBytes(name, sizeof(name));
    }
    uint32_t GetClassID() override { return FourCC("fznd"); }

    int32_t i32 = 0;
    int16_t i16 = 0;
    uint8_t u8 = 0;
    bool flag = false;
    float f = 0;
    FuzzNode* next = nullptr;
    HierarchicalBitGrid64* grid = nullptr;
    char name[6] = {};
};

// Counted objects may form cycles that only the harness can cut: every live one is listed.
class FuzzShared;
std::set<FuzzShared*> g_liveShared;

class FuzzShared : public IRefCountedPersistent, public CRefCounted {
public:
    FuzzShared() { g_liveShared.insert(this); }
    ~FuzzShared() override { g_liveShared.erase(this); }
    ErrorCat Persist(IPersistStream* s) override {
        QAR_CHECK(s->Persist(value));
        QAR_CHECK(PersistRefAs(s, other));
        IPersistent* plain = nullptr;
        return s->PersistObject(plain);
    }
    uint32_t GetClassID() override { return FourCC("fzsh"); }

    uint32_t value = 0;
    RCPtr<FuzzShared> other;
};

const PersistClassRegistration<FuzzNode> g_registerNode;
const bool g_registerShared = (GetPersistFactory()->RegisterRefCounted(
                                   FourCC("fzsh"), [] { return RCPtr<IRefCountedPersistent>(new FuzzShared()); }),
                               true);

// Reads the input as a savegame-like sequence and frees what it made.
void ReadInput(const uint8_t* data, size_t size) {
    RCPtr<CMemBlock> block = FuzzInput::Block(data, size);
    if (!block) return;
    RCPtr<IPersistStream> stream = CreatePersistStream(0, block);
    auto* in = static_cast<CStreamPSRead*>(stream.Get());

    // A savegame-like sequence: a few plain and counted references in a row.
    std::vector<RCPtr<IRefCountedPersistent>> counted;
    for (int i = 0; i < 8; ++i) {
        IPersistent* object = nullptr;
        if (in->PersistObject(object)) break;
        RCPtr<IRefCountedPersistent> ref;
        if (in->PersistRef(ref)) break;
        counted.push_back(ref);
    }

    // Plain objects read belong to the caller: the stream lists all of them.
    for (uint32_t i = 0; i < in->GetObjectCount(); ++i) delete in->GetObjectAt(i);
    stream.Reset();
    counted.clear();
    std::vector<RCPtr<FuzzShared>> alive(g_liveShared.begin(), g_liveShared.end());
    for (RCPtr<FuzzShared>& shared : alive) shared->other.Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    FuzzInput::OnEngineThread([&] { ReadInput(data, size); });
    return 0;
}
