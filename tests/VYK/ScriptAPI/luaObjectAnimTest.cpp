// Object states, channels, moments and steps for scripts: the script channel numbering, the
// argument forms and their error results, the log lines of the variadic setters, moment searches
// in both directions and the entity forms.
#include "VYK/ScriptAPI/luaObjectAnim.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/ObjectEntityScriptSupport.h"

namespace VYK {
namespace {

using ObjectScriptTest::EntityScript;
using ObjectTest::GameObject;
using ObjectTest::LogCapture;

// Runs Lua snippets against workers that have an entity and units that have none, and compares the
// joined results, the C++ object's own state and the reported text. Workers carry the states idle,
// walk and pose, numbered 0 to 2, on which most expected numbers rest. Scripts reach a channel by
// the engine's index plus one, while the C++ getters take the engine's index. The game clock
// stands at 1000 until a test moves it, so phases and timed changes can be worked out by hand.
// Rows of a table often share one object, so a change made by one row lasts into the next.
class ObjectAnimScript : public EntityScript {};

TEST_F(ObjectAnimScript, ScriptChannelsAreTheEnginesPlusOne) {
    GameObject* w = Worker("W");
    // Script channel 2 is the engine's channel 1, so state 1 set here is found again as channel 2,
    // and GetChannelState(1) below reads it from the C++ side.
    EXPECT_EQ(Outcome("W:SetAnim(2, 1) return W:FindAnimChannel(1), W:GetAnim(2), W:HasAnim(1)"), "2 1 true");
    EXPECT_EQ(w->GetChannelState(1), 1);
    // FindAnimChannel answers in script numbering, where 0 can only mean that no channel plays the
    // state: idle is on channel 1, pose is on none.
    EXPECT_EQ(Outcome("return W:GetAnim() == W:GetState(), W:GetAnim(1), W:FindAnimChannel(0), W:FindAnimChannel(2)"),
              "true 0 1 0");
    // A cleared channel reads -1, not 0, because 0 is a real state (idle).
    EXPECT_EQ(Outcome("W:ClearAnim(2) return W:GetAnim(2), W:HasAnim(1)"), "-1 false");
    // Outside 1..8 nothing is read.
    for (const char* channel : {"-1", "0", "9"})
        EXPECT_EQ(Outcome(std::string("return W:GetAnim(") + channel + "), W:GetAnimFlags(" + channel + ")"), "-1 -1")
            << channel;
    // A worker that never had extra channels, and one still on the shared extension.
    Worker("V");
    Named("U");
    // V's unused channel 8 answers -1 for state and flags alike, while U, without an entity, still
    // has a base channel whose flags are 0.
    EXPECT_EQ(Outcome("return V:GetAnim(8), V:GetAnimFlags(8), U:GetAnimFlags(), U:GetAnim() == U:GetState()"),
              "-1 -1 0 true");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectAnimScript, SettersPassTheirDefaultsAndTimedChanges) {
    GameObject* w = Worker("W");
    // The arguments are channel, state, flags, speed and weight. The start time read back is 1000,
    // the clock's value at the call.
    Run("W:SetAnim(3, 1, 0, 50, 70)");
    EXPECT_EQ(Outcome("return W:GetAnimSpeed(3), W:GetAnimWeight(3), W:GetAnimStartTime(3), W:IsAnimLooping(3)"),
              "50 70 1000 true");
    // With a duration the speed moves gradually; without one the weight changes at once. From 50
    // at time 1000 to 150 at time 2000, the clock's 1500 is halfway: 50 + 100 * 500 / 1000 = 100.
    Run("W:SetAnimSpeed(3, 150, 1000) W:SetAnimWeight(3, 10)");
    clock.gameTime = 1500;
    EXPECT_EQ(Outcome("return W:GetAnimSpeed(3), W:GetAnimWeight(3)"), "100 10");
    Run("W:SetAnimPhase(1, 250)");
    // The channel defaults to script channel 1, so both forms read the same phase.
    EXPECT_EQ(Outcome("return W:GetAnimPhase(), W:GetAnimPhase(1)"), "250 250");
    // The modifier is a percentage of speed: idle lasts 1000, so at 50 it takes 1000 * 100 / 50 =
    // 2000.
    EXPECT_EQ(Outcome("W:SetAnimSpeedModifier(50) return W:GetAnimSpeedModifier(), W:GetAnimDuration()"), "50 2000");
    EXPECT_EQ(w->GetAnimSpeedModifier(), 50);
    EXPECT_EQ(Outcome("W:SetState(2) return W:GetState(), W:IsStaticAnim(), W:TimeFromAnimStart()"), "2 true 0");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectAnimScript, WrongCountsOfTheVariadicSettersAreLoggedOnlyAndChangeNothing) {
    GameObject* w = Worker("W");
    // Both ends of the accepted range are tried for SetState and SetAnim: none or five arguments
    // for the former, one or six for the latter. SetState logs under Debug, the channel setters
    // under LuaGO, so each row names the category to switch.
    const struct {
        const char* call;
        QAR::DebugCategory& category;
        const char* line;
    } cases[] = {
        {"W:SetState()", QAR::Cat::Debug, "[Debug Error] object:SetState - wrong number of parameters"},
        {"W:SetState(1, 0, 100, '', 5)", QAR::Cat::Debug, "[Debug Error] object:SetState - wrong number"},
        {"W:SetAnim(2)", QAR::Cat::LuaGO, "[LuaGO Error] object:SetAnim - wrong number of parameters"},
        {"W:SetAnim(2, 1, 0, 100, 100, 5)", QAR::Cat::LuaGO, "[LuaGO Error] object:SetAnim - wrong number"},
        {"W:SetAnimSpeed(1)", QAR::Cat::LuaGO, "[LuaGO Error] object:SetAnimSpeed - wrong number"},
        {"W:SetAnimWeight(1, 5, 0, 0)", QAR::Cat::LuaGO, "[LuaGO Error] object:SetAnimWeight - wrong number"},
    };
    for (const auto& c : cases) {
        // The categories outlive this test, so the setting found here is put back once both passes
        // are done.
        const bool enabled = c.category.IsEnabled();
        for (const bool on : {true, false}) {
            // A fresh capture for each pass keeps the line logged while the category was on from
            // being found in the pass where it is off.
            LogCapture log;
            c.category.SetEnabled(on);
            // The empty outcome shows that a wrong count neither returns a value nor raises,
            // whether or not the line is logged.
            EXPECT_EQ(Outcome(c.call), "") << c.call;
            EXPECT_EQ(log.Text().find(c.line) != std::string::npos, on) << c.call << " enabled " << on;
        }
        c.category.SetEnabled(enabled);
    }
    // The worker still has its initial values: state 0, nothing on the second channel and speed
    // 100. The empty report below shows that these errors go to the log alone, unlike the parser's
    // refusals.
    EXPECT_EQ(w->m_state, 0);
    EXPECT_EQ(w->GetChannelState(1), -1);
    EXPECT_EQ(w->GetAnimSpeed(0), 100);
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectAnimScript, StaticFramePausesAtItsTimeWithTheSound) {
    GameObject* w = Worker("W");
    Run("W:SetStaticFrame(2, 400)");
    EXPECT_EQ(w->m_state, 2);
    EXPECT_TRUE(w->GetFlags() & gofPauseAnim);
    // A paused channel gives the frame's own time, 400, as its start and not the clock's 1000.
    // PlayingSound returns three values; the middle one is empty, hence the two spaces.
    EXPECT_EQ(Outcome("return W:GetAnimStartTime(), W:PlayingSound()"), "400 creak  400");
    // Without an entity the state is kept; at time 0 the shared extension stays untouched.
    GameObject* u = Named("U");
    Run("U:SetStaticFrame(1, 0)");
    EXPECT_EQ(u->m_state, 1);
    EXPECT_TRUE(u->SharesDefaultEx());
    // Objects without an extension of their own read this default, so a start time written into it
    // would show up on all of them. Comparing it with the pristine copy catches such a write.
    EXPECT_EQ(GetDefaultGameObjectEx().m_BaseChannel.start, GetPristineGameObjectEx().m_BaseChannel.start);
    EXPECT_EQ(Reported(), "");
}

// A script's change of state plays the sound it names and no other: the state "pose" has its own
// sound, which only the engine's changes (a static frame) play.
TEST_F(ObjectAnimScript, AScriptsChangeOfStatePlaysOnlyTheSoundItNames) {
    Worker("W");
    // The order matters: the rows act on one worker, and each starts with the sound the row before
    // it left playing. The bell of the fourth row must survive the empty sound name of the fifth.
    const struct {
        const char* code;
        const char* sound;
    } steps[] = {
        {"W:SetState(2)", "silence"},
        {"W:SetState(1, 0, 100, 'creak')", "creak"},
        {"W:SetState(2)", "silence"},  // a sound no script started stops
        {"W:PlaySound('bell', 'fx') W:SetState(1)", "bell"},  // one a script started plays on
        {"W:SetState(0, 0, 100, '')", "bell"},
        {"W:SetStaticFrame(2, 400)", "creak"},
    };
    // The parentheses around the call cut PlayingSound's results down to the first, the sound's
    // name.
    for (const auto& s : steps)
        EXPECT_EQ(Outcome(std::string(s.code) + " return (W:PlayingSound())"), s.sound) << s.code;
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectAnimScript, EntityStatesAndStaticAnimations) {
    Worker("W");
    Named("U");
    // State 3 is the first index past the worker's last state. There HasState is false, the
    // duration is 0 and IsStaticAnim is true, so a missing state counts as standing still. U,
    // without an entity, counts as static too.
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"return HasState('worker', 2), HasState(W, 3), HasState('worker', -1), W:HasState(9)",
         "true false false false"},
        {"return GetNumStates('worker'), GetNumStates('crate')", "3 1"},
        {"return table.concat(EnumValidStates(W), ','), table.concat(GetStates('worker'), ',')",
         "0,1,2 idle,walk,pose"},
        {"return table.concat(GetStates('crate'), ',')", "default"},
        {"return IsStaticAnim('worker', 2), IsStaticAnim('worker', 1), IsStaticAnim('worker', 3), IsStaticAnim(W)",
         "true false true false"},
        {"return U:IsStaticAnim(), IsEntityAnimLooping('worker', 1), IsEntityAnimLooping('worker', 2)",
         "true true false"},
        {"return IsEntityAnimLooping('nobody', 1), GetAnimDuration('worker', 1), GetAnimDuration('worker', 3)",
         "false 600 0"},
        {"return W:GetAnimDuration(1), GetAnimDuration(W, 0)", "600 1000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectAnimScript, RefusedCallsGiveTheRowsErrorResults) {
    Worker("W");
    Named("U");
    // A method call passes the object as the first argument, so the counts and argument numbers in
    // the messages are one higher than the script's own. The error result need not look like a
    // normal one: HasAnim gives -1, while IsAnimLooping and IsStaticAnim give true.
    ExpectRefused({
        {"W:GetAnim(1, 2)", "-1", "2 expected, got 3"},
        {"W:GetAnimFlags('x')", "-1", "arg 2 - 'number' expected, got 'string'"},
        {"W:IsAnimLooping(1, 2)", "true", "2 expected, got 3"},
        {"W:GetAnimSpeed({})", "0", "'number' expected"},
        {"W:HasAnim()", "-1", "2 expected, got 1"},
        {"W:FindAnimChannel('idle')", "-1", "'number' expected"},
        {"g_CObjectFuncs.GetState(false)", "-1", "'luaGameObject' expected, got 'boolean'"},
        {"W:TimeToAnimEnd(1, 1)", "-1", "2 expected, got 3"},
        {"W:TimeFromAnimStart(1)", "-1", "1 expected, got 2"},
        {"HasState('nobody', 0)", "false", "no such entity \"nobody\""},
        {"GetNumStates(5)", "0", "'string or object' expected"},
        {"#GetStates(U)", "0", "arg 1 - "},
        {"IsStaticAnim('worker')", "true", "'luaGameObject' expected, got 'string'"},
        {"IsEntityAnimLooping(W, 1)", "-1", "'string (strid)' expected"},
        // The object form is tried first; the entity form's message is the one reported.
        {"GetAnimDuration(U, 'x')", "0", "arg 1 - "},
        {"GetAnimDuration('worker', 1, 2)", "0", "2 expected, got 3"},
        // Without an entity the channel has no end: reported, and a second passes.
        {"U:TimeToAnimEnd()", "1000", "GetTimeToAnimEnd called for object of class Unit with no entity"},
    });
}

TEST_F(ObjectAnimScript, MomentsAheadAndBehindInBothDirections) {
    Worker("W");
    Worker("R");
    // Reversed idle starts at its end, 1000, and runs down, so 250 after the start its phase is
    // 750.
    Run("R:SetState(0, 1)");  // eReverse
    clock.gameTime = 1250;    // phase 250; reversed, 750
    // Idle has steps at 200 and 600 in a cycle of 1000, and results are distances without a sign.
    // Forward from 250, the next is 600 - 250 = 350 away and the second, in the next cycle, 1200 -
    // 250 = 950. Index 0 is the last one passed, 250 - 200 = 50, and -1 the one before it, 250 +
    // 400 = 650. Reversed from 750, the next is 750 - 600 = 150 away and the last passed 1200 -
    // 750 = 450.
    const struct {
        int index;
        const char* forward;
        const char* reversed;
    } cases[] = {{1, "350", "150"}, {2, "950", "550"}, {0, "50", "450"}, {-1, "650", "850"}};
    for (const auto& c : cases) {
        const std::string index = std::to_string(c.index);
        EXPECT_EQ(Outcome("return W:TimeToMoment(1, 'Step', " + index + ")"), c.forward) << c.index;
        EXPECT_EQ(Outcome("return R:TimeToMoment(1, 'Step', " + index + ")"), c.reversed) << c.index;
        // Given an object, GetAnimMoment also counts from the current phase, so for the state
        // being played it agrees with TimeToMoment.
        EXPECT_EQ(Outcome("return W:GetAnimMoment(0, 'Step', " + index + ")"), c.forward) << c.index;
    }
    const struct {
        const char* code;
        const char* result;
    } rows[] = {
        {"return W:TimeToMoment(1, 'Jump'), W:TimeToMoment(2, 'Step'), W:TypeOfMoment(1), W:TypeOfMoment(1, 3)",
         "false false Step Step"},
        {"return GetAnimMoment('worker', 0, 'Step'), GetAnimMoment('worker', 0, 'Step', 2), "
         "GetAnimMoment('worker', 1, 'Step')",
         "200 600 false"},
        // The entity form counts from phase 0 as the object's channel does: 0 is the last one.
        {"return GetAnimMoment('worker', 0, 'Step', 0), GetAnimMoment('worker', 0, 'Step', -1)", "400 800"},
        {"return GetAnimMomentsCount('worker', 0), GetAnimMomentsCount(W, 0, 'Step'), GetAnimMomentsCount(W, 0, 'x')",
         "2 2 0"},
        {"return GetAnimMomentsCount('worker', 3), GetAnimMomentsCount('worker', 9, 'Step'), GetAnimMomentsCount(W)",
         "0 0 -1"},
        {"local m = GetStateMoments('worker', 0) return #m, m[1].type, m[1].time, m[2].time", "2 Step 200 600"},
        {"return #GetStateMoments('worker', 1), #GetStateMoments('worker', 3), #GetStateMoments(5, 0)", "0 0 0"},
        {"return W:TimeOfActionMoment(), W:TimeOfActionMoment(1), W:TimeToActionMoment()", "300 0 300"},
    };
    for (const auto& r : rows) EXPECT_EQ(Outcome(r.code), r.result) << r.code;
    // A standing channel never reaches its moments.
    EXPECT_EQ(Outcome("W:SetAnimSpeed(1, 0) return W:TimeOfActionMoment(), W:TimeToMoment(1, 'Step')"),
              "999999999 999999999");
    // The rows include a call with 5 in place of an entity, so older text is dropped first;
    // otherwise it could satisfy the search below.
    ClearLines();
    EXPECT_EQ(Outcome("return GetAnimMoment(5, 0, 'Step')"), "false");
    EXPECT_NE(Reported().find("'string or object' expected"), std::string::npos);
}

TEST_F(ObjectAnimScript, ReloadedMomentsComeFromTheScriptTable) {
    Worker("W");
    Run("AnimMoments = { worker = { walk = { [1] = { type = 'Land', time = 100 }, [2] = { type = 'Land', time = 400 } "
        "} } }");
    // The table is looked up by entity name and then state name. A state without an entry, such as
    // 'fly', gives false.
    EXPECT_EQ(Outcome("return ReloadStateMoments('worker', 'walk'), ReloadStateMoments(W, 'fly')"), "true false");
    // Walk had no moments before. The reload by entity name is visible through an object of that
    // entity.
    EXPECT_EQ(Outcome("local m = W:GetStateMoments(1) return #m, m[2].type, m[2].time"), "2 Land 400");
}

TEST_F(ObjectAnimScript, StepsAreScaledAndTurned) {
    GameObject* w = Worker("W");
    Named("U");
    // The scale of 150 set midway stays for the later rows and for the check after the loop: the
    // length 200 becomes 300 and the vector 100 becomes 150. The entity form knows no object and
    // still gives 200. For the missing state 3 an object answers -1, or a vector of -1s, unscaled,
    // while the entity form gives a zero vector.
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"return W:GetStepVector(0, 90)", "(0, 100, 0)"},
        {"return W:GetStepVector(), W:GetStepVector(1)", "(100, 0, 0) (100, 0, 0)"},
        {"return GetEntityStepVector('worker', 1), GetEntityStepVector('worker', 3), GetEntityStepVector('x', 1)",
         "(100, 0, 0) (0, 0, 0) (0, 0, 0)"},
        {"return GetEntityStepVector('worker', -1), U:GetStepVector()", "(0, 0, 0) (0, 0, 0)"},
        {"W:SetScale(150) return W:GetStepLength(), W:GetStepLength(1), W:GetStepLength(3)", "300 300 -1"},
        {"return W:GetStepVector(1, 0), W:GetStepVector(3, 0)", "(150, 0, 0) (-1, -1, -1)"},
        {"local f = g_CObjectFuncs.GetStepLength return f('worker', 1), f('nobody', 1), U:GetStepLength(), "
         "U:GetStepLength(1)",
         "200 0 0 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    // The angle defaults to the object's own.
    w->SetAngle(180 * 60, 0, 0);
    // The step 100 at scale 150 is 150 long, and the half turn points it along negative x.
    EXPECT_EQ(Outcome("return W:GetStepVector(0)"), "(-150, 0, 0)");
    EXPECT_EQ(Reported(), "");
    // A refused call gives the plain number 0, not a point. The object is counted too, so three
    // script arguments are reported as four.
    EXPECT_EQ(Outcome("return W:GetStepVector(0, 0, 0)"), "0");
    EXPECT_NE(Reported().find("3 expected, got 4"), std::string::npos);
}

}  // namespace
}  // namespace VYK
