// The executable as a whole: a second instance, and a headless boot of the bundled demo.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Sys/sysInstance.h"
#include "Platform/Sys/sysProcess.h"
#include "support/UserFolders.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The executable and the demo content lie beside the test program in the build folder.
fs::path BuildFolder() { return fs::path(Sys::ExecutablePath()).parent_path().parent_path(); }
fs::path Executable() { return BuildFolder() / "bin" / "solvara3"; }

// Runs the executable in a folder with standard output into a file; the exit code, or -1.
int RunGame(const fs::path& folder, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = Executable().string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Game : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(::Executable())) GTEST_SKIP() << "solvara3 is not built";
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    TestSupport::UserFolders users;
};

TEST_F(Game, ASecondInstanceExitsAtOnceWhileTheFirstRuns) {
    // The first instance holds the lock, as a running game does.
    Sys::InstanceLock first;
    ASSERT_TRUE(first.Acquire("Solvara3Mutex"));
    const fs::path folder = users.Dir() / "game";
    fs::create_directories(folder);
    EXPECT_EQ(RunGame(folder, users.Dir() / "out.txt"), 0);
    // It did nothing: no log folder, no registry values.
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
                             "demo: language pack English", "demo: engine classes ready (1 class)",
                             "demo: 30 frames rendered, quitting", "demo: LuaAutoDone"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

    std::string log;
    for (const auto& entry : fs::directory_iterator(users.Data() + "/Solvara3 Demo/logs")) log += ReadFile(entry.path());
    for (const char* milestone : {"Language: English", "Version: 1.07.328", "bootInit: ", "boot_start start: ",
                                  "boot_start packs mounted: ", "LuaAutorunOp started", "LuaAutorunOp ended",
                                  "InitPostLoad: ", "*** Debug::Done()"})
        EXPECT_NE(log.find(milestone), std::string::npos) << milestone << "\n" << log;
    EXPECT_EQ(log.find("could not"), std::string::npos) << log;

    // The install's registry values point at the demo folder.
    const std::string registry = ReadFile(users.Config() + "/solvara3/registry.ini");
    EXPECT_NE(registry.find("\"Path\"=\"" + folder.string() + "/\""), std::string::npos) << registry;
}

}  // namespace
