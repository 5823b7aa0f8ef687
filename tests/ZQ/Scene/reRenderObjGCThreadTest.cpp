// The collector between threads: objects whose destructors take a lock of their own (a particle
// render object takes the particle render lock) are handed over by threads that hold that lock,
// so the collector deletes them only after its own lock is let go.
#include <gtest/gtest.h>

#include <thread>

#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Scene/reRenderObjGC.h"

namespace {

using ZQ::RenderObjGC;

// A render object that goes as a particle render object goes: under the particle render lock.
class ParticleLikeObj final : public ZQTest::FakeRenderObj {
public:
    explicit ParticleLikeObj(int* deleted) : FakeRenderObj(1, deleted) {}
    ~ParticleLikeObj() override { QAR::ScopedLock hold(ZQ::ParticleRenderLock()); }
};

// A thread holding the particle render lock hands objects over while the collector deletes others
// on this thread: the lock-order checker sees the particle render lock taken only outside the
// collector's.
TEST(RenderObjGCThreads, ObjectsAreDeletedOutsideTheCollectorLock) {
    ZQ::SetRenderFrameNumber(0);
    RenderObjGC gc;
    int deleted = 0;
    gc.Add(new ParticleLikeObj(&deleted));
    std::thread particles([&] {
        QAR::ScopedLock hold(ZQ::ParticleRenderLock());
        gc.Add(new ParticleLikeObj(&deleted));
    });
    particles.join();
    gc.Collect(int32_t(RenderObjGC::kMinAge));  // old enough: the frame's step deletes both
    EXPECT_EQ(deleted, 2);
    gc.Add(new ParticleLikeObj(&deleted));
    gc.CollectAll();
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(gc.GetDroppedCount(), 0u);
}

}  // namespace
