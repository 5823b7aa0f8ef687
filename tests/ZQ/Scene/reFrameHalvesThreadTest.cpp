// The per-frame values of render objects between the building and the device thread: what the
// builder writes for the next frame lies in its frame half or waits in the device's queues, so the
// device draws each frame with the values it was built with while the next one is built.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObj.h"

namespace {

using namespace ZQ;
using ZQTest::FakeRenderObj;

class FrameHalves : public ZQTest::RenderObjTest {
protected:
    void SetUp() override {
        RenderObjTest::SetUp();
        savedIndex = GetRenderFrameIndex();
    }
    void TearDown() override {
        SetRenderFrameIndex(savedIndex);
        RenderObjTest::TearDown();
    }
    // One frame: the builder fills the next frame on a thread of its own while this thread, the
    // device's, draws the last one; then the device takes the built frame as its set-up does, its
    // queues served and the halves swapped.
    static void Frame(const std::function<void()>& build, const std::function<void()>& draw) {
        std::thread builder(build);
        draw();
        builder.join();
        ProcessDeviceQueues();
        SetRenderFrameIndex(1 - GetRenderFrameIndex());
    }

    int32_t savedIndex = 0;
};

TEST_F(FrameHalves, TheDrawReadsTheSizeAndFlagsItsFrameWasBuiltWith) {
    Material m = MaterialOf("shaders/one.fx", false);
    FakeRenderObj obj;
    obj.Op().SetMaterial(&m, &obj, &m);  // on the device thread: its shaders are made now
    // Flags that keep every shader: the kind of change the builder could once make at once.
    const auto flagsOf = [](int frame) { return (frame & 1) ? 0x1u : 0x0u; };
    for (int frame = 1; frame <= 12; ++frame) {
        Frame(
            [&] {
                obj.SetOpsCullSize(float(frame));
                obj.SetFlags(flagsOf(frame));
            },
            [&] {
                if (frame == 1) return;  // nothing built yet
                EXPECT_EQ(obj.Op().GetSize(), float(frame - 1));
                EXPECT_EQ(obj.GetRenderFlags(), flagsOf(frame - 1));
                EXPECT_EQ(obj.Op().GetShaderFlags(), flagsOf(frame - 1));
            });
    }
}

// The builder hides and shows objects (grass blocks leaving and re-entering range) while the device
// draws the last frame with the same flags word and serves the builder's queued flag changes: the
// hidden bit is the builder's alone, so a flags change served later never undoes it.
TEST_F(FrameHalves, HidingWhileTheDeviceDrawsAndServesFlagsKeepsTheBuildersHiddenMark) {
    Material m = MaterialOf("shaders/one.fx", false);
    FakeRenderObj obj;
    obj.Op().SetMaterial(&m, &obj, &m);
    for (int frame = 1; frame <= 12; ++frame) {
        const bool hide = (frame % 3) != 0;
        Frame(
            [&] {
                obj.SetFlags(uint32_t(frame & 1));  // waits in the device's queue
                if (hide) obj.Hide(); else obj.Show();
            },
            [&] { (void)obj.GetRenderFlags(); });  // what the draw hands the shader
        EXPECT_EQ((obj.GetRenderFlags() & RenderFlag::Hidden) != 0, hide) << "frame " << frame;
        EXPECT_EQ(obj.GetRenderFlags() & ~RenderFlag::Hidden, uint32_t(frame & 1)) << "frame " << frame;
    }
}

// A per-object value kept per half (a game render object's colours and opacity): the uploads read
// the half of the frame drawn.
TEST_F(FrameHalves, AValueKeptPerHalfIsDrawnFromTheDrawnFramesHalf) {
    FakeRenderObj obj;
    float tint[2][4] = {};
    const uint32_t stride = sizeof(tint[0]);
    obj.AddInstanceDataToOps(QAR::StrID("Tint"), tint[0], stride);
    const InstanceDataEntry& entry = obj.Op().GetInstanceData()[0];
    for (int frame = 1; frame <= 12; ++frame) {
        Frame([&] { tint[CurrentFrameHalf()][3] = float(frame); },
              [&] {
                  if (frame == 1) return;
                  EXPECT_EQ(static_cast<const float*>(entry.DrawnValue())[3], float(frame - 1));
              });
    }
    // Without a half stride both halves read the one value.
    float one[4] = {1, 2, 3, 4};
    obj.AddInstanceDataToOps(QAR::StrID("Other"), one);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(obj.Op().GetInstanceData()[1].DrawnValue(), one);
        SetRenderFrameIndex(1 - GetRenderFrameIndex());
    }
}

}  // namespace
