// The dynamic vertex stack on the recording device: bump allocation, rewind, loss and reset, and
// handles that outlive their stack.
#include <gtest/gtest.h>

#include "DeviceFixture.h"
#include "ZQ/Device/reDynVBStack.h"
#include "support/LogCapture.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

class DynVBStackTest : public DeviceTest {
protected:
    // A stack of 1000 entries: 16000 bytes.
    DynVBStack& MakeStack(uint32_t entries = 1000) {
        holder = CreateDynVBStack(entries);
        EXPECT_NE(holder, nullptr);
        return static_cast<DynVBStack&>(*holder);
    }
    void TearDown() override {
        holder.reset();
        DeviceTest::TearDown();
    }
    std::unique_ptr<IDynVbStack> holder;
};

TEST_F(DynVBStackTest, BumpsMixedStridesUntilFull) {
    DynVBStack& stack = MakeStack();
    EXPECT_EQ(stack.GetCapacity(), 16000u);
    EXPECT_EQ(stack.PassMask(), 2);
    EXPECT_STREQ(stack.GetVertexBuffer().GetName(), "DynVBStack");
    EXPECT_EQ(stack.GetVertexBuffer().GetCount(), 1000u);
    VertexBuffer a, b, c, d;
    EXPECT_TRUE(stack.Allocate(a, 600, 16));
    EXPECT_FALSE(stack.Allocate(b, 500, 16));
    EXPECT_EQ(b.GetDeviceBuffer(), nullptr);
    EXPECT_EQ(b.GetOwner(), nullptr);
    EXPECT_TRUE(stack.Allocate(c, 400, 16));
    EXPECT_EQ(a.GetOffset(), 0);
    EXPECT_EQ(c.GetOffset(), 9600);
    EXPECT_EQ(c.GetOwner(), &stack);
    EXPECT_EQ(c.GetDeviceBuffer(), stack.GetVertexBuffer().GetDeviceBuffer());
    EXPECT_EQ(stack.GetFree(), 0u);
    EXPECT_EQ(stack.GetAllocationCount(), 2u);
    EXPECT_FALSE(stack.Allocate(d, 1, 1));
    // count x stride is taken in 64 bits: 2^32 bytes do not wrap to nothing.
    EXPECT_FALSE(stack.Allocate(d, 0x10000, 0x10000));
    // Offsets are plain byte counts: a stride-24 range may start anywhere.
    a.FreeFromOwner();
    a.Release();
    EXPECT_EQ(stack.GetFree(), 0u);  // a range freed below the top is not reused
    c.FreeFromOwner();
    EXPECT_EQ(stack.GetFree(), 16000u);
    ASSERT_TRUE(stack.Allocate(d, 3, 16));
    ASSERT_TRUE(stack.Allocate(b, 1, 24));
    EXPECT_EQ(b.GetOffset(), 48);
    ASSERT_TRUE(stack.Allocate(c, 2, 12));
    EXPECT_EQ(c.GetOffset(), 72);
}

TEST_F(DynVBStackTest, RewindsOnlyWhenTheLastRangeIsFreed) {
    DynVBStack& stack = MakeStack();
    VertexBuffer stays;
    {
        VertexBuffer a, b;
        ASSERT_TRUE(stack.Allocate(a, 10, 16));
        ASSERT_TRUE(stack.Allocate(b, 10, 16));
        ASSERT_TRUE(stack.Allocate(stays, 10, 16));
    }
    EXPECT_EQ(stack.GetAllocationCount(), 1u);
    EXPECT_EQ(stack.GetUsed(), 480u);  // all but one freed: no rewind
    VertexBuffer next;
    ASSERT_TRUE(stack.Allocate(next, 1, 16));
    EXPECT_EQ(next.GetOffset(), 480);
    next.FreeFromOwner();
    stays.FreeFromOwner();
    EXPECT_EQ(stack.GetUsed(), 0u);
    EXPECT_TRUE(stack.IsRewound());
    ASSERT_TRUE(stack.Allocate(next, 1, 16));
    EXPECT_EQ(next.GetOffset(), 0);
    // Freeing a handle the stack does not know changes nothing.
    VertexBuffer stranger;
    stack.Free(&stranger);
    EXPECT_EQ(stack.GetAllocationCount(), 1u);
}

TEST_F(DynVBStackTest, AllocatingIntoAHoldingHandleFreesItsRangeFirst) {
    DynVBStack& stack = MakeStack();
    VertexBuffer a, b;
    ASSERT_TRUE(stack.Allocate(a, 100, 16));
    ASSERT_TRUE(stack.Allocate(b, 100, 16));
    ASSERT_TRUE(stack.Allocate(a, 50, 16));
    EXPECT_EQ(stack.GetAllocationCount(), 2u);
    EXPECT_EQ(a.GetOffset(), 3200);
    EXPECT_EQ(a.GetCount(), 50u);
    // The only range, reallocated: the stack rewinds before handing it out again.
    b.FreeFromOwner();
    ASSERT_TRUE(stack.Allocate(a, 10, 16));
    EXPECT_EQ(a.GetOffset(), 0);
    EXPECT_EQ(stack.GetAllocationCount(), 1u);
}

TEST_F(DynVBStackTest, LossEmptiesEveryHandleAndResetRecreatesTheBuffer) {
    DynVBStack& stack = MakeStack();
    VertexBuffer handles[5];
    for (VertexBuffer& h : handles) ASSERT_TRUE(stack.Allocate(h, 100, 16));
    ASSERT_TRUE(rd->Reset());
    for (const VertexBuffer& h : handles) {
        EXPECT_EQ(h.GetCount(), 0u);
        EXPECT_EQ(h.GetDeviceBuffer(), nullptr);
        EXPECT_EQ(h.GetOwner(), nullptr);
    }
    EXPECT_EQ(stack.GetAllocationCount(), 0u);
    EXPECT_EQ(stack.GetCapacity(), 16000u);
    EXPECT_EQ(stack.GetUsed(), 0u);
    EXPECT_FALSE(stack.IsRewound());
    ASSERT_TRUE(stack.Allocate(handles[0], 1000, 16));
    EXPECT_EQ(handles[0].GetOffset(), 0);
}

TEST_F(DynVBStackTest, ResetFailureLeavesAStackWithoutRoom) {
    TestSupport::LogCapture log;
    DynVBStack& stack = MakeStack();
    stack.OnLostDevice();
    allowedRefusals = 1;  // the failure asked for
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    EXPECT_FALSE(stack.OnResetDevice(2));
    EXPECT_TRUE(rd->HasResourceFailure());
    EXPECT_EQ(stack.GetCapacity(), 0u);
    VertexBuffer h;
    EXPECT_FALSE(stack.Allocate(h, 1, 16));
    EXPECT_TRUE(stack.OnResetDevice(2));  // the next reset brings it back
    EXPECT_EQ(stack.GetCapacity(), 16000u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Failed to allocate MANAGED WRITEONLY vertex buffer (15 Kb)"), std::string::npos) << text;
    EXPECT_NE(text.find("reDynVBStack.cpp("), std::string::npos) << text;
}

TEST_F(DynVBStackTest, CreationFailureGivesNullAndSetsTheFlag) {
    TestSupport::LogCapture log;
    allowedRefusals = 1;
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    EXPECT_EQ(CreateDynVBStack(4096), nullptr);
    EXPECT_TRUE(rd->HasResourceFailure());
    // A stack whose bytes pass 32 bits is refused the same way before the device is asked.
    rd->ClearResourceFailure();
    EXPECT_EQ(CreateDynVBStack(0x10000000), nullptr);
    EXPECT_TRUE(rd->HasResourceFailure());
    const std::string text = log.Text();
    EXPECT_NE(text.find("Failed to allocate MANAGED WRITEONLY vertex buffer (64 Kb)"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to allocate MANAGED WRITEONLY vertex buffer (4194304 Kb)"), std::string::npos) << text;
}

TEST_F(DynVBStackTest, DestroyedStackLeavesItsHandlesEmptyAndOwnerless) {
    VertexBuffer a, b;
    {
        DynVBStack& stack = MakeStack();
        ASSERT_TRUE(stack.Allocate(a, 10, 16));
        ASSERT_TRUE(stack.Allocate(b, 10, 16));
        holder.reset();
    }
    for (const VertexBuffer* h : {&a, &b}) {
        EXPECT_EQ(h->GetOwner(), nullptr);
        EXPECT_EQ(h->GetDeviceBuffer(), nullptr);
    }
    // The handles die after the stack without touching it (the sanitizer build checks).
}

}  // namespace
