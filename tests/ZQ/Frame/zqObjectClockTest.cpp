// A game object's clock through the engine's own frames: the terrain walk of every frame built meets
// the object, and its game render object hands the object's clock to its child, which advances
// its animation and pose from it and starts the channels the game changed meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OneObjectFrames.h"

namespace {

using namespace ZQ;
using namespace ZQTest;

class ObjectClock : public OneObjectFrames {
protected:
    // The object's render object as the walk met it, with the child of its state's mesh.
    EntityFakeChild* Give() {
        auto* r = new (AllocGameRenderObj()) GameRenderObj(Object(), world.placements[Object()].animTime);
        GetRenderObjGC()->Push(r);  // the collector owns game render objects from their making
        world.links[Object()].store(r);
        walk.object = Object();
        return static_cast<EntityFakeChild*>(r->GetChildRenderObj());
    }
};

// The probe: three frames with the clock moving, and the child given every clock.
TEST_F(ObjectClock, AnAnimatedChildFollowsTheObjectsClockFrameByFrame) {
    world.Own(StateEntity(0), 1, "walk", {Lod("worker.skin.skmsh")}, "walk.skanm");
    world.channels[Object()].states[0] = 1;
    EntityFakeChild* child = Give();
    ASSERT_NE(child, nullptr);
    child->times.clear();
    const int poses = child->poses;
    for (const int32_t clock : {1100, 1250, 1400}) FrameAt(clock);
    EXPECT_EQ(walk.walks, 3);
    std::vector<uint32_t> clocks = child->times;
    clocks.erase(std::unique(clocks.begin(), clocks.end()), clocks.end());
    EXPECT_EQ(clocks, (std::vector<uint32_t>{1100, 1250, 1400}));
    EXPECT_EQ(child->poses - poses, 3) << "posed once a frame at the new clock";

    // A channel the game starts between frames is played from the next frame on, at its clock.
    child->channelCalls.clear();
    world.channels[Object()].majorMask = 0x1;
    FrameAt(1500);
    ASSERT_EQ(child->channelCalls.size(), 1u);
    EXPECT_EQ(child->channelCalls[0].channel, 0);
    EXPECT_EQ(child->channelCalls[0].time, 1500u);
    EXPECT_EQ(world.channels[Object()].majorMask, 0);
}

// A state without animation keeps its child on the clock too: a static mesh scrolls its texture by
// it. Nothing of the channels is asked for.
TEST_F(ObjectClock, AStaticChildIsGivenTheClockWithoutChannels) {
    world.Own(StateEntity(0), 1, "idle", {Lod("house.static.smsh")});
    EntityFakeChild* child = Give();
    ASSERT_NE(child, nullptr);
    child->times.clear();
    FrameAt(2000);
    FrameAt(2300);
    EXPECT_EQ(child->times, (std::vector<uint32_t>{2000, 2300}));
    EXPECT_TRUE(child->channelCalls.empty());
}

}  // namespace
