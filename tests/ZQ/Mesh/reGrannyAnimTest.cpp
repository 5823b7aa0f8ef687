// Run-time animations: one per file or pack entry, the first of several with a message, none
// refused without freeing the file twice, and the channel arithmetic the render objects play by.
#include <gtest/gtest.h>

#include <climits>

#include "GrannyAnimFixture.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "support/LogCapture.h"

using namespace ZQ;

namespace {

// Each test fills a ChainFile, turns it into file bytes with Write and hands those to a fresh
// GrannyAnim, then reads the duration, name and model back. Changes to the chain have to come
// before Write, since the load sees nothing but the bytes. The closed flag is passed where the
// fate of the stream matters, and it has to be true after a refused load as well as after a good
// one. The channel tests at the end need no file: they call AnimChannelRamp and AnimChannelPhase
// with plain numbers, times in milliseconds and speeds in percent.
TEST(GrannyAnimTest, LoadsTheFilesAnimationWithItsDurationAndModel) {
    ::GrannyTest::ChainFile chain;
    // 1.2345 s is 1234.5 ms, so a load that rounded half up would give 1235 and be told apart from
    // one that truncates.
    chain.animation.duration = 1.2345f;
    QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
    bool closed = false;
    ASSERT_TRUE(ZQTest::LoadAnimBytes(*anim, ::GrannyTest::Write(chain.info), "units/chain.gr2", &closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(anim->GetDuration(), 1234);  // truncated
    EXPECT_STREQ(anim->GetName(), "walk");
    ASSERT_NE(anim->GetBasisModel(), nullptr);
    EXPECT_STREQ(anim->GetBasisModel()->name, "Chain");
    EXPECT_EQ(anim->GetType(), MeshKind::Granny);
}

TEST(GrannyAnimTest, TwoAnimationsUseTheFirstWithAMessage) {
    ::GrannyTest::ChainFile chain;
    // Only the name differs from the first animation, so the name alone tells which of the two the
    // load took.
    Granny::Animation second = chain.animation;
    second.name = "run";
    const Granny::Animation* both[2] = {&chain.animation, &second};
    chain.info.animationCount = 2;
    chain.info.animations = both;
    TestSupport::LogCapture log;
    QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
    ASSERT_TRUE(ZQTest::LoadAnimBytes(*anim, ::GrannyTest::Write(chain.info), "units/two.gr2"));
    EXPECT_STREQ(anim->GetName(), "walk");
    EXPECT_NE(log.Text().find("GrannyAnim::Load: Multiple or zero animations found in units/two.gr2"), std::string::npos);
}

TEST(GrannyAnimTest, AFileWithoutAnimationFailsAndIsFreedOnce) {
    ::GrannyTest::ChainFile chain;
    // Zero animations fail the load, while two of them only log a message and go on with the
    // first.
    chain.info.animationCount = 0;
    chain.info.animations = nullptr;
    bool closed = false;
    {
        QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
        EXPECT_FALSE(ZQTest::LoadAnimBytes(*anim, ::GrannyTest::Write(chain.info), "units/none.gr2", &closed));
        EXPECT_EQ(anim->GetAnimation(), nullptr);
    }  // the destructor finds no file left to free (a second free would be caught here)
    EXPECT_TRUE(closed);
}

TEST(GrannyAnimTest, DamagedFilesAndRecordsAreRefused) {
    ::GrannyTest::ChainFile chain;
    std::vector<uint8_t> bytes = ::GrannyTest::Write(chain.info);
    // Half of the bytes are cut away. The one object then takes three bad inputs in turn: the cut
    // file, the same bytes as a pack record, and a null stream.
    bytes.resize(bytes.size() / 2);
    QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
    bool closed = false;
    EXPECT_FALSE(ZQTest::LoadAnimBytes(*anim, bytes, "units/cut.gr2", &closed));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(anim->LoadInplace(bytes.data(), uint32_t(bytes.size())));
    EXPECT_FALSE(anim->LoadFile(nullptr, "none"));
}

TEST(GrannyAnimTest, APackEntryLoadsInPlace) {
    ::GrannyTest::ChainFile chain;
    std::vector<uint8_t> pack;
    ASSERT_TRUE(Granny::AppendPackRecord(chain.info, pack));
    // A pack record starts with a 4-byte length, which LoadInplace does not expect: it gets the
    // data behind it and the size without it.
    const uint8_t* record = pack.data() + 4;
    QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
    ASSERT_TRUE(anim->LoadInplace(record, uint32_t(pack.size() - 4)));
    EXPECT_EQ(anim->GetDuration(), 2000);
    EXPECT_STREQ(anim->GetName(), "walk");
}

TEST(GrannyAnimTest, OutOfRangeDurationsAreHeld) {
    // 1e30 s is far beyond what an int32_t holds in milliseconds, and C++ leaves such a float
    // conversion undefined, so the load has to clamp first. 0.0019 s is 1.9 ms and truncates to 1.
    const struct {
        float seconds;
        int32_t ms;
    } cases[] = {{1e30f, INT32_MAX}, {0.0f, 0}, {0.0019f, 1}};
    for (const auto& c : cases) {
        ::GrannyTest::ChainFile chain;
        chain.animation.duration = c.seconds;
        QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
        ASSERT_TRUE(ZQTest::LoadAnimBytes(*anim, ::GrannyTest::Write(chain.info), "d"));
        EXPECT_EQ(anim->GetDuration(), c.ms) << c.seconds;
    }
}

// ---- channel arithmetic ----

TEST(GrannyChannelTest, RampsClampAndIgnoreNegativeDurations) {
    // Half way, 100 of 200 ms have passed, so 50 * 100 / 200 = 25 is added to 100. Without a ramp
    // the result stays at the start value, not at start plus change, however late t is.
    const struct {
        int32_t start, change, from, duration, t, expected;
    } cases[] = {
        {100, 50, 1000, 200, 900, 100},   // before the ramp
        {100, 50, 1000, 200, 1100, 125},  // half way
        {100, 50, 1000, 200, 5000, 150},  // after it
        {100, 50, 1000, 0, 5000, 100},    // no ramp
        {100, 50, 1000, -200, 5000, 100}, // a negative duration counts as none
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnimChannelRamp(c.start, c.change, c.from, c.duration, c.t), c.expected) << c.t << " " << c.duration;
}

TEST(GrannyChannelTest, PhaseIntegratesSpeedWrapsAndHolds) {
    AnimChannelRecord r;
    r.speedTime = 1000;
    r.phase = 100;
    // 500 ms at full speed on top of phase 100 give 600.
    EXPECT_EQ(AnimChannelPhase(r, 1500, 1000, 100), 600);
    EXPECT_EQ(AnimChannelPhase(r, 2500, 1000, 100), 600);  // wrapped
    EXPECT_EQ(AnimChannelPhase(r, 1500, 1000, 200), 100);  // twice as fast: 1100 wraps
    // An animation without length has phase 0; wrapping by its duration would divide by zero.
    EXPECT_EQ(AnimChannelPhase(r, 1500, 0, 100), 0);
    // The phase would be 100 + 1500 = 1600; with the flag it stops at 999, the last millisecond
    // inside the animation, instead of wrapping.
    r.flags = AnimChannelRecord::kHoldAtEnd;
    EXPECT_EQ(AnimChannelPhase(r, 2500, 1000, 100), 999);
    // A ramp from 100 % to 200 % over 1000 ms covers 1500 ms of animation.
    AnimChannelRecord ramp;
    ramp.speedChange = 100;
    ramp.speedDuration = 1000;
    // The mean speed during the ramp is 150 %. The second after it runs at 200 % and adds 2000 ms,
    // hence 3500 below. The length of 100000 keeps wrapping out of both results.
    EXPECT_EQ(AnimChannelPhase(ramp, 1000, 100000, 100), 1500);
    EXPECT_EQ(AnimChannelPhase(ramp, 2000, 100000, 100), 3500);
}

}  // namespace
