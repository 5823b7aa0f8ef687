// Grass lists under a renderer-like reader: one thread reads the lists and the dirty blocks under
// the GrassLock while the logic thread packs and unpacks. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "QAR/crRandom.h"
#include "QAR/crSync.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trModel.h"

namespace {

// Objects of one packable class spread over the blocks, handed out again after each unpack.
class Meadow : public VYK::IGrassObjects {
public:
    void CollectPackable(const QAR::Box&, std::vector<Candidate>& out) override { out = standing; }
    void Destroy(void*) override {}
    void Create(const VYK::GrassObjectDesc& desc, const QAR::Point& pos) override {
        Candidate c;
        c.object = this;
        c.desc = desc;
        c.desc.x = pos.x;
        c.desc.y = pos.y;
        c.desc.z = pos.z;
        unpacked.push_back(c);
    }
    std::vector<Candidate> standing, unpacked;
};

TEST(GrassThreads, ListsReadUnderTheLockWhilePackingAndUnpacking) {
    VYK::ClearGrassClasses();
    VYK::AddGrassClass("Fern");
    VYK::TerrainModel t;
    ASSERT_TRUE(t.Allocate(33, 33));  // 2 x 2 blocks
    Meadow meadow;
    for (int32_t i = 0; i < 400; ++i) {
        VYK::IGrassObjects::Candidate c;
        c.object = &meadow;
        c.desc.className = QAR::StrID("Fern");
        c.desc.x = (i * 157) % 6400;
        c.desc.y = (i * 263) % 6400;
        meadow.standing.push_back(c);
    }
    std::unique_ptr<QAR::IRandomGenerator> random(QAR::CreateRandomGenerator());
    std::atomic<bool> stop{false};
    std::atomic<int32_t> ready{0};
    std::atomic<int64_t> seen{0};
    std::thread renderer([&] {
        ready.fetch_add(1);
        std::vector<VYK::GrassBlockRef> dirty;
        while (!stop.load(std::memory_order_acquire)) {
            {
                QAR::ScopedLock lock(VYK::GrassLock());
                int64_t entries = 0;
                for (int32_t y = 0; y < 2; ++y)
                    for (int32_t x = 0; x < 2; ++x)
                        for (uint32_t e : t.GetGrassBlock(x, y)) entries += e != 0;
                t.TakeDirtyGrassBlocks(dirty);
                t.ClearDirtyGrassBlocks();
                seen.fetch_add(entries);
            }
            // Taking the lock back at once would starve the packing thread (the lock is not fair),
            // which made the test take minutes under the thread checker.
            std::this_thread::yield();
        }
    });
    while (ready.load() < 1) std::this_thread::yield();
    const QAR::Box all{{0, 0, QAR::NoZ}, {6400, 6400, QAR::NoZ}};
    for (int32_t i = 0; i < 20; ++i) {
        t.PackGrass(all, meadow, *random);
        meadow.unpacked.clear();
        t.UnpackGrass(all, meadow);
        EXPECT_EQ(meadow.unpacked.size(), meadow.standing.size());
    }
    stop.store(true, std::memory_order_release);
    renderer.join();
    VYK::ClearGrassClasses();
}

}  // namespace
