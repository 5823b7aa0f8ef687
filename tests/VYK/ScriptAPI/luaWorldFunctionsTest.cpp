// The scripts' savegame and world functions: argument forms, the requests they leave, the error
// codes, savegame mounting, and the world and realm listings.
#include "VYK/ScriptAPI/luaWorldFunctions.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptSessionSupport.h"
#include "QAR/crHooks.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameState.h"
#include "VYK/App/appScriptFrames.h"
#include "VYK/App/appWorldChange.h"
#include "VYK/World/geRealmsList.h"
#include "VYK/World/geSaveGame.h"
#include "VYK/World/geSession.h"
#include "support/NativeRoot.h"

namespace VYK {
namespace {

// Checks the functions by what they return to the script and by the state they leave in the
// application. Save, load and terrain calls only record a request, which the tests read through
// the pending queries; ExecutePendingLoad then carries a load out. That state, the realm list and
// the shell services are shared by the whole process, so SetUp clears or replaces them and
// TearDown puts them back. The script helper Report joins the results of pcall with commas, so a
// leading "true" means that nothing was raised.
class WorldFunctions : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // Has to be read before the next line replaces it, as TearDown restores this value.
        m_previousShell = GetShellServices();
        SetShellServices(&AppShellServices());
        ResetWorldChangeState();
        RealmsBrowser::ClearList();
        RegisterWorldFunctions(L);
        // A call without results gives just "true". A nil followed by another value still shows,
        // as in "true,nil,File Not Found".
        Run("function Report(...) local r = {pcall(...)} for i = 1, #r do r[i] = tostring(r[i]) end"
            " return table.concat(r, ',') end");
    }
    // Unmounts first, while the shell services and the native root are still in place. The result
    // is dropped because most tests mount nothing.
    void TearDown() override {
        (void)UnmountSaveGame(false);
        RealmsBrowser::ClearList();
        ResetWorldChangeState();
        SetShellServices(m_previousShell);
        HostState::TearDown();
    }
    const ShellServices* m_previousShell = nullptr;

    TestSupport::ScopedNativeRoot native;
};

TEST_F(WorldFunctions, SaveGameForms) {
    // Only makes the folder exist: SaveGame lists it to find the next number, and a folder that
    // cannot be listed is an error.
    native.dir.Write("AppData/keep", "");
    // The new number is one above the highest found, not the first gap: 0007 and 0012 lead to
    // 0013. A save without digits does not count, so that folder starts at 0000.
    native.dir.Write("slots/save0007.sav", "");
    native.dir.Write("slots/save0012.sav", "");
    native.dir.Write("digitless/savegame.sav", "");
    const struct {
        const char* call;
        const char* result;  // what the call returns, through Report
        const char* pending;
    } cases[] = {
        {"SaveGame('')", "true,AppData/save0000.sav", "AppData/save0000.sav"},
        {"SaveGame('slots/')", "true,slots/save0013.sav", "slots/save0013.sav"},
        {"SaveGame('digitless/')", "true,digitless/save0000.sav", "digitless/save0000.sav"},
        {"SaveGame('', 'mine.sav')", "true,AppData/mine.sav", "AppData/mine.sav"},
        {"SaveGame('AppData', 'mine.sav')", "true,AppDatamine.sav", "AppDatamine.sav"},  // joined as given
    };
    for (const auto& c : cases) {
        // An empty path withdraws the pending request, so a row cannot pass on what the row before
        // it left.
        RequestGameSave("");
        // The call is wrapped in a function so that it runs inside Report's pcall.
        EXPECT_EQ(Eval((std::string("return Report(function() return ") + c.call + " end)").c_str()), c.result) << c.call;
        EXPECT_EQ(GetPendingSavePath(), c.pending) << c.call;
        EXPECT_EQ(Eval("return tostring(IsGameSaving())"), "true");
    }
}

TEST_F(WorldFunctions, SaveGameRefusesOtherForms) {
    // One call for each way to be refused: no arguments, too many, wrong types, and LoadGame
    // without its path.
    for (const char* call : {"SaveGame()", "SaveGame('a/', 'b', 'c')", "SaveGame(1, {})", "LoadGame()"}) {
        ClearLines();
        RequestGameSave("");
        Run((std::string("Result = Report(function() return ") + call + " end)").c_str());
        EXPECT_EQ(Eval("return Result"), "true") << call;  // no result, no error thrown at the script
        EXPECT_FALSE(IsSavePending()) << call;
        EXPECT_FALSE(IsLoadPending()) << call;
        // Stops the test if nothing was reported; the line is read by index further down.
        ASSERT_FALSE(Lines().empty()) << call;
    }
    ClearLines();
    Run("SaveGame('a/', 'b', 'c')");
    // Any count other than one is measured against the two-argument form, so three arguments read
    // as "2 expected".
    EXPECT_NE(Lines()[0].find("Invalid number of arguments - 2 expected, got 3"), std::string::npos) << Lines()[0];
    // A folder that cannot be listed gives nil and the category, and requests nothing.
    EXPECT_EQ(Eval("return Report(function() return SaveGame('missing/') end)"), "true,nil,File Not Found");
    EXPECT_FALSE(IsSavePending());
}

TEST_F(WorldFunctions, LoadRequestsAndTheirState) {
    EXPECT_EQ(Eval("return tostring(IsGameLoading())"), "false");
    // A second request while one is pending is accepted, and loading still reads as true.
    Run("LoadGame('AppData/a.sav') LoadGame('AppData/b.sav')");
    EXPECT_EQ(Eval("return tostring(IsGameLoading())"), "true");
    // The file is missing: the load fails with "File Not Found" and the scripts' clean-up after a
    // failed load is not called, the running game being untouched.
    Run("LoadGameFailedCalls = 0 function LoadGameFailed() LoadGameFailedCalls = LoadGameFailedCalls + 1 end");
    // Carries out the load at once. Afterwards the request is gone and only the error code
    // remains, 5 for a missing file.
    ExecutePendingLoad();
    EXPECT_EQ(Eval("return tostring(IsGameLoading())"), "false");
    EXPECT_EQ(Eval("return tostring(LastSaveError())"), "5");
    EXPECT_EQ(Eval("return tostring(LoadGameFailedCalls)"), "0");
    EXPECT_EQ(Eval("return tostring(IsChangingWorld())"), "false");
    EXPECT_EQ(Eval("return tostring(IsSettingNewTerrain())"), "false");
    // Only records the request, which is enough for the script to see a new terrain being set.
    RequestNewRealmTerrain("r", "f", NewRealmRequest());
    EXPECT_EQ(Eval("return tostring(IsSettingNewTerrain())"), "true");
    EXPECT_EQ(Eval("return GetRealmFilesName()"), "realm");
}

TEST_F(WorldFunctions, ErrorCodes) {
    // Two categories share code 6, and those without a code of their own fall back to 1, the
    // general error.
    const struct {
        QAR::ErrorCat err;
        int32_t code;
    } cases[] = {
        {nullptr, 0},
        {QAR::Err::DiskFull, 2},
        {SaveErr::FileCorrupt, 3},
        {SaveErr::NoSuchUser, 4},
        {QAR::Err::FileNotFound, 5},
        {QAR::Err::NotReady, 6},
        {SaveErr::StorageDisconnected, 6},
        {QAR::Err::InvalidFormat, 1},
        {QAR::Err::PathNotFound, 1},
        {QAR::Err::AccessDenied, 1},
        {kGameStateError, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(SaveErrorToCode(c.err), c.code) << c.err;
    // Compared by identity: the same words elsewhere are another category.
    static const char kLookalike[] = "Disk Full";
    EXPECT_EQ(SaveErrorToCode(kLookalike), 1);
    // The script constants have to match the numbers in the table above, since scripts compare
    // LastSaveError with them.
    EXPECT_EQ(Eval("return table.concat({const.ErrorNoError, const.ErrorGeneralError, const.ErrorDiskFull,"
                   " const.ErrorFileCorrupt, const.ErrorNoSuchUser, const.ErrorNotFound, const.ErrorNoDevice}, ',')"),
              "0,1,2,3,4,5,6");
}

TEST_F(WorldFunctions, MountingASavegameForItsDescription) {
    // The file exists but holds no savegame, which separates the format error, code 1, from the
    // missing file, code 5.
    native.dir.Write("small.sav", std::string(1000, 'x'));
    EXPECT_EQ(Eval("return Report(OpenAndMountSaveFile, 'small.sav')"), "true,false,1");  // Invalid Format
    EXPECT_EQ(Eval("return Report(OpenAndMountSaveFile, 'none.sav')"), "true,false,5");
    // Both mounts failed, so nothing is mounted here, and unmounting still answers true with code
    // 0.
    EXPECT_EQ(Eval("return Report(UnmountSaveFile)"), "true,true,0");
}

TEST_F(WorldFunctions, ChangingToAWorldThatIsNotThere) {
    Run("Result = Report(EngineChangeWorld, 'Missions/Nowhere')");
    // An unknown world is reported on the console and raises no error in the script.
    EXPECT_EQ(Eval("return Result"), "true");
    ASSERT_FALSE(Lines().empty());
    EXPECT_NE(Lines()[0].find("ChangeWorld - can't find world named Missions/Nowhere"), std::string::npos)
        << Lines()[0];
    // The message has to show the name as the script gave it, without a slash added at the end.
    EXPECT_EQ(Lines()[0].find("Missions/Nowhere/"), std::string::npos) << Lines()[0];
    EXPECT_EQ(GetRealmFolder(), "");  // nothing changed
}

TEST_F(WorldFunctions, ListingWorldsAndRealms) {
    // Only Isles has a realms.xml. Empty is a folder without one and file.txt is no folder, so
    // ListWorlds leaves both out.
    native.dir.Write("Missions/Isles/realms.xml",
                     R"(<realms><realm name="a" dir="a" desc="A"/><realm name="b" dir="b" desc="B"/></realms>)");
    native.dir.Write("Missions/Isles/a/keep", "");
    native.dir.Write("Missions/Isles/b/keep", "");
    native.dir.Write("Missions/Empty/keep", "");
    native.dir.Write("Missions/file.txt", "");
    EXPECT_EQ(Eval("return table.concat(ListWorlds(), ',')"), "Isles");
    EXPECT_EQ(Eval("return table.concat(ListRealms('Isles'), ',')"), "a,b");
    // The running game's list is back afterwards (here: none).
    EXPECT_EQ(Eval("return table.concat(ListRealms(), ',')"), "");
    // Listing the realms of Isles must not leave its two entries behind in the shared list.
    EXPECT_TRUE(RealmsBrowser::GetList().entries.empty());
}

}  // namespace
}  // namespace VYK
