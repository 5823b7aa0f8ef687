// Game object states and animation channels: the phase of a channel over ramps, holds and
// reversal, the object's setters with their checks, carrying phase and speed into a new state,
// the speed modifier, synchronised attachments, scaled durations and moment sounds.
#include <gtest/gtest.h>

#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;
using QAR::Point;
using VYK::AnimChannel;
using VYK::GameObject;

// The answer for a duration or a waiting time that never ends, as at speed 0.
constexpr int32_t kNever = 999999999;

TEST(AnimChannelPhase, RampsHoldsAndReversal) {
    // Only the values that differ between cases are listed. speed1 is the change added to speed0,
    // not the final speed, and tSpeed1 is how long that change takes.
    struct Case {
        const char* name;
        int16_t flags;
        int16_t speed0, speed1;
        int32_t tSpeed1;
        int32_t phase;
        int32_t t, duration;
        int32_t expected;
        bool directed;
    };
    // Speeds are percentages, so a ramp adds its mean speed times its length. From 100 to 200 over
    // 1000 ms the mean is 150, which gives 1500. Halfway the speed is 150 and the mean so far 125,
    // which gives 625. The stored phase is added before wrapping: 900 + 200 = 1100, which reads
    // 100.
    const Case cases[] = {
        {"wraps at the duration", 0, 100, 0, 0, 0, 1500, 1000, 500, false},
        {"holds at duration - 1", VYK::eHoldAtEnd, 100, 0, 0, 0, 1500, 1000, 999, false},
        {"holds only once the end is passed", VYK::eHoldAtEnd, 100, 0, 0, 0, 999, 1000, 999, false},
        {"a ramp 100 to 200 covers 1500", 0, 100, 100, 1000, 0, 1000, 100000, 1500, false},
        {"then 200 per 100 ms", 0, 100, 100, 1000, 0, 1100, 100000, 1700, false},
        {"inside the ramp: the trapezoid", 0, 100, 100, 1000, 0, 500, 100000, 625, false},
        {"reversed loop at 0 reads the duration", VYK::eReverse, 100, 0, 0, 0, 0, 1000, 1000, true},
        {"reversed hold reads duration - 1 - p", VYK::eReverse | VYK::eHoldAtEnd, 100, 0, 0, 0, 200, 1000, 799, true},
        {"no duration", 0, 100, 0, 0, 0, 1234, 0, 0, true},
        {"a stored phase carries on", 0, 100, 0, 0, 900, 200, 1000, 100, false},
    };
    for (const Case& c : cases) {
        AnimChannel ch;
        ch.flags = c.flags;
        ch.speed[0] = c.speed0;
        ch.speed[1] = c.speed1;
        ch.tSpeed[1] = c.tSpeed1;
        ch.phase = c.phase;
        // The two calls take duration and time in opposite order. Both are int32_t, so a swap
        // would still compile.
        const int32_t got = c.directed ? ch.GetDirectedPhase(c.duration, c.t, 100) : ch.GetPhase(c.t, c.duration, 100);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// The ramp starts at tSpeed[0] = 1000 and climbs from 150 to 200 in 2000 ms. The reference counts
// from the start of the ramp, so the first 1000 ms add nothing to the phase.
TEST(AnimChannelPhase, EightHourOldChannelMatchesA64BitReference) {
    AnimChannel ch;
    ch.speed[0] = 150;
    ch.speed[1] = 50;
    ch.tSpeed[0] = 1000;
    ch.tSpeed[1] = 2000;
    const int32_t t = 8 * 3600 * 1000;
    const int64_t e2 = int64_t(t) - 1000 - 2000;
    // The mean speed of the ramp is 175. The steady part alone, 28797000 x 200, is about 5.8
    // billion and does not fit in 32 bits, nor does the later product with the modifier 255.
    const int64_t a = ((150 + 25) * 2000LL + e2 * 200) / 100;
    const int64_t modified = 255 * a / 100;
    EXPECT_EQ(ch.GetPhase(t, 7777, 255), int32_t(modified % 7777));
    EXPECT_EQ(ch.GetSpeed(t), 200);
    // Halfway through the ramp, 1000 of 2000 ms, half of the 50 has been added.
    EXPECT_EQ(ch.GetSpeed(2000), 175);
    EXPECT_EQ(ch.GetSpeed(500), 150);  // before the ramp
}

// An entity with "idle" (looping, 1000 ms, moments), "once" (not looping, 1000 ms) and "quick"
// (looping, 1000 ms at speed 200: 500 ms), on global states 0, 1 and 2.
class ObjectAnimTest : public WorldFixture {
protected:
    // StateNames is global, so it is emptied before it is filled and again in TearDown. The order
    // of the names gives the global state numbers that the tests pass to SetAnim.
    void SetUp() override {
        WorldFixture::SetUp();
        VYK::StateNames().clear();
        for (const char* name : {"idle", "once", "quick", "none"}) VYK::StateNames().emplace_back(name);
        walker.name = QAR::StrID("walker");
        walker.states.resize(3);
        // Indexed by global state; the value is the entity's own state index plus one, and 0 means
        // the entity lacks that state. So "none", global state 3, is a known name but invalid for
        // a walker.
        walker.stateMap = {1, 2, 3, 0};
        SetState(walker.states[0], "idle", 1000, true);
        SetState(walker.states[1], "once", 1000, false);
        SetState(walker.states[2], "quick", 1000, true);
        walker.states[2].animSpeed = 200;
        walker.states[0].actionMomentTime = 300;
        walker.states[0].soundName = QAR::StrID("hum");
        // Each moment has a type, a time and a sound. Both share the type "Step", so the tests can
        // ask for the first or second of a kind, and only the one at 200 names a sound.
        auto moments = std::make_unique<VYK::Entity::MomentList>();
        moments->push_back({QAR::StrID("Step"), 200, QAR::StrID("thud")});
        moments->push_back({QAR::StrID("Step"), 600, QAR::StrID()});
        walker.states[0].moments.Replace(std::move(moments));
        // The class keeps a plain pointer to this fixture's member, so walker must stay alive as
        // long as any object of the class is used.
        MakeClass("Walker").entity = &walker;
        MakeClass("Plain");
    }
    void TearDown() override {
        WorldFixture::TearDown();
        VYK::StateNames().clear();
    }
    static void SetState(VYK::Entity::State& s, const char* name, int32_t duration, bool looping) {
        s.name = QAR::StrID(name);
        s.animDuration = duration;
        s.looping = looping;
    }
    // The state starts at the current clock.gameTime, so a walker made later in a test has its own
    // start time.
    GameObject* Walker() {
        GameObject* w = Make("Walker", {0, 0, 0});
        w->SetAnim(0, 0, 0, 100, 100, nullptr);
        return w;
    }
    VYK::Entity walker;
};

// Repeating a looping state with the same speed changes nothing, so the phase runs on to 400. A
// different speed counts as a new start, and the start time moves to the current 400.
TEST_F(ObjectAnimTest, SettingTheCurrentLoopingStateAgainKeepsItPlaying) {
    GameObject* w = Walker();
    clock.gameTime = 400;
    w->SetAnim(0, 0, 0, 100, 100, nullptr);
    EXPECT_EQ(w->GetAnimPhase(0), 400);
    w->SetAnim(0, 0, 0, 99, 100, nullptr);  // another speed restarts at 0
    EXPECT_EQ(w->GetAnimPhase(0), 0);
    EXPECT_EQ(w->GetAnimStartTime(0), 400);
    w->SetAnim(0, 1, 0, 100, 100, nullptr);
    EXPECT_EQ(w->m_state, 1);
    EXPECT_TRUE(w->GetChannelFlags(0) & VYK::eHoldAtEnd);  // "once" does not loop
    clock.gameTime = 5000;
    // "once" started at 400, so 4600 ms have passed. That is beyond its 1000, and the phase stays
    // on the last value, 999.
    EXPECT_EQ(w->GetAnimPhase(0), 999);
    EXPECT_EQ(w->Ex()->m_ChannelMajorMask & 1, 1);
}

// The modifier is kept within 1 to 255. Changing it must rescale only the time that follows, so
// the phases of both the base channel and channel 3 are read before and after.
TEST_F(ObjectAnimTest, SpeedModifierIsLimitedAndKeepsThePhaseContinuous) {
    GameObject* w = Walker();
    w->SetAnim(3, 2, 0, 100, 100, nullptr);
    clock.gameTime = 100;
    const int32_t before0 = w->GetAnimPhase(0), before3 = w->GetAnimPhase(3);
    w->SetAnimSpeedModifier(0);
    EXPECT_EQ(w->GetAnimSpeedModifier(), 1);
    EXPECT_EQ(w->GetAnimPhase(0), before0);
    EXPECT_EQ(w->GetAnimPhase(3), before3);
    w->SetAnimSpeedModifier(300);
    EXPECT_EQ(w->GetAnimSpeedModifier(), 255);
    EXPECT_EQ(w->GetAnimPhase(0), before0);
    clock.gameTime = 200;
    // 100 ms at 255 percent add 255, and the sum stays below 1000, so no wrap hides an error.
    EXPECT_EQ(w->GetAnimPhase(0), before0 + 255);
    // 0x9 has bits 0 and 3 set, one for each channel in use.
    EXPECT_EQ(w->Ex()->m_ChannelMinorMask & 0x9, 0x9);
}

TEST_F(ObjectAnimTest, KeepPhaseCarriesProportionallyAndKeepSpeedRampsToTheSameEnd) {
    GameObject* w = Walker();
    w->SetAnimSpeed(0, 200, 1000);  // 100 to 200 until 1000
    clock.gameTime = 500;           // idle at 625 of 1000
    // Both flags take their values at 500, in the middle of the ramp. The phase is scaled to the
    // new duration, 500 ms because "quick" runs at 200, and the speed goes on from 150 to reach
    // 200 at 1000 as before.
    w->SetAnim(0, 2, VYK::eKeepPhase | VYK::eKeepSpeed, 100, 100, nullptr);
    EXPECT_EQ(w->Ex()->m_BaseChannel.phase, 312);  // 625 x 500 / 1000
    EXPECT_EQ(w->GetAnimSpeed(0), 150);
    clock.gameTime = 1000;
    EXPECT_EQ(w->GetAnimSpeed(0), 200);
    clock.gameTime = 2000;
    EXPECT_EQ(w->GetAnimSpeed(0), 200);
    // Reversal changing on the carry mirrors the phase.
    GameObject* r = Walker();
    clock.gameTime = 2250;  // r at 250
    r->SetAnim(0, 2, VYK::eKeepPhase | VYK::eReverse, 100, 100, nullptr);
    // 250 of 1000 is scaled to 125 of 500 first and mirrored second, which leaves 374.
    EXPECT_EQ(r->Ex()->m_BaseChannel.phase, 500 - 125 - 1);
}

// 2500 wraps to 500 in a 1000 ms loop. For a reversed channel the stored phase is mirrored to 1000
// - 1 - 500 = 499, and since a reversed loop reads duration minus phase, it reads back as 501.
TEST_F(ObjectAnimTest, PhasesAreSetModuloTheDuration) {
    GameObject* w = Walker();
    w->SetAnimPhase(0, 2500);
    EXPECT_EQ(w->GetAnimPhase(0), 500);
    GameObject* r = Make("Walker", {0, 0, 0});
    r->SetAnim(0, 0, VYK::eReverse, 100, 100, nullptr);
    r->SetAnimPhase(0, 2500);
    EXPECT_EQ(r->Ex()->m_BaseChannel.phase, 499);
    EXPECT_EQ(r->GetAnimPhase(0), 1000 - 499);
}

// An object without an extension of its own uses a default one shared with others, so a single
// stray write would change them all. Each setter is called on the base channel or an extra one,
// and ClearAnim also with channels out of range.
TEST_F(ObjectAnimTest, SettersWithoutEntityNeverWriteTheSharedExtension) {
    LogCapture log;
    GameObject* plain = Make("Plain", {0, 0, 0});
    plain->SetAnim(0, 2, 0, 50, 50, nullptr);
    plain->SetAnim(3, 2, 0, 50, 50, nullptr);
    plain->SetAnimSpeed(0, 50, 100);
    plain->SetAnimSpeed(4, 50, 100);
    plain->SetAnimWeight(2, 50, 100);
    plain->SetAnimPhase(0, 300);
    plain->SetAnimSpeedModifier(50);
    plain->ClearAnim(0);
    plain->ClearAnim(3);
    plain->ClearAnim(9);
    plain->ClearAnim(-1);
    // The state number is still taken, since it lives in the object and not in the extension.
    EXPECT_EQ(plain->m_state, 2);
    EXPECT_TRUE(plain->SharesDefaultEx());
    // Differences from the pristine copy end up in the log, so the log text is what shows whether
    // the shared extension was written.
    VYK::GameObjectEx::ReportDifferences(VYK::GetPristineGameObjectEx());
    const std::string text = log.Text();
    EXPECT_EQ(text.find("member is different"), std::string::npos) << text;
    EXPECT_NE(text.find("object::ClearAnim() can be used on channels > 0 only!"), std::string::npos);
}

TEST_F(ObjectAnimTest, ArgumentErrorsAndInvalidStatesAreReported) {
    LogCapture log;
    GameObject* w = Walker();
    w->SetAnim(8, 0, 0, 100, 100, nullptr);
    w->SetAnimSpeed(0, -1, 0);
    w->SetAnimSpeed(0, 100, -1);
    w->SetAnimWeight(9, 100, 0);
    w->SetAnimPhase(-1, 0);
    EXPECT_EQ(w->GetAnimPhase(8), 0);
    // Made twice on purpose: the invalid state must be logged once only, and the object stays in
    // state 0.
    w->SetAnim(0, 3, 0, 100, 100, nullptr);  // "none" is not the walker's
    w->SetAnim(0, 3, 0, 100, 100, nullptr);
    w->SetAnim(2, 0, 0, -5, -5, nullptr);    // defaults replace both
    EXPECT_EQ(w->GetAnimSpeed(2), 100);
    EXPECT_EQ(w->GetAnimWeight(2), 100);
    EXPECT_EQ(w->m_state, 0);
    const std::string text = log.Text();
    for (const char* message :
         {"object::SetAnim: channel out of range", "object::SetAnimSpeed: speed < 0, ignoring",
          "object::SetAnimSpeed: time < 0, ignoring", "object::SetAnimWeight: channel out of range",
          "object::SetAnimPhase: channel out of range", "object::GetAnimPhase: channel out of range",
          "object::SetAnim: speed < 0, setting to default", "object::SetAnim: weight < 0, setting to default"})
        EXPECT_NE(text.find(message), std::string::npos) << message;
    // The text stops after "Walker@", so the check does not depend on what follows it in the
    // message.
    const std::string invalid = "Invalid state none set for object [Walker@";
    const size_t first = text.find(invalid);
    // This must stop the test when nothing is found, because npos + 1 wraps to 0 and the next
    // search would start at the beginning again.
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(invalid, first + 1), std::string::npos);
}

// Both the parent and the attachment need gofSyncState. The loner is attached in the same way
// without the flag, so it shows what is not passed on. A channel without a state reads -1.
TEST_F(ObjectAnimTest, SynchronisedAttachmentsRepeatUnlessIgnored) {
    GameObject* w = Walker();
    GameObject* follower = Walker();
    GameObject* loner = Walker();
    Attach(w, follower);
    Attach(w, loner);
    w->SetFlags(VYK::gofSyncState);
    follower->SetFlags(VYK::gofSyncState);
    w->SetAnim(2, 2, 0, 100, 100, nullptr);
    EXPECT_EQ(follower->GetChannelState(2), 2);
    EXPECT_EQ(loner->GetChannelState(2), -1);
    w->SetAnim(3, 1, VYK::eIgnoreSyncState, 100, 100, nullptr);
    EXPECT_EQ(w->GetChannelState(3), 1);
    EXPECT_EQ(follower->GetChannelState(3), -1);
    w->ClearAnim(2);
    EXPECT_EQ(follower->GetChannelState(2), -1);
    w->SetState(2, 0, 100, nullptr);
    EXPECT_EQ(follower->m_state, 2);
    EXPECT_EQ(loner->m_state, 0);
    // Channel 2 has been cleared, so state 2 is now found on the base channel only.
    EXPECT_EQ(w->FindAnimChannel(2), 0);
    EXPECT_EQ(w->FindAnimChannel(1), 3);
    // Empty channels report -1 as their state, yet asking for -1 must not match them.
    EXPECT_FALSE(w->HasAnim(-1));
}

TEST_F(ObjectAnimTest, ScaledDurationsAndMoments) {
    GameObject* w = Walker();
    // "quick" has the speed 200 built in: 1000 x 100 / 200 = 500.
    EXPECT_EQ(w->GetAnimDuration(2, false), 500);
    EXPECT_EQ(w->GetAnimDuration(0, true), 1000);
    w->SetAnimSpeed(0, 200, 0);
    EXPECT_EQ(w->GetAnimDuration(0, true), 500);
    EXPECT_EQ(w->TimeOfActionMoment(0), 150);
    EXPECT_EQ(w->TimeToActionMoment(0), 75);
    clock.gameTime = 100;  // phase 200
    // At phase 200, 800 remain, which take 400 ms at speed 200. The first "Step" is at 200 and due
    // now; the second, at 600, is 400 away and takes 200 ms.
    EXPECT_EQ(w->TimeToAnimEnd(0), 400);
    EXPECT_EQ(w->TimeToMoment(0, QAR::StrID("Step"), 0), 0);
    EXPECT_EQ(w->TimeToMoment(0, QAR::StrID("Step"), 1), 200);
    QAR::StrID type;
    w->TypeOfMoment(type, 0, 0);
    EXPECT_EQ(type, QAR::StrID("Step"));
    // At speed 0 the end is never reached, so the answer is kNever and no division by the speed
    // may take place.
    w->SetAnimSpeed(0, 0, 0);
    EXPECT_EQ(w->GetAnimDuration(0, true), kNever);
    EXPECT_EQ(w->TimeToAnimEnd(0), kNever);
    w->SetAnim(4, 0, 0, 100, 100, nullptr);
    w->SetAnimSpeed(4, 0, 0);  // allowed on extra channels; their scaling never divides by 0
    EXPECT_EQ(w->TimeToAnimEnd(4), kNever);
    EXPECT_EQ(w->TimeToMoment(4, QAR::StrID("Step"), 0), kNever);
}

TEST_F(ObjectAnimTest, StateSoundAndMomentSoundsFollowTheBaseChannel) {
    GameObject* w = Walker();
    ASSERT_NE(w->Ex()->m_pSoundState, nullptr);
    EXPECT_EQ(w->Ex()->m_pSoundState->sound, QAR::StrID("hum"));
    EXPECT_TRUE(w->GetEnumFlags() & VYK::efAudible);
    // Only moments that name a sound are counted, so the second "Step" is left out.
    ASSERT_EQ(w->Ex()->m_nMomentSounds, 1);
    EXPECT_EQ(w->Ex()->m_pMomentSounds[0].sound, QAR::StrID("thud"));
    EXPECT_EQ(w->Ex()->m_pMomentSounds[0].loopStart, 0);
    EXPECT_EQ(w->Ex()->m_pMomentSounds[0].type, QAR::StrID());  // no sound system
    // A state without a sound stops the object's, unless it was set explicitly.
    w->SetAnim(0, 1, 0, 100, 100, nullptr);
    EXPECT_EQ(w->Ex()->m_pSoundState, nullptr);
    EXPECT_FALSE(w->GetEnumFlags() & VYK::efAudible);

    // Thirteen moments with sounds are offered, and the count must stop at kMomentSoundCount. The
    // list is replaced before SetAnim because entering the state is what fills the object's moment
    // sounds.
    auto many = std::make_unique<VYK::Entity::MomentList>();
    for (int i = 0; i < 13; ++i) many->push_back({QAR::StrID("Step"), i * 10, QAR::StrID("tick")});
    walker.states[2].moments.Replace(std::move(many));
    w->SetAnim(0, 2, 0, 100, 100, nullptr);
    EXPECT_EQ(w->Ex()->m_nMomentSounds, VYK::kMomentSoundCount);
    // loopStart holds the moment's place in the list, 11, and not its time, which is 110.
    EXPECT_EQ(w->Ex()->m_pMomentSounds[11].loopStart, 11);
}

}  // namespace
