// The boot sequence: a boot of an empty folder, a failing engine autorun, the change monitor and
// developer mode.
#include "appTestSupport.h"

#include "QAR/crVersion.h"

namespace {

using AppTest::BootFixture;

using Boot = BootFixture;

// A missing engine autorun is reported in one dialog and doesn't stop the boot: the renderer still
// becomes ready and the autorun operation ends. With no Version.txt in the folder the log shows
// 1.07.327.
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

// The script compiles and fails only when its second line indexes nil, yet the dialog opens with
// the same text as for a missing script. The 2.3.45 of Version.txt comes back padded, the second
// part to two digits and the third to three: 2.03.045.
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
        // Appends, because the test may poll several times, and copies, so the delivered list
        // stays as the caller passed it.
        changes.insert(changes.end(), delivered.begin(), delivered.end());
    }
};

TEST_F(Boot, TheChangeMonitorWatchesTheWorkingFolderAndTheUserFolders) {
    game.Write("Data/VYK/Global/autorun.lua", "SetupDirectories(false)\n");
    game.Write("Data/old.txt", "old");
    // The monitor reads the folders only when a delivery is due: a clock a millisecond further at
    // each look lets every poll below be one.
    static uint32_t s_now = 0;
    QAR::SetChangeMonitorClock([] { return ++s_now; });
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
    // A wait may end without a change, so it is repeated; the limit of 100 rounds lets a missed
    // change fail the assertion below instead of looping forever.
    for (int poll = 0; poll < 100 && recorder.changes.empty(); ++poll) {
        QAR::WaitForFolderChanges(100);
        QAR::PollFileChanges();
    }
    QAR::SetChangeNotifyInterval(2000);
    ASSERT_FALSE(recorder.changes.empty());
    // old.txt was there before the boot and so is no change. The path is relative to the working
    // folder.
    EXPECT_EQ(recorder.changes[0].path, "Data/new.txt");

    // The monitor ends with the boot, and only then is the replacement clock taken away.
    VYK::DoneBoot();
    QAR::SetChangeMonitorClock(nullptr);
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
        // Starts from off, so the first case passes only if BootInit, which runs the global
        // autorun, switches verbose output on.
        QAR::SetVerboseOutput(false);
        BootInit();
        EXPECT_EQ(QAR::IsVerboseOutput(), c.verbose);
        VYK::DoneBoot();
        // Ended after the boot that used it, so the next pass runs its autorun in a fresh script
        // state.
        VYK::DoneLuaState();
    }
    VYK::SetLuaDeveloperMode(false);
    QAR::SetVerboseOutput(true);
}

}  // namespace
