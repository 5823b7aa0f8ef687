// The console-platform stubs: every name with its fixed answer, and the four that check arguments.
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

TEST_F(Xbox360Test, EveryStubAnswersAsAPresentSignedInPlatform) {
    const char* nothing[] = {"TestUnmountTMS", "TestMountTMS", "IsTitleStorageError", "IsTitleStorageDownloaded",
                             "CancelTitleStorageDownload", "StartTitleStorageDownload", "PlayerCard", "CancelDownload",
                             "StartGameClipDownload", "StartGameClipUpload", "LastLiveError", "ClearLiveError",
                             "SetActiveController", "PresenceSetInfo", "PresenceSetMap", "GetLeaderboardPage",
                             "StartGettingLeaderboardPage", "IsScoreSubmitted", "IsGameEnded", "IsGameStarted",
                             "CancelGame", "GameEnd", "SubmitScore", "GameStart", "IsTextInputComplete",
                             "RequestTextInput", "QueryAchievements", "ShowSaveDeviceUI", "ShowSignInUI"};
    struct Case {
        std::string call;
        const char* results;
    };
    std::vector<Case> cases;
    for (const char* name : nothing) cases.push_back({std::string("Xbox360") + name + "(1, 'x', {})", "0"});
    for (const char* name : {"IsOwnContent", "AllowUserContent", "HasStorage", "HasLive", "UnmountContent",
                             "GetSignInStatus"})
        cases.push_back({std::string("Xbox360") + name + "()", "1 true"});
    for (const char* name : {"IsGameClipDownloaded", "IsGameClipUploaded", "IsUIOpen"})
        cases.push_back({std::string("Xbox360") + name + "(7)", "1 false"});
    cases.push_back({"Xbox360GetGameClipDownloadProgress()", "2 100 0"});
    cases.push_back({"Xbox360GetGameClipUploadProgress()", "2 100 0"});
    cases.push_back({"Xbox360GetAchievements()", "2 true table"});
    cases.push_back({"Xbox360GetSaveGameFiles()", "1 table"});
    cases.push_back({"Xbox360DeleteContent('save1')", "1 true"});
    cases.push_back({"Xbox360MountContent('save1', true)", "1 0"});
    cases.push_back({"Xbox360IsAchievementUnlockFinished(3)", "2 true true"});
    cases.push_back({"Xbox360UnlockAchievement(3)", "1 true"});
    ASSERT_EQ(cases.size(), 46u);
    for (const Case& c : cases) EXPECT_EQ(Call(c.call), c.results) << c.call;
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
