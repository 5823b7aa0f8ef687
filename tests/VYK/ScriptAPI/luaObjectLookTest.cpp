// How objects look, for scripts: clamps, the clocks of timed changes, the writes that give an
// object its own extension, and the rows' error results.
#include "VYK/ScriptAPI/luaObjectLook.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"

namespace VYK {
namespace {

using ObjectScriptTest::ObjectScript;
using ObjectTest::GameObject;

// Runs short Lua snippets on named objects and compares the returned values, joined by spaces,
// with an expected string, while Reported() tells whether an error came up on the way. The tests
// set the fixture's game and animation clocks by hand, so timed changes are read at exact moments.
// Objects start on one shared default extension, and the tests check that reads keep it and that
// writes leave its contents alone.
class ObjectLookScript : public ObjectScript {};

TEST_F(ObjectLookScript, OpacityIsClampedAndFadesOnTheGameTime) {
    Named("A");
    EXPECT_EQ(Outcome("A:SetOpacity(150) local high = A:GetOpacity() A:SetOpacity(-5) return high, A:GetOpacity()"),
              "100 0");
    Run("A:SetOpacity(100) A:SetOpacity(0, 1000)");
    const struct {
        int32_t time;
        const char* opacity;
    } fade[] = {{1000, "100"}, {1500, "50"}, {1999, "1"}, {2000, "0"}, {9000, "0"}};
    // The fade runs from game time 1000 to 2000. At 1999 the exact value is 0.1 and 1 is expected,
    // so 0 shows only once the end time is reached, and it stays there afterwards.
    for (const auto& f : fade) {
        clock.gameTime = f.time;
        EXPECT_EQ(Outcome("return A:GetOpacity()"), f.opacity) << f.time;
    }
    // A real-time object: started on the game time, read on the real time.
    GameObject* b = Named("B");
    b->SetFlags(gofRealTimeAnim);
    clock.gameTime = 1000;
    // The clocks differ so that the result tells which one gave the start: from 1000, a read at
    // 1500 is halfway and gives 50, while a start at 700 would give 20.
    clock.animTime = 700;
    Run("B:SetOpacity(0, 1000)");
    clock.animTime = 1500;
    EXPECT_EQ(Outcome("return B:GetOpacity()"), "50");
    // A negative duration sets at once instead of interpolating backwards.
    Run("B:SetOpacity(100) B:SetOpacity(40, -1000)");
    EXPECT_EQ(Outcome("return B:GetOpacity()"), "40");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectLookScript, PropertiesAndTheirExtension) {
    GameObject* a = Named("A");
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        // Reads that leave the shared extension alone.
        {"return A:GetColor(), A:GetBornTime(), A:GetSIModulation(), A:GetMaterialID() == ''", "0 0 100 true"},
        {"return A:GetCurrentLOD(), A:GetLastFrame(), A:GetParticlesName() == ''", "-1 0 true"},
        {"return A:GetScale(), A:GetWorldScale(), A:GetMirrored()", "100 100 false"},
        {"return A:GetFadeDistances()", "-1 -1"},
        {"return A:GetColorModifier() == 0x646464", "true"},
        {"A:DestroyRenderObj() return A:GetCurrentLOD()", "-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    // Has to stand before the writes below, which end the sharing.
    EXPECT_TRUE(a->SharesDefaultEx());

    a->m_FadeRange = 0x1905;  // far 100, band 5
    EXPECT_EQ(Outcome("return A:GetFadeDistances()"), "95 100");
    EXPECT_EQ(Outcome("A:SetScale(150) A:SetMirrored(true) return A:GetScale(), A:GetWorldScale(), A:GetMirrored()"),
              "150 150 true");
    Run("A:SetColorModifier(0, 1000)");
    clock.gameTime = 1500;
    // Half of the 1000 has passed, so each byte has gone from 0x64 (100) to 0x32 (50).
    EXPECT_EQ(Outcome("return A:GetColorModifier() == 0x323232"), "true");
    EXPECT_EQ(Outcome("A:SetColor(-2) A:SetSIModulation(0x1FF) A:SetMaterialID('Stone') "
                      "return A:GetColor(), A:GetSIModulation(), A:GetMaterialID()"),
              "-2 255 Stone");
    EXPECT_FALSE(a->SharesDefaultEx());
    // Other objects still read through the default extension, so a write landing there would
    // change them too. Comparing it with the pristine copy shows that SetColor did not.
    EXPECT_EQ(GetDefaultGameObjectEx().m_color, GetPristineGameObjectEx().m_color);
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectLookScript, RefusedCallsGiveTheRowsErrorResults) {
    Named("A");
    // The object counts as the first argument, so A:GetWorldScale(1) passes two and the opacity is
    // argument 2. An empty result means that the call returned no value.
    ExpectRefused({
        {"A:GetWorldScale(1)", "-1", "1 expected, got 2"},
        {"g_CObjectFuncs.GetScale({})", "0", "'luaGameObject' expected, got 'table'"},
        {"g_CObjectFuncs.GetMaterialID(false)", "false", "'luaGameObject' expected, got 'boolean'"},
        {"g_CObjectFuncs.GetFadeDistances(5)", "false", "'luaGameObject' expected, got 'number'"},
        {"g_CObjectFuncs.GetCurrentLOD()", "", "1 expected, got 0"},
        {"A:SetOpacity('50')", "", "arg 2 - 'number' expected, got 'string'"},
        {"A:SetMaterialID(5)", "", "'string (strid)' expected"},
    });
}

}  // namespace
}  // namespace VYK
