// Game object colour and opacity changes over time, the object's sound for the sound manager and
// the shape queries.
#include <gtest/gtest.h>

#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;
using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

class ObjectLookTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        // The state names are global to the program. They are replaced here and emptied again in
        // TearDown, so that other fixtures do not see these four.
        VYK::StateNames().clear();
        for (const char* name : {"idle", "work", "rest", "none"}) VYK::StateNames().emplace_back(name);
        barrel.name = QAR::StrID("barrel");
        barrel.states.resize(2);
        // Entries are own states plus one: "idle" and "work" lead to states 0 and 1, while "rest"
        // and "none" have no state here.
        barrel.stateMap = {1, 2, 0, 0};
        for (VYK::Entity::State& s : barrel.states) {
            s.animDuration = 1000;
            s.looping = true;
            s.sphereCentre = {0, 0, 30};
            s.sphereRadius = 50;
            s.bboxMin = {-10, -20, 0};
            s.bboxMax = {10, 20, 60};
            s.stepVector = {10, 0, NoZ};
        }
        auto moments = std::make_unique<VYK::Entity::MomentList>();
        // The first moment has no sound. It still counts in the list, so the knock has index 1 and
        // a lookup must not number the audible moments alone.
        moments->push_back({QAR::StrID("Roll"), 200, QAR::StrID()});
        moments->push_back({QAR::StrID("Knock"), 500, QAR::StrID("knock")});
        barrel.states[0].moments.Replace(std::move(moments));
        MakeClass("Barrel").entity = &barrel;
        MakeClass("Plain").radius = 40;
    }
    void TearDown() override {
        WorldFixture::TearDown();
        VYK::StateNames().clear();
    }
    // The class data keeps a bare pointer to this entity. As a member it outlives TearDown, where
    // the classes may still be in use.
    VYK::Entity barrel;
};

TEST_F(ObjectLookTest, OpacityAndColourShareTheirStartWord) {
    GameObject* o = Make("Plain", {0, 0, 0});
    // The top byte is the opacity, 0x64 = 100, and the low 24 bits are the colour. Half a duration
    // before the start the line runs on backwards, to 100 + 50 = 150.
    o->m_ColorModifier = 0x64102030;
    o->SetOpacity(0, 1000, 1000);
    EXPECT_EQ(o->GetOpacity(1500), 50);
    EXPECT_EQ(o->GetOpacity(2000), 0);
    EXPECT_EQ(o->GetOpacity(9000), 0);
    EXPECT_EQ(o->GetOpacity(500), 150);  // not limited before the start
    // The duration comes first here and the start last, so the change runs from 1500 to 2500. Each
    // channel moves by itself: half way from 0x10 to 0x30 is 0x20.
    o->SetColorModifier(1000, 0x304050, 1500);
    EXPECT_EQ(o->GetColorModifier(1500), 0x102030u);
    EXPECT_EQ(o->GetColorModifier(2000), 0x203040u);
    EXPECT_EQ(o->GetColorModifier(2500), 0x304050u);
    // The colour change took the opacity's target as its start: the opacity reads it at once.
    EXPECT_EQ(o->GetOpacity(1500), 0);
    // Without a duration nothing is interpolated and no extension is made.
    GameObject* still = Make("Plain", {0, 0, 0});
    still->SetColorModifier(0, 0x010203, 0);
    still->SetOpacity(40, 0, 0);
    EXPECT_TRUE(still->SharesDefaultEx());
    // Both setters write their own part of the word: 40 is 0x28 in the top byte, above the colour.
    EXPECT_EQ(still->m_ColorModifier, 0x28010203u);
}

TEST_F(ObjectLookTest, VisualOpacityMultipliesDownTheAttachChain) {
    GameObject* parent = Make("Plain", {0, 0, 0});
    GameObject* child = Make("Plain", {0, 0, 0});
    GameObject* grandchild = Make("Plain", {0, 0, 0});
    Attach(parent, child);
    Attach(child, grandchild);
    parent->SetOpacity(50, 0, 0);
    child->SetOpacity(50, 0, 0);
    EXPECT_EQ(child->GetVisualOpacity(0), 25);
    EXPECT_EQ(grandchild->GetVisualOpacity(0), 25);  // 100 x 50 / 100 x 50 / 100
}

TEST_F(ObjectLookTest, SoundStateAndTheAudibleFlag) {
    GameObject* o = Make("Plain", {0, 0, 0});
    clock.gameTime = 700;
    o->PlaySoundNow(QAR::StrID("bell"), QAR::StrID("fx"));
    EXPECT_TRUE(o->GetFlags() & VYK::gofExplicitSound);
    EXPECT_TRUE(o->GetEnumFlags() & VYK::efAudible);
    EXPECT_EQ(map.FlagsOf(o) & VYK::efAudible, VYK::efAudible);
    const int added = map.CountCalls("Added");
    o->PlaySound(QAR::StrID("gong"), QAR::StrID(), 800);
    EXPECT_EQ(map.CountCalls("Added"), added);  // already audible: the map is told once
    // Replaces the start of 800 given with the sound and leaves the sound itself alone.
    o->SetSoundStartTime(900);
    GameObject::PlayingSound playing;
    o->GetPlayingSound(playing);
    EXPECT_EQ(playing.sound, QAR::StrID("gong"));
    EXPECT_EQ(playing.start, 900);
    EXPECT_EQ(playing.momentSound, QAR::StrID("silence"));
    EXPECT_EQ(playing.momentTime, 700);
    o->StopSound();  // no sound manager: only the state and the flag go
    EXPECT_EQ(o->Ex()->m_pSoundState, nullptr);
    EXPECT_FALSE(o->GetEnumFlags() & VYK::efAudible);
    // The two flags live apart: the audible one follows the sound state, while the explicit one
    // stays set after the sound has stopped.
    EXPECT_TRUE(o->GetFlags() & VYK::gofExplicitSound);
    o->GetPlayingSound(playing);
    EXPECT_EQ(playing.sound, QAR::StrID("silence"));
    EXPECT_EQ(playing.type, QAR::StrID());
    // A start time without a sound state changes nothing.
    o->SetSoundStartTime(5);
    EXPECT_EQ(o->Ex()->m_pSoundState, nullptr);
}

TEST_F(ObjectLookTest, MomentSoundsAreFoundByTheirMomentIndex) {
    GameObject* o = Make("Barrel", {0, 0, 0});
    // Moments are timed from the start of the animation channel, so the channel must be running
    // before the clock is moved.
    o->SetAnim(0, 0, VYK::eKeepWeight, 100, 100, nullptr);  // starts the channel at 0
    clock.gameTime = 300;                                   // the silent moment (index 0) just passed
    GameObject::PlayingSound playing;
    o->GetPlayingSound(playing);
    EXPECT_EQ(playing.momentIndex, -1);
    EXPECT_EQ(playing.momentSound, QAR::StrID("silence"));
    EXPECT_EQ(playing.momentTime, -100);
    clock.gameTime = 650;  // the knock (index 1) 150 ms ago
    o->GetPlayingSound(playing);
    EXPECT_EQ(playing.momentIndex, 1);
    EXPECT_EQ(playing.momentSound, QAR::StrID("knock"));
    EXPECT_EQ(playing.momentTime, 500);
    // A destroyed object reports no moment although its channel still stands at the knock.
    o->SetFlags(VYK::gofDestroyed);
    o->GetPlayingSound(playing);
    EXPECT_EQ(playing.momentIndex, -1);
    o->ClearFlags(VYK::gofDestroyed);
}

TEST_F(ObjectLookTest, ShapeQueries) {
    GameObject* plain = Make("Plain", {100, 200, 0});
    plain->SetScale(150);
    // The class radius of 40 at 150 percent. The script's radius below is scaled too: 0x0064 is
    // 100, which gives 150, and the upper half 0x1234 must not leak in.
    EXPECT_EQ(plain->GetRadius(), 60);
    plain->m_UserData = 0x12340064;  // a script's radius: the low 16 bits
    plain->SetFlags(VYK::gofUserRadius);
    EXPECT_EQ(plain->GetRadius(), 150);
    EXPECT_EQ(plain->GetHeight(), 0);
    Point step;
    plain->GetStepVector(step, 0, 90);
    EXPECT_EQ(step, (Point{0, 0, 0}));

    GameObject* b = Make("Barrel", {1000, 0, 100});
    b->SetScale(200);
    EXPECT_EQ(b->GetRadius(), 100);
    // The height is the top of the bounding sphere, (30 + 50) x 2 = 160. The top of the box would
    // give 120.
    EXPECT_EQ(b->GetHeight(), 160);
    b->GetStepVector(step, 0, 90);
    // The step of 10 along x is doubled and turned by 90 degrees onto y. NoZ is a marker and
    // passes through unscaled.
    EXPECT_EQ(step, (Point{0, 20, NoZ}));
    b->GetStepVector(step, 3, 0);
    EXPECT_EQ(step, (Point{-2, -2, -2}));  // no record
    b->SetAngle(5400, 0, 0);
    Point centre;
    int32_t radius = 0;
    b->GetBSphere(centre, radius);
    // The centre's height follows the scale, 100 + 30 x 2 = 160, and so does the radius.
    EXPECT_EQ(centre, (Point{1000, 0, 160}));
    EXPECT_EQ(radius, 100);
    QAR::Box box;
    b->GetBoundingBox(box);
    // The box is merely moved to the object's position. Neither the scale of 200 nor the quarter
    // turn enters: x spans 1000 - 10 to 1000 + 10, and the top is 100 + 60.
    EXPECT_EQ(box.min, (Point{990, -20, 100}));
    EXPECT_EQ(box.max, (Point{1010, 20, 160}));
}

}  // namespace
