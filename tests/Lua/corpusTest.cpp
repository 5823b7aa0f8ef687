// The comparison corpus: each script of tests/Lua/corpus keeps to the integer subset that this
// machine shares with a stock Lua 5.1, so its output under luarun must equal, byte for byte,
// its output under Debian's lua5.1. Skipped when lua5.1 is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "Platform/Sys/sysProcess.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

const std::string kCorpusDir = std::string(ENGINE_SOURCE_DIR) + "/tests/Lua/corpus";

std::vector<std::string> CorpusScripts()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir, ec))
        if (entry.path().extension() == ".lua") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct RunResult {
    int spawnError = 0;  // errno of a failed start, 0 when the program ran
    int exitCode = -1;
};

// Runs program (looked up on PATH when it has no '/') with one argument inside dir, standard
// output into outFile, standard error discarded.
RunResult RunIn(const std::string& dir, const std::string& program, const std::string& arg,
                const std::string& outFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    RunResult r;
    r.spawnError = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r.spawnError != 0) return r;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) r.spawnError = ENOENT;  // exec failed in the child
    return r;
}

class CorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusTest, OutputEqualsLua51)
{
    const std::string name = GetParam() + ".lua";
    TestSupport::TempDir dir;
    // The script runs from the temporary folder under a relative name, so positions in error
    // messages read the same under both programs.
    dir.Write(name, ReadFile(kCorpusDir + "/" + name));

    RunResult reference = RunIn(dir.Path(), "lua5.1", name, dir / "lua51.out");
    if (reference.spawnError == ENOENT) GTEST_SKIP() << "lua5.1 is not installed";
    ASSERT_EQ(0, reference.spawnError);

    std::string luarun = std::filesystem::path(Sys::ExecutablePath()).parent_path().string() + "/luarun";
    RunResult ours = RunIn(dir.Path(), luarun, name, dir / "luarun.out");
    ASSERT_EQ(0, ours.spawnError) << luarun;

    EXPECT_EQ(reference.exitCode, ours.exitCode);
    const std::string want = dir.Read("lua51.out");
    const std::string got = dir.Read("luarun.out");
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(want, got);
}

INSTANTIATE_TEST_SUITE_P(Scripts, CorpusTest, ::testing::ValuesIn(CorpusScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
