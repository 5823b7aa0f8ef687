// Scene views, frames and the instance stream: the index stream of method 1, uploads, the limits
// of writing and reading, the queues a view gets, resets, and the buffers after a device reset.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "support/LogCapture.h"

using namespace ZQ;
using ZQTest::IntVarScope;

namespace {

// Checks the stream that carries per-instance data and the views of a frame, with an instance
// buffer set up around each test. With method 2, bytes are written through a pointer, uploaded to
// the device buffer and then read up to the uploaded size. With method 1 the buffer holds fixed
// instance numbers instead and takes no writes. The tests set the option variables before they
// make a stream or a frame, and a new instance cap counts only once an options pass has run.
class SceneDescrTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        AllocInstanceBuffer();
    }
    // The reverse of SetUp: the instance buffer goes while the fixture's device still stands.
    void TearDown() override {
        FreeInstanceBuffer();
        DeviceTest::TearDown();
    }
    // The bytes of the stream's device buffer.
    std::vector<uint8_t> Contents(const InstStreamData& s, uint32_t bytes) {
        D3D9::IVertexBuffer* buffer = s.GetVertexBuffer().GetDeviceBuffer();
        std::vector<uint8_t> out(bytes);
        void* data = nullptr;
        // A failed lock is recorded but does not end the helper: data stays null, the copy is
        // skipped and the caller compares against zeros.
        EXPECT_EQ(buffer->Lock(0, bytes, data, 0), D3D9::Result::Ok);
        if (data) std::memcpy(out.data(), data, bytes);
        (void)buffer->Unlock();
        return out;
    }
};

TEST_F(SceneDescrTest, MethodOneHoldsTheInstanceNumbers) {
    IntVarScope method(Vars::zq_InstancingMethod, 1);
    IntVarScope cap(Vars::zq_MaxInstanceCap, 4);
    // The pass has to run before the stream is made, because the index stream takes its length
    // from the cap the pass kept: 4 instances x 4 bytes = 16.
    ApplyChangedOptions(false, nullptr);
    InstStreamData s;
    ASSERT_NE(s.GetVertexBuffer().GetDeviceBuffer(), nullptr);
    EXPECT_EQ(s.GetVertexBuffer().GetDeviceBuffer()->GetDesc().size, 16u);
    // Each entry is four bytes with the low byte first, so number 3 starts at byte 12.
    EXPECT_EQ(Contents(s, 16), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(s.ReadableElements(4), 4u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_FALSE(s.CanWrite(1));  // no data stream with this method
}

TEST_F(SceneDescrTest, MethodTwoUploadsWhatWasWrittenAndChecksBothEnds) {
    IntVarScope method(Vars::zq_InstancingMethod, 2);
    InstStreamData s;
    EXPECT_EQ(s.GetCapacity(), kInstanceBufferBytes);
    EXPECT_EQ(s.GetVertexBuffer().GetDeviceBuffer()->GetDesc().usage & D3D9::Usage::Dynamic, D3D9::Usage::Dynamic);
    EXPECT_TRUE(s.CanWrite(kInstanceBufferBytes));  // exactly to the end
    EXPECT_FALSE(s.CanWrite(kInstanceBufferBytes + 1));

    const uint8_t bytes[] = {9, 8, 7, 6};
    std::memcpy(s.GetWritePointer(), bytes, 4);
    s.AdvanceWrite(4);
    EXPECT_GE(GetInstanceBufferHighWater(), 4u);
    // Upload takes the written length as the uploaded size and puts the write offset back to 0 for
    // the next writes.
    s.Upload();
    EXPECT_EQ(s.GetUploadedSize(), 4u);
    EXPECT_EQ(s.GetWriteOffset(), 0u);
    EXPECT_EQ(Contents(s, 4), std::vector<uint8_t>(bytes, bytes + 4));
    // Reading is limited by the uploaded size, not the capacity: from offset 0 four bytes fit and
    // five do not, and after advancing by 4 not even one is left.
    EXPECT_TRUE(s.CanRead(4));
    EXPECT_FALSE(s.CanRead(5));
    s.AdvanceRead(4);
    EXPECT_FALSE(s.CanRead(1));

    s.Upload();  // nothing written: the last upload stays
    EXPECT_EQ(s.GetUploadedSize(), 4u);
    // The read offset stays as well, so an empty upload does not offer the same four bytes again.
    EXPECT_EQ(s.GetReadOffset(), 4u);
    s.SetFull(true);
    s.ResetWrite();
    EXPECT_FALSE(s.IsFull());
}

TEST_F(SceneDescrTest, BuffersComeBackAfterAReset) {
    for (int32_t m : {1, 2}) {
        IntVarScope method(Vars::zq_InstancingMethod, m);
        IntVarScope cap(Vars::zq_MaxInstanceCap, 4);
        ApplyChangedOptions(false, nullptr);
        InstStreamData s;
        // Moves the write offset off 0, so that the 0 expected after the reset under method 2
        // proves something.
        s.AdvanceWrite(64);
        ASSERT_TRUE(rd->Reset());
        ASSERT_NE(s.GetVertexBuffer().GetDeviceBuffer(), nullptr) << m;
        if (m == 1) {
            // Byte 12 is the low byte of the fourth entry: the numbers were filled in again, not
            // just the buffer made.
            EXPECT_EQ(Contents(s, 16)[12], 3);
        }
        if (m == 2) {
            EXPECT_EQ(s.GetWriteOffset(), 0u);  // the frame's data went with the buffer
        }
    }
}

// The index stream is made for the instance limit the options pass kept: a cap written between
// passes changes nothing at a reset until the next pass has run.
TEST_F(SceneDescrTest, TheIndexStreamFollowsTheCapOnlyAfterAnOptionsPass) {
    IntVarScope method(Vars::zq_InstancingMethod, 1);
    IntVarScope cap(Vars::zq_MaxInstanceCap, 4);
    ApplyChangedOptions(false, nullptr);
    InstStreamData s;
    // Asks the stream at each call, since a reset may replace the device buffer and leave a kept
    // pointer stale.
    const auto bytes = [&] { return s.GetVertexBuffer().GetDeviceBuffer()->GetDesc().size; };
    Vars::zq_MaxInstanceCap.Set(8);
    ASSERT_TRUE(rd->Reset());
    EXPECT_EQ(bytes(), 16u) << "no options pass yet";
    ApplyChangedOptions(false, nullptr);
    ASSERT_TRUE(rd->Reset());
    EXPECT_EQ(bytes(), 32u);
    // The last of the 8 entries starts at byte 7 x 4 = 28.
    EXPECT_EQ(Contents(s, 32)[28], 7);
}

TEST_F(SceneDescrTest, TheHighWaterMarkIsLoggedWhenTheBufferGoes) {
    TestSupport::LogCapture log;
    FreeInstanceBuffer();
    // Leaves a buffer in place for TearDown to free.
    AllocInstanceBuffer();
    EXPECT_NE(log.Text().find("Maximum used instance data buffer bytes: "), std::string::npos);
}

TEST_F(SceneDescrTest, ViewsGetTheirQueuesAtCreation) {
    struct Case {
        int32_t enable, zpass;
        bool queue1;
    };
    // The second queue needs both variables: a 0 in either one leaves it out.
    for (const Case c : {Case{1, 1, true}, Case{1, 0, false}, Case{0, 1, false}}) {
        IntVarScope enable(Vars::zq_EnableZPass, c.enable);
        IntVarScope zpass(Vars::zq_ZPass, c.zpass);
        FrameData frame;
        CreateFrameData(frame, rd.get());
        EXPECT_EQ(frame.main->queue0->GetPass(), RenderPass::Main);
        EXPECT_EQ(frame.reflection->queue0->GetPass(), RenderPass::Reflection);
        EXPECT_EQ(frame.shadow->queue0->GetPass(), RenderPass::Shadow);
        EXPECT_EQ(frame.main->queue1 != nullptr, c.queue1);
        if (c.queue1) {
            EXPECT_EQ(frame.main->queue1->GetPass(), RenderPass::ZPrepass);
        }
        // This matters for the two cases that began without the pre-pass: both variables are on
        // now, yet the views keep the queues they were created with.
        Vars::zq_ZPass.Set(1);
        Vars::zq_EnableZPass.Set(1);
        frame.ResetViews();  // switching the pre-pass on later adds no queue
        EXPECT_EQ(frame.main->queue1 != nullptr, c.queue1);
        DestroyFrameData(frame);
        EXPECT_EQ(frame.main, nullptr);
        EXPECT_EQ(frame.stream, nullptr);
    }
}

TEST_F(SceneDescrTest, ResetClearsEveryFlagAndTheQueues) {
    FrameData frame;
    CreateFrameData(frame, rd.get());
    SceneView& v = *frame.reflection;
    EXPECT_EQ(v.enabled, 1);
    EXPECT_TRUE(v.IsNormalPass());
    v.reflection = v.prepared = v.built = v.drawn = v.waterVisible = 1;
    EXPECT_FALSE(v.IsNormalPass());
    // Any pointer serves here, as the list is only checked for being emptied.
    v.visiblePatches.push_back(&v);
    v.Reset();
    // The sum includes enabled, which was 1 at creation, so Reset does not bring a view back to
    // its newly created state.
    EXPECT_EQ(v.reflection + v.shadow + v.enabled + v.prepared + v.building + v.built + v.drawing + v.drawn +
                  v.waterVisible + v.reflectionUsed,
              0);
    EXPECT_TRUE(v.visiblePatches.empty());
    EXPECT_EQ(v.queue0->GetOpCount(), 0);
    DestroyFrameData(frame);
}

}  // namespace
