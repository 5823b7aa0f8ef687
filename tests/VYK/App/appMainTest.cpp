// The executable as a whole: a second instance, and a headless boot of the bundled demo.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Sys/sysInstance.h"
#include "appProcessSupport.h"
#include "support/UserFolders.h"

namespace {

namespace fs = std::filesystem;
using AppProcess::BuildFolder;
using AppProcess::ReadFile;

int RunGame(const fs::path& folder, const fs::path& output, const fs::path& errors = {}) {
    return AppProcess::Run(folder, output, errors);
}

class Game : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(AppProcess::Executable())) GTEST_SKIP() << "solvara3 is not built";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    // Starts a game whose autorun runs `before` and then never returns, and waits until it spins;
    // 0 when it did not get there.
    pid_t StartSpinning(const std::string& before);
    TestSupport::UserFolders users;
};

TEST_F(Game, ASecondInstanceExitsAtOnceWhileTheFirstRuns) {
    // The first instance holds the lock, as a running game does.
    Sys::InstanceLock first;
    ASSERT_TRUE(first.Acquire("Solvara3Mutex"));
    const fs::path folder = users.Dir() / "game";
    fs::create_directories(folder);
    EXPECT_EQ(RunGame(folder, users.Dir() / "out.txt", users.Dir() / "err.txt"), 0);
    // It did nothing but say why: no log folder, no registry values.
    EXPECT_EQ(ReadFile(users.Dir() / "err.txt"),
              "Solvara3 Demo: another instance is running (lock file " + first.Path() + ")\n");
    EXPECT_FALSE(fs::exists(users.Data() + "/Solvara3 Demo"));
    EXPECT_FALSE(fs::exists(users.Config() + "/solvara3/registry.ini"));
}

TEST_F(Game, BootsTheDemoHeadlessAndQuitsByScript) {
    const fs::path demo = BuildFolder() / "demo";
    ASSERT_TRUE(fs::exists(demo / "Version.txt")) << "the demo content is not laid out";
    const fs::path folder = users.Dir() / "demo";
    fs::copy(demo, folder, fs::copy_options::recursive);

    ASSERT_EQ(RunGame(folder, users.Dir() / "out.txt"), 0);

    const std::string out = ReadFile(users.Dir() / "out.txt");
    for (const char* line : {"demo: global autorun started", "demo: user folders mounted",
                             "demo: greeting from a loose file, which overrides the boot pack",
                             "demo: language pack English", "demo: engine classes ready (11 classes)",
                             "demo: world Missions/Demo started", "demo: saving AppData/save0000.sav",
                             "demo: saved to AppData/save0000.sav at pass 100, error code 0",
                             "demo: loaded AppData/save0000.sav, error code 0",
                             "demo: quitting with exit code 0", "demo: ending splash", "demo: LuaAutoDone"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    std::string log;
    for (const auto& entry : fs::directory_iterator(users.Data() + "/Solvara3 Demo/logs")) log += ReadFile(entry.path());
    for (const char* milestone : {"Language: English", "Version: 1.07.328", "bootInit: ", "boot_start start: ",
                                  "boot_start packs mounted: ", "LuaAutorunOp started", "LuaAutorunOp ended",
                                  "RenderDevice :: Init", "InitPostLoad: ", "Engine :: LateInit",
                                  "Game saved: AppData/save0000.sav",
                                  "Game loaded: AppData/save0000.sav", "*** Debug::Done()"})
        EXPECT_NE(log.find(milestone), std::string::npos) << milestone << "\n" << log;
    EXPECT_EQ(log.find("could not"), std::string::npos) << log;
    EXPECT_EQ(log.find("Can't change world"), std::string::npos) << log;
    // The recording device logs its refusals, broken rules and objects alive at its end: none.
    EXPECT_EQ(log.find("Recording device: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    // The savegame is in the per-user folder.
    EXPECT_TRUE(fs::exists(users.Data() + "/Solvara3 Demo/write/save0000.sav"));

    // The install's registry values point at the demo folder.
    const std::string registry = ReadFile(users.Config() + "/solvara3/registry.ini");
    EXPECT_NE(registry.find("\"Path\"=\"" + folder.string() + "/\""), std::string::npos) << registry;
}

}  // namespace

namespace {

// A game folder whose global autorun script runs `script`; no other content. The script's standard
// output goes into a pipe and is fully buffered: a line followed by `Padding` (more than the
// buffer holds) reaches the test at once.
fs::path GameWithAutorun(const TestSupport::UserFolders& users, const char* script) {
    const fs::path folder = users.Dir() / "game";
    fs::create_directories(folder / "Data/VYK/Global");
    std::ofstream(folder / "Data/VYK/Global/autorun.lua") << "Padding = string.rep(' ', 16384) " << script;
    return folder;
}

// Reads the child's output until `marker` appears; false when the output ends first.
bool ReadUntil(int fd, const std::string& marker, std::string& seen) {
    char buffer[512];
    while (seen.find(marker) == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, size_t(n));
    }
    return true;
}

pid_t Game::StartSpinning(const std::string& before) {
    const fs::path folder = GameWithAutorun(users, (before + " print('spinning' .. Padding) while true do end").c_str());
    int out[2];
    if (pipe(out) != 0) return 0;
    const pid_t pid = AppProcess::Start(folder, out[1]);
    close(out[1]);
    std::string seen;
    const bool spinning = pid > 0 && ReadUntil(out[0], "spinning", seen);
    close(out[0]);
    EXPECT_TRUE(spinning) << seen;
    if (pid > 0 && !spinning) {
        kill(pid, SIGKILL);
        (void)AppProcess::WaitExit(pid);  // reaped; the failure is already recorded
    }
    return spinning ? pid : 0;
}

std::string ReadLogs(const TestSupport::UserFolders& users) {
    std::string log;
    const fs::path logs = users.Data() + "/Solvara3 Demo/logs";
    if (fs::exists(logs))
        for (const auto& entry : fs::directory_iterator(logs)) log += ReadFile(entry.path());
    return log;
}

TEST_F(Game, QuitSignalsEndTheGameInOrder) {
    // The game runs until something ends it: no script quits.
    const fs::path folder = GameWithAutorun(users,
        "local told = false "
        "function RaiseSignal(name) if not told then told = true print('game running' .. Padding) end end");
    for (int signo : {SIGINT, SIGTERM}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = AppProcess::Start(folder, out[1]);
        close(out[1]);
        ASSERT_GT(pid, 0);
        std::string seen;
        const bool running = ReadUntil(out[0], "game running", seen);
        if (running) kill(pid, signo);
        else kill(pid, SIGKILL);
        close(out[0]);
        EXPECT_EQ(AppProcess::WaitExit(pid), running ? 0 : -1) << strsignal(signo) << "\n" << seen;
        const std::string log = ReadLogs(users);
        EXPECT_NE(log.find("*** Debug::Done()"), std::string::npos) << strsignal(signo) << "\n" << log;
        fs::remove_all(users.Data() + "/Solvara3 Demo/logs");
    }
}

TEST_F(Game, ASecondQuitSignalEndsTheProcessAtOnce) {
    // A script that never returns: the ordered end can never come.
    const pid_t pid = StartSpinning("");
    ASSERT_GT(pid, 0);
    // Two different signals, so neither can merge into the other while pending.
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    const int code = AppProcess::WaitExit(pid);
    EXPECT_TRUE(code == 128 + SIGINT || code == 128 + SIGTERM) << code;
}

TEST_F(Game, AQuitThatCannotFinishEndsWithinItsBoundNamingTheThreads) {
    // A script that never returns: the orderly close never comes, and one signal must still end
    // the process once config.QuitTimeout has passed, with the log saying which threads still ran.
    const pid_t pid = StartSpinning("SetVar('config.QuitTimeout', 1000)");
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(AppProcess::WaitExit(pid), 128 + SIGTERM);
    const std::string log = ReadLogs(users);
    EXPECT_NE(log.find("The orderly close did not end within 1000 ms; threads still running:"), std::string::npos)
        << log;
    EXPECT_NE(log.find("thread "), std::string::npos) << log;
    EXPECT_NE(log.find("*** Debug::Done()"), std::string::npos) << log;
}

// Starts the game with standard output into a pipe, reads until `marker`; -1 when it did not
// start. `seen` holds what it printed so far and `fd` the pipe's reading end.
pid_t StartAndReadUntil(const fs::path& folder, const std::string& marker, std::string& seen, int& fd) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = AppProcess::Start(folder, out[1]);
    close(out[1]);
    fd = out[0];
    if (pid > 0 && !ReadUntil(fd, marker, seen)) {
        kill(pid, SIGKILL);
        (void)AppProcess::WaitExit(pid);
        return -1;
    }
    return pid;
}

TEST_F(Game, ASigintInheritedAsIgnoredStaysIgnored) {
    // Started in the background of a shell: SIGINT is ignored and must stay so. The game says when
    // it runs and again a hundred frames later; the interrupt comes between the two.
    const fs::path folder = GameWithAutorun(users,
        "local frames = 0 "
        "function RaiseSignal(name) frames = frames + 1 "
        "if frames == 1 then print('game running' .. Padding) end "
        "if frames == 100 then print('still running' .. Padding) end end");
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &ignore, &previous), 0);
    std::string seen;
    int fd = -1;
    const pid_t pid = StartAndReadUntil(folder, "game running", seen, fd);
    (void)sigaction(SIGINT, &previous, nullptr);
    ASSERT_GT(pid, 0) << seen;
    kill(pid, SIGINT);
    const bool ranOn = ReadUntil(fd, "still running", seen);
    close(fd);
    kill(pid, SIGTERM);
    EXPECT_TRUE(ranOn) << seen;
    EXPECT_EQ(AppProcess::WaitExit(pid), 0);
    EXPECT_NE(ReadLogs(users).find("*** Debug::Done()"), std::string::npos);
}

TEST_F(Game, ASignalEndsTheEndingLoop) {
    // The scripts quit, their ending splash shows and never quits by itself: only the signal ends
    // the loop, and the end that follows is the ordered one.
    const fs::path folder = GameWithAutorun(users,
        "UI = UI or {} "
        "function UI.ShowSplashEnding() print('ending shown' .. Padding) end "
        "local frames = 0 "
        "function RaiseSignal(name) frames = frames + 1 if frames == 3 then quit() end end");
    std::string seen;
    int fd = -1;
    const pid_t pid = StartAndReadUntil(folder, "ending shown", seen, fd);
    close(fd);
    ASSERT_GT(pid, 0) << seen;
    kill(pid, SIGTERM);
    EXPECT_EQ(AppProcess::WaitExit(pid), 0);
    EXPECT_NE(ReadLogs(users).find("*** Debug::Done()"), std::string::npos);
}

TEST_F(Game, AnEmptyFolderHasNothingToRunAndExitsWithOne) {
    const fs::path folder = users.Dir() / "empty";
    fs::create_directories(folder);
    ASSERT_EQ(AppProcess::Run(folder, users.Dir() / "out.txt", users.Dir() / "err.txt"), 1);
    const char* line =
        "Nothing to run: neither Data/VYK/Global/autorun.lua nor data/VYK/autorun.lua ran, and there is no window";
    const std::string errors = ReadFile(users.Dir() / "err.txt");
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    EXPECT_NE(errors.find("Problem in classes!"), std::string::npos) << errors;  // the box still shows
    const std::string log = ReadLogs(users);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("*** Debug::Done()"), std::string::npos) << log;
}

}  // namespace
