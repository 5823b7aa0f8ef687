// The grass renderer against the logic thread: a block built and released on the building side
// while the logic thread packs grass into the block's list and marks it dirty, under the grass
// lock. Run once more alone under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "GrassFixture.h"

namespace {

using namespace GrassTest;

// The logic thread packs grass into the block's list while the builder builds and releases it.
TEST_F(GrassRendererTest, BuildWhileTheLogicThreadPacksGrass) {
    Make(2, 64, 64);
    source->grass[{0, 0}] = {Entry(10, 10, 0)};
    std::atomic<bool> done{false};
    std::thread packer([&] {
        for (uint32_t i = 0; !done.load(); ++i) {
            QAR::ScopedLock lock(*source->grassLock);
            std::vector<uint32_t>& list = source->grass[{0, 0}];
            // Packed as Entry packs, without its check: an entry the density leaves out is fine here.
            list.push_back((i % 200) << 24 | ((i / 200) % 200) << 16 | 15u << 6 | 0x20u);
            if (list.size() > 64) list.erase(list.begin(), list.begin() + 32);
            source->dirtyGrass.push_back({0, 0});
        }
    });
    for (int i = 0; i < 200; ++i) {
        grass->BuildBlock(0, 0, 1.0f);
        grass->ProcessDirtyBlocks();
    }
    done.store(true);
    packer.join();
    grass->BuildBlock(0, 0, 1.0f);
    EXPECT_FALSE(grass->GetSlots()[0]->free);
}

}  // namespace
