// The particle manager where threads meet: the thread "Particles" updates while the logic and
// building threads create, place, poll, reload and release instances.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ParticleFixture.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Particles/parParticles.h"

namespace ParticleTest {
namespace {

// Update runs on a second thread while this one takes 200 systems of one template through their
// lives. Each round creates a system, places it under the render lock and collects finished ones;
// some rounds also reload or release. The final count is checked after the join, when the two
// threads no longer overlap.
class ParticleThreads : public ManagerFixture {};

TEST_F(ParticleThreads, UpdatesRunBesideCreationReloadAndRelease) {
    Load("Particles/Spark.par.xml", SystemXml(EmitterXml("40", "0.5") + BehaviorXml("rename", "")));
    constexpr int kRounds = 200;
    std::thread particles([] {
        for (int i = 1; i <= kRounds; ++i) Update(i * 50, i * 25);
    });
    std::vector<System*> held;
    const D3D9::Matrix identity = D3D9::MatrixIdentity();
    for (int i = 0; i < kRounds; ++i) {
        System* s = CreateSystem("particles/spark");
        ASSERT_NE(s, nullptr);
        {
            std::lock_guard<QAR::CriticalSection> render(ZQ::ParticleRenderLock());
            s->SetWorldTransform(&identity, &identity);
        }
        held.push_back(s);
        CollectFinished();
        if (i % 50 == 0) Service().ReloadAll();
        // Rounds 0, 3, up to 198 release the oldest, 67 in all, so 133 are still held after the
        // loop.
        if (i % 3 == 0) {
            held.front()->Release();
            held.erase(held.begin());
        }
        EXPECT_TRUE(HasSystem("particles/spark"));
        (void)LiveSystemCount();
    }
    particles.join();
    for (System* s : held) s->Release();
    Update(kRounds * 50 + 50, kRounds * 25);
    EXPECT_EQ(LiveSystemCount(), 0);
}

}  // namespace
}  // namespace ParticleTest
