// Boot: the mount order of packs and folders, the language pack, bad packs, the script table fs,
// the order of the script libraries and a boot of an empty folder.
#include "appTestSupport.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "QAR/crSync.h"
#include "QAR/crVersion.h"
#include "QAR/ioQarAsyncReader.h"

namespace {

using AppTest::BootFixture;
using AppTest::PackBytes;
using AppTest::ReadRoot;

using Boot = BootFixture;

TEST_F(Boot, LaterPackGroupsOverrideEarlierOnesAndLooseFilesOverrideAll) {
    game.Write("Packs/Boot/base.zpk", PackBytes({{"Data/f.txt", "boot"}, {"Data/g.txt", "boot"}, {"Data/h.txt", "boot"}}));
    game.Write("Packs/Boot/Preload/pre.zpk", PackBytes({{"Data/f.txt", "preload"}}));
    game.Write("Packs/Patches/Boot/fix.zpk", PackBytes({{"Data/g.txt", "patch"}, {"Data/p.txt", "patch"}}));
    game.Write("Packs/late.zpk", PackBytes({{"Data/p.txt", "late pack"}, {"Data/late.txt", "late pack"}}));
    game.Write("Data/h.txt", "loose");
    game.Write("Data/p.txt", "loose");

    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    EXPECT_EQ(ReadRoot("Data/f.txt"), "preload");  // a preload pack over the boot pack
    EXPECT_EQ(ReadRoot("data/G.TXT"), "patch");    // a boot patch over the boot pack, any letter case
    EXPECT_EQ(ReadRoot("Data/h.txt"), "loose");    // the working folder over every pack
    EXPECT_EQ(ReadRoot("Data/late.txt"), "<missing>");
    // "write" reaches the working folder itself.
    EXPECT_EQ(ReadRoot("write/Data/h.txt"), "loose");

    VYK::MountPackFolder("Packs", false, false);
    EXPECT_EQ(ReadRoot("Data/late.txt"), "late pack");
}

TEST_F(Boot, LooseFilesOverrideThePacksMountedByBootStart) {
    game.Write("Packs/late.zpk", PackBytes({{"Data/p.txt", "late pack"}, {"Data/q.txt", "late pack"}}));
    game.Write("Packs/Patches/fix.zpk", PackBytes({{"Data/q.txt", "patch"}}));
    game.Write("Data/p.txt", "loose");
    BootInit();
    BootStart();
    EXPECT_EQ(ReadRoot("Data/p.txt"), "loose");
    EXPECT_EQ(ReadRoot("Data/q.txt"), "patch");
}

TEST_F(Boot, BadPacksAreLoggedAndSkipped) {
    game.Write("Packs/Boot/a_bad.zpk", "this is not a block pool");
    game.Write("Packs/Boot/b_good.zpk", PackBytes({{"Data/ok.txt", "good"}}));
    game.Write("Packs/Boot/Persist/short.zpk", PackBytes({{"Data/x.txt", "x"}}).substr(0, 20));
    // A folder with the pack extension cannot be opened as a file.
    game.Write("Packs/Boot/c_folder.zpk/inside.txt", "");
    // A folder without packs, and no "Packs/Boot/Preload" at all, are no error.
    game.Write("Packs/Patches/Boot/readme.txt", "no packs here");

    ASSERT_EQ(VYK::bootInit_FileSystems(game.Path().c_str()), nullptr);
    EXPECT_EQ(ReadRoot("Data/ok.txt"), "good");
    const std::string log = Log();
    EXPECT_NE(log.find("could not load packfile Packs/Boot/a_bad.zpk : "), std::string::npos) << log;
    EXPECT_NE(log.find("could not load packfile Packs/Boot/Persist/short.zpk : "), std::string::npos) << log;
    EXPECT_NE(log.find("could not open packfile Packs/Boot/c_folder.zpk : "), std::string::npos) << log;
    EXPECT_EQ(log.find("b_good.zpk"), std::string::npos) << log;
}

TEST_F(Boot, TheLanguagePackFallsBackToEnglish) {
    struct Case {
        const char* registry;  // the registry's "Language" (null: not set)
        bool germanPack;
        bool englishPack;
        const char* language;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, true, true, "English", "en"},
        {"German", true, true, "German", "de"},
        {"Klingon", true, true, "English", "en"},
        {"German", false, true, "English", "en"},
        {"German", false, false, "English", "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry ? c.registry : "(none)");
        TestSupport::TempDir folder;
        if (c.germanPack) folder.Write("Local/German.zpk", PackBytes({{"lang.txt", "de"}}));
        if (c.englishPack) folder.Write("Local/English.zpk", PackBytes({{"lang.txt", "en"}}));
        SetAppValue("Language", c.registry ? c.registry : "");
        ASSERT_EQ(VYK::bootInit_FileSystems(folder.Path().c_str()), nullptr);
        EXPECT_EQ(VYK::GetAppLanguage(), c.language);
        EXPECT_EQ(ReadRoot("lang.txt"), c.text);
        VYK::DoneBoot();
        QAR::ReleaseRootFS();
    }
}

TEST_F(Boot, ScriptsMountAndUnmountPacks) {
    game.Write("extra.zpk", PackBytes({{"m.txt", "mounted"}}));
    game.Write("Sub/Other.ZPK", PackBytes({{"o.txt", "other"}}));
    game.Write("broken.zpk", "not a pack");
    BootInit();
    lua_State* L = VYK::GetMainLuaState();
    ASSERT_NE(L, nullptr);
    auto eval = [](const char* expression) {
        std::string out;
        return VYK::LuaEvalString(out, "<failed>", "return %s", expression);
    };

    EXPECT_EQ(eval("select(2, fs.Mount('extra.zpk', 'disk'))"), "Unknown mode");
    EXPECT_EQ(eval("tostring(fs.Mount('extra.zpk', 'disk'))"), "false");
    EXPECT_EQ(eval("select(2, fs.Mount('missing.zpk', 'mem'))"), "Path Not Found");
    EXPECT_EQ(eval("select(2, fs.Mount('broken.zpk', 'mem'))"), "Block Error");
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");

    EXPECT_EQ(eval("tostring(fs.Mount('extra.zpk', 'mem'))"), "true");
    EXPECT_EQ(eval("tostring(fs.Mount('Sub/Other.ZPK', 'dtm-mem'))"), "true");
    EXPECT_EQ(ReadRoot("m.txt"), "mounted");
    EXPECT_EQ(ReadRoot("o.txt"), "other");

    // A name never mounted changes nothing; names compare in lower case.
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('nothing.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "mounted");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('sub/other.zpk')", L));
    EXPECT_EQ(ReadRoot("o.txt"), "<missing>");

    // Two records of one name: each call removes one.
    EXPECT_EQ(eval("tostring(fs.Mount('extra.zpk', 'mem'))"), "true");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('EXTRA.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "mounted");
    ASSERT_TRUE(VYK::RunLuaCode("fs.Unmount('extra.zpk')", L));
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");

    // A wrong argument list is reported and gives no result.
    EXPECT_EQ(eval("tostring(select('#', fs.Mount('extra.zpk')))"), "0");
    EXPECT_EQ(eval("tostring(select('#', fs.Mount('extra.zpk', 2)))"), "0");
    EXPECT_EQ(eval("tostring(select('#', fs.Unmount()))"), "0");
    EXPECT_EQ(ReadRoot("m.txt"), "<missing>");
}

void RecordLibrary(lua_State* L, const char* name) {
    lua_getglobal(L, "Order");
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "Order");
    }
    lua_pushstring(L, name);
    lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
}

TEST_F(Boot, LibrariesRegisterInTheirFixedOrderAndTheGlobalAutorunRunsLast) {
    game.Write("Data/VYK/Global/autorun.lua",
               "Order[#Order + 1] = 'autorun'\n"
               "Seen = type(fs) .. ' ' .. type(terrain) .. ' ' .. type(zq) .. ' ' .. type(editor) .. ' ' .. "
               "tostring(GoldMaster) .. ' ' .. tostring(TCFG_USE_VISIBLE_HEIGHTMAP) .. ' ' .. type(SetVar) .. ' ' .. "
               "type(pluto.persist)\n");
    VYK::SetLibraryRegistrationObserver(RecordLibrary);
    BootInit();
    std::string order;
    VYK::LuaEvalString(order, "<failed>", "local s = '' for i, v in ipairs(Order) do s = s .. (i > 1 and ',' or '') .. v end return s");
    EXPECT_EQ(order,
              "RegisterGlobalFunctions,RegisterPointType,RegisterBoxType,RegisterEntityFlagConstants,"
              "RegisterUILFunctions,RegisterSoundFunctions,RegisterExportConstants,RegisterVarFunctions,"
              "RegisterPerformanceFunctions,RegisterSoundTestFunctions,RegisterExportFunctions,"
              "RegisterCObjectFunctions,terrain,RegisterRealmFunctions,RegisterQueryFunctions,XInput,"
              "RegisterDebuggerFunctions,RegisterBacktraceFunctions,RegisterDebuggerFunctions,"
              "RegisterPrefabLibrary,RegisterKeybindingFunctions,RegisterGridLibrary,RegisterCameraLibraries,"
              "RegisterRendererFunctions,DTM,RegisterTerminalFunctions,RegisterReloadFunctions,"
              "RegisterBounceControllerType,RegisterSavegameLuaFunctions,RegisterXbox360Functions,GoldMaster,"
              "RegisterPathfindingFunctions,RegisterCollisionFunctions,RegisterNetworkFunctions,zq,"
              "RegisterEntityPersistFunction,editor,pluto,autorun");
    // The table fs is registered right after the libraries, before the game starts.
    std::string seen;
    VYK::LuaEvalString(seen, "<failed>", "return Seen");
    EXPECT_EQ(seen, "nil table table table 1 1 function function");
    std::string fsType;
    EXPECT_EQ(VYK::LuaEvalString(fsType, "<failed>", "return type(fs.Mount)"), "function");
}

TEST_F(Boot, AnEmptyFolderBootsAndReportsTheMissingScripts) {
    BootInit();
    BootStart();
    EXPECT_TRUE(VYK::IsRendererReady());
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0],
              "Problem in classes!: Critical error - a base engine Lua class didn't compile: "
              "data/VYK/autorun.lua is missing");
    const std::string log = Log();
    for (const char* milestone : {"Language: English", "Version: 1.07.327", "boot_start packs mounted: ",
                                  "LuaAutorunOp started", "data/VYK/autorun.lua is missing", "LuaAutorunOp ended"})
        EXPECT_NE(log.find(milestone), std::string::npos) << milestone << "\n" << log;
}

TEST_F(Boot, AFailingEngineAutorunShowsTheScriptError) {
    game.Write("data/VYK/autorun.lua", "local x = nil\nx.field = 1\n");
    game.Write("Version.txt", "2.3.45");
    BootInit();
    BootStart();
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_NE(Dialogs()[0].find("Problem in classes!: Critical error - a base engine Lua class didn't compile: "),
              std::string::npos);
    EXPECT_NE(Dialogs()[0].find(":2: attempt to index"), std::string::npos) << Dialogs()[0];
    EXPECT_STREQ(VYK::GetVersion()->GetLongText(), "2.03.045");
}

// Receives the deliveries of the change monitor.
struct ChangeRecorder : QAR::IChangeNotificationsMonitor {
    std::vector<QAR::FileChange> changes;
    void OnFileChanges(std::vector<QAR::FileChange>& delivered) override {
        changes.insert(changes.end(), delivered.begin(), delivered.end());
    }
};

TEST_F(Boot, TheChangeMonitorWatchesTheWorkingFolderAndTheUserFolders) {
    game.Write("Data/VYK/Global/autorun.lua", "SetupDirectories(false)\n");
    game.Write("Data/old.txt", "old");
    BootInit();
    ASSERT_TRUE(QAR::ChangeMonitorExists());
    const auto& watched = QAR::GetWatchedFolders();
    const auto root = watched.find(game.Path() + "/");
    ASSERT_NE(root, watched.end());
    EXPECT_EQ(root->second, "");
    const auto appData = watched.find(users.Data() + "/Solvara3 Demo/write/");
    ASSERT_NE(appData, watched.end());
    EXPECT_EQ(appData->second, "AppData");

    ChangeRecorder recorder;
    QAR::AddChangeListener(&recorder);
    QAR::SetChangeNotifyInterval(0);
    game.Write("Data/new.txt", "new");
    for (int poll = 0; poll < 100 && recorder.changes.empty(); ++poll) {
        QAR::WaitForFolderChanges(100);
        QAR::PollFileChanges();
    }
    QAR::SetChangeNotifyInterval(2000);
    ASSERT_FALSE(recorder.changes.empty());
    EXPECT_EQ(recorder.changes[0].path, "Data/new.txt");

    VYK::DoneBoot();
    EXPECT_FALSE(QAR::ChangeMonitorExists());
    EXPECT_TRUE(QAR::GetWatchedFolders().empty());
}

TEST_F(Boot, DeveloperModeSwitchesVerboseOutputOn) {
    struct Case {
        const char* config;
        bool verbose;
    };
    const Case cases[] = {{"SetVar('config.Developer', true)\n", true}, {"SetVar('config.Developer', false)\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        game.Write("Data/VYK/Global/autorun.lua", c.config);
        QAR::SetVerboseOutput(false);
        BootInit();
        EXPECT_EQ(QAR::IsVerboseOutput(), c.verbose);
        VYK::DoneBoot();
        VYK::DoneLuaState();
    }
    VYK::SetLuaDeveloperMode(false);
    QAR::SetVerboseOutput(true);
}

// A script function that reads a file through the boot's asynchronous reader and waits for it, as
// engine code run by a boot operation may do. "<no reader>" or "<not served>" when it cannot.
int ReadThroughBootReader(lua_State* L) {
    struct Read {
        QAR::Event served;
    } read;
    char bytes[64] = {};
    QAR::IAsyncReader* reader = VYK::GetAsyncReader();
    if (!reader) {
        lua_pushstring(L, "<no reader>");
        return 1;
    }
    const int32_t id = reader->QueueRange(
        lua_tostring(L, 1), 0, 4, bytes,
        [](const char*, uint32_t, uint32_t, void*, void* user) {
            static_cast<Read*>(user)->served.Set();
            return int32_t(0);
        },
        &read, 0);
    // A reader with no free worker never serves it: the wait ends the test instead of hanging it.
    if (!read.served.Wait(10000)) {
        reader->Cancel(id);
        lua_pushstring(L, "<not served>");
        return 1;
    }
    reader->GetFinished(id);
    lua_pushstring(L, bytes);
    return 1;
}

TEST_F(Boot, ABootOperationCanUseTheReaderWhileOthersWait) {
    game.Write("data/VYK/autorun.lua", "Read = ReadThroughBootReader('Data/word.txt')\n");
    game.Write("Data/word.txt", "word");
    BootInit();
    lua_register(VYK::GetMainLuaState(), "ReadThroughBootReader", ReadThroughBootReader);
    BootStart();
    std::string read;
    VYK::LuaEvalString(read, "<failed>", "return Read");
    EXPECT_EQ(read, "word");
    EXPECT_TRUE(VYK::WaitForFinalBootOp());
}

}  // namespace
