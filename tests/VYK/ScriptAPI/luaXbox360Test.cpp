// The console-platform functions as scripts see them: a signed-in platform with nothing pending,
// every call answered without an error, and the four that check their arguments.
#include "ScriptSessionSupport.h"

#include "VYK/ScriptAPI/luaXbox360.h"

namespace {

class Xbox360Test : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterXbox360Functions(L);
        Run("function Describe(...) local out = { tostring(select('#', ...)) } "
            "for i = 1, select('#', ...) do out[#out + 1] = type((select(i, ...))) == 'table' and 'table' "
            "or tostring((select(i, ...))) end return table.concat(out, ' ') end");
    }
    // The result count and results of a call, as "count r1 r2 ...".
    std::string Call(const std::string& call) { return Eval(("Describe(" + call + ")").c_str()); }
    std::string Eval(const char* expression) {
        std::string out;
        return VYK::LuaEvalString(out, "<failed>", "return %s", expression);
    }
};

// Scripts written for the console platform run on unchanged: whatever they call, with whatever
// arguments the unchecked ones get, nothing raises and nothing is reported.
TEST_F(Xbox360Test, EveryFunctionAnswersWithoutRaisingOrReporting) {
    Run("Failures, Called = {}, 0 "
        "local good = { Xbox360MountContent = {'save1', true}, Xbox360DeleteContent = {'save1'}, "
        "  Xbox360UnlockAchievement = {3}, Xbox360IsAchievementUnlockFinished = {3} } "
        "for name, f in pairs(_G) do if type(name) == 'string' and name:find('^Xbox360') then "
        "  Called = Called + 1 "
        "  local ok, e = pcall(f, unpack(good[name] or {1, 'x', {}})) "
        "  if not ok then Failures[#Failures + 1] = name .. ': ' .. tostring(e) end end end");
    EXPECT_NE(Eval("tostring(Called)"), "0");
    EXPECT_EQ(Eval("table.concat(Failures, '; ')"), "");
    EXPECT_TRUE(Lines().empty());
}

// What scripts branch on: a signed-in player with storage and the online service, content that is
// theirs, transfers and unlocks finished at once, no system screen in the way.
TEST_F(Xbox360Test, ScriptsSeeASignedInPlatformWithNothingPending) {
    const struct {
        const char* call;
        const char* results;
    } cases[] = {
        {"Xbox360GetSignInStatus()", "1 true"},
        {"Xbox360HasStorage()", "1 true"},
        {"Xbox360HasLive()", "1 true"},
        {"Xbox360IsOwnContent()", "1 true"},
        {"Xbox360IsUIOpen(0)", "1 false"},
        {"Xbox360MountContent('save1', true)", "1 0"},
        {"Xbox360GetSaveGameFiles()", "1 table"},
        {"Xbox360GetGameClipDownloadProgress()", "2 100 0"},
        {"Xbox360UnlockAchievement(3)", "1 true"},
        {"Xbox360IsAchievementUnlockFinished(3)", "2 true true"},
        {"Xbox360ShowSignInUI()", "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(c.call), c.results) << c.call;
    EXPECT_TRUE(Lines().empty());
}

TEST_F(Xbox360Test, ArgumentChecksReportAndAnswerNothing) {
    struct Case {
        const char* call;
        const char* message;
    } cases[] = {
        {"Xbox360MountContent('save1')", "Invalid number of arguments - 2 expected, got 1"},
        {"Xbox360MountContent('save1', 1)", "'boolean' expected, got 'number'"},
        {"Xbox360DeleteContent(5)", "'string' expected, got 'number'"},
        {"Xbox360DeleteContent('a', 'b')", "Invalid number of arguments - 1 expected, got 2"},
        {"Xbox360UnlockAchievement('x')", "'number' expected, got 'string'"},
        {"Xbox360IsAchievementUnlockFinished()", "Invalid number of arguments - 1 expected, got 0"},
    };
    for (const Case& c : cases) {
        ClearLines();
        EXPECT_EQ(Call(c.call), "0") << c.call;
        std::string console;
        for (const std::string& line : Lines()) console += line + "\n";
        EXPECT_NE(console.find(c.message), std::string::npos) << c.call << "\n" << console;
    }
}

TEST_F(Xbox360Test, AchievementsComeInAFreshTableEachCall) {
    EXPECT_EQ(Eval("tostring(select(2, Xbox360GetAchievements()) ~= select(2, Xbox360GetAchievements()))"), "true");
    Run("local _, t = Xbox360GetAchievements() t[1] = 'changed'");
    EXPECT_EQ(Eval("tostring(#select(2, Xbox360GetAchievements()))"), "0");
}

}  // namespace
