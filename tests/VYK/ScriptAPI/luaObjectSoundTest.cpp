// Sound on objects for scripts: the forms of PlaySound chosen by count and by the type of the
// third argument, the explicit-sound flag of the forms with a start time, loop points with and
// without a sound state, and StopSound taking the object out of the audible ones.
#include "VYK/ScriptAPI/luaObjectSound.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"

namespace VYK {
namespace {

using ObjectScriptTest::ObjectScript;
using ObjectTest::GameObject;

class ObjectSoundScript : public ObjectScript {};

TEST_F(ObjectSoundScript, TheFormsFollowTheCountAndTheThirdArgument) {
    const struct {
        const char* call;
        const char* playing;
        bool explicitSound;
    } cases[] = {
        {"PlaySound('bell', 0)", "bell  0", true},              // a start time, the sound's own type
        {"PlaySound('bell', '')", "bell  1000", true},          // a type (the default), started now
        {"PlaySound('bell', 'fx', 250)", "bell fx 250", true},  // both
        {"PlaySound('bell', 'fx')", "bell fx 1000", true},
        {"PlaySound('bell')", "bell  1000", false},  // neither: not the script's own sound
    };
    for (const auto& c : cases) {
        GameObject* u = Named("U");
        EXPECT_EQ(Outcome(std::string("U:") + c.call + " return U:PlayingSound()"), c.playing) << c.call;
        EXPECT_EQ((u->GetFlags() & gofExplicitSound) != 0, c.explicitSound) << c.call;
        EXPECT_EQ(Outcome("return U:GetEnumFlags(const.efAudible) ~= 0"), "true") << c.call;
    }
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectSoundScript, RefusedCallsGiveTheRowsErrorResults) {
    GameObject* u = Named("U");
    ExpectRefused({
        // Any other third argument falls to the two-argument form.
        {"U:PlaySound('bell', {})", "", "2 expected, got 3"},
        {"U:PlaySound('bell', 'fx', 'x')", "", "arg 4 - 'number' expected, got 'string'"},
        {"U:PlaySound()", "", "2 expected, got 1"},
        {"U:PlayingSound(1)", "", "1 expected, got 2"},
        {"U:SetSoundLoopPoints(1)", "", "3 expected, got 2"},
        {"U:GetSoundLoopPoints(1)", "", "1 expected, got 2"},
        {"g_CObjectFuncs.StopSound(5)", "", "'luaGameObject' expected, got 'number'"},
    });
    EXPECT_EQ(Outcome("return select('#', U:PlayingSound(1)), select('#', U:GetSoundLoopPoints(1))"), "1 1");
    EXPECT_TRUE(u->SharesDefaultEx());
}

TEST_F(ObjectSoundScript, LoopPointsNeedASoundState) {
    GameObject* u = Named("U");
    EXPECT_EQ(Outcome("return U:GetSoundLoopPoints()"), "-1 -1");
    EXPECT_EQ(Outcome("U:SetSoundLoopPoints(5, 9) return U:GetSoundLoopPoints()"), "-1 -1");
    EXPECT_FALSE(u->SharesDefaultEx());
    EXPECT_EQ(Outcome("U:PlaySound('bell', 0) U:SetSoundLoopPoints(5, 9) return U:GetSoundLoopPoints()"), "5 9");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectSoundScript, StoppingTakesTheObjectOutOfTheAudibleOnes) {
    GameObject* u = Named("U");
    Run("U:PlaySound('bell', 'fx', 0) U:StopSound()");
    EXPECT_EQ(Outcome("return U:GetEnumFlags(const.efAudible), U:GetSoundLoopPoints()"), "0 -1 -1");
    EXPECT_EQ(Outcome("return U:PlayingSound()"), "silence  1000");
    EXPECT_EQ(u->GetEnumFlags() & efAudible, 0u);
    // Stopping an object that never played is harmless.
    Named("V");
    EXPECT_EQ(Outcome("V:StopSound() return V:GetEnumFlags(const.efAudible)"), "0");
    EXPECT_EQ(Reported(), "");
}

}  // namespace
}  // namespace VYK
