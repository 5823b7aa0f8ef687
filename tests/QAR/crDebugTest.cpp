#include "QAR/crDebug.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QAR/crCPUInfo.h"
#include "Platform/Sys/sysProcess.h"
#include "QAR/crHooks.h"
#include "QAR/crSystem.h"
#include "QAR/fsNative.h"
#include "support/TempDir.h"

extern char** environ;

using namespace QAR;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// Captures what the log posts to the console.
struct ConsoleCapture {
    static std::vector<std::string>& Prints() { static std::vector<std::string> v; return v; }
    static std::vector<std::string>& Errors() { static std::vector<std::string> v; return v; }
    ConsoleCapture() {
        Prints().clear();
        Errors().clear();
        Hooks().postConsolePrint = [](const char* t) { Prints().push_back(t); };
        Hooks().postConsoleChannelError = [](const char* t) { Errors().push_back(t); };
    }
    ~ConsoleCapture() {
        Hooks().postConsolePrint = nullptr;
        Hooks().postConsoleChannelError = nullptr;
    }
};

DebugCategory s_testConsole("TestConsole", DebugCategory::kConsole);

}  // namespace

TEST(LogCategories, EngineCategoriesAreRegisteredWithTheirFlags) {
    struct Case {
        const char* name;
        int32_t flags;
    } cases[] = {
        {"Assert", 5}, {"Core", 1}, {"GrRObj", 5}, {"Debug", 5}, {"DX9", 5}, {"GrVF", 0x0FFFFFFF},
        {"System", 5}, {"ZQ", 5}, {"SkMeshDbg", 0x0FFFFFFF}, {"Version", 5}, {"CreateRT", 5},
        {"Construction", 0x0FFFFFFF}, {"fsPool", 5}, {"render", 5}, {"Classes", 1}, {"memDbgAlloc", 5},
        {"EntityPrecacheDbg", 0x0FFFFFFF}, {"VYK_Entity", 0x0FFFFFFF}, {"AllocStats", 5},
        {"GameRenderObjectDbg", 0x0FFFFFFF}, {"GO", 0x0FFFFFFF}, {"snd", 0x0FFFFFFF}, {"ParticleManager", 5},
        {"SetStateDbg", 0x0FFFFFFF}, {"LocCat", 5}, {"AtlasManager", 5}, {"realm", 5}, {"GrAnim", 0x0FFFFFFF},
        {"dbgDTMCat", 2}, {"realms_browser", 5}, {"GrMesh", 0x0FFFFFFF}, {"ZQ_Shader", 5}, {"PFStats", 1},
        {"LuaGO", 3}, {"ConsoleInput", 5}, {"Console", 5},
    };
    for (const Case& c : cases) {
        DebugCategory* cat = FindDebugCategory(c.name);
        ASSERT_NE(cat, nullptr) << c.name;
        EXPECT_EQ(cat->Flags(), c.flags) << c.name;
        EXPECT_TRUE(cat->IsEnabled()) << c.name;
    }
}

TEST(LogCategories, SwitchedByExactName) {
    EXPECT_TRUE(SetCategoryEnabled("realm", false));
    EXPECT_FALSE(Cat::realm.IsEnabled());
    EXPECT_FALSE(SetCategoryEnabled("Realm", false));  // case-sensitive
    EXPECT_FALSE(SetCategoryEnabled("nothing", true));
    EXPECT_TRUE(SetCategoryEnabled("realm", true));
    EXPECT_TRUE(Cat::realm.IsEnabled());

    // Two categories of one name: the one registered last is found first.
    static DebugCategory older("Twin", 1);
    static DebugCategory newer("Twin", 1);
    SetCategoryEnabled("Twin", false);
    EXPECT_FALSE(newer.IsEnabled());
    EXPECT_TRUE(older.IsEnabled());
}

TEST(LogLines, ErrorLinePrefixes) {
    ConsoleCapture console;
    struct Case {
        const char* expected;
        void (*write)();
    } cases[] = {
        {"[TestConsole Error] bad value 7\n", [] { s_testConsole.Error("bad value %d", 7); }},
        {"[TestConsole Error] kept line\n", [] { s_testConsole.Error("kept line\n"); }},
        // The rest of the format follows the prefix as it is.
        {"realm.cpp(12): [TestConsole Error] no terrain\n",
         [] { s_testConsole.Error("%s(%d)no terrain", "realm.cpp", 12); }},
        {"a.lua(3): [TestConsole Error] : x=5\n", [] { s_testConsole.Error("%s(%d): x=%d", "a.lua", 3, 5); }},
        // A format only beginning like the source form is an ordinary message.
        {"[TestConsole Error] %s(%d missing\n", [] { s_testConsole.Error("%%s(%%d missing"); }},
    };
    for (const Case& c : cases) {
        ConsoleCapture::Errors().clear();
        c.write();
        ASSERT_EQ(ConsoleCapture::Errors().size(), 1u);
        EXPECT_EQ(ConsoleCapture::Errors()[0], c.expected);
    }
    s_testConsole.Printf("plain %s", "line");
    ASSERT_EQ(ConsoleCapture::Prints().size(), 1u);
    EXPECT_EQ(ConsoleCapture::Prints()[0], "plain line\n");

    // Categories without the console flag stay off the console.
    Cat::Core.Printf("quiet");
    Cat::Core.Error("quiet");
    EXPECT_EQ(ConsoleCapture::Prints().size(), 1u);
}

TEST(LogLines, LongTextsAreCutAndStillEndTheLine) {
    ConsoleCapture console;
    const std::string huge(20000, 'x');
    s_testConsole.Printf("%s", huge.c_str());
    ASSERT_EQ(ConsoleCapture::Prints().size(), 1u);
    EXPECT_EQ(ConsoleCapture::Prints()[0], std::string(16279, 'x') + "\n");
    s_testConsole.Error("%s", huge.c_str());
    ASSERT_EQ(ConsoleCapture::Errors().size(), 1u);
    const std::string& error = ConsoleCapture::Errors()[0];
    EXPECT_EQ(error.size(), 2047u);
    EXPECT_EQ(error.back(), '\n');
}

TEST(LogFiles, NameFromLocalTimeAndStampMadeUnique) {
    TestSupport::TempDir dir;
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    const std::string name = MakeLogFileName(dir.Path() + "/", t, 0x5f3a2b);
    EXPECT_EQ(name, dir.Path() + "/20260304-05.06.07-005f3a2b.log");
    EXPECT_EQ(MakeUniqueFileName(name), name);
    dir.Write("20260304-05.06.07-005f3a2b.log", "first run");
    EXPECT_EQ(MakeUniqueFileName(name), dir.Path() + "/20260304-05.06.07-005f3a2b-1.log");
    dir.Write("20260304-05.06.07-005f3a2b-1.log", "second run");
    EXPECT_EQ(MakeUniqueFileName(name), dir.Path() + "/20260304-05.06.07-005f3a2b-2.log");
    // A dot in a folder name is no extension.
    dir.Write("v1.2/plain", "x");
    EXPECT_EQ(MakeUniqueFileName(dir / "v1.2/plain"), dir / "v1.2/plain-1");
}

TEST(LogFiles, KeepsExactlyTheTwentyNewest) {
    TestSupport::TempDir dir;
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
    for (int i = 0; i < 23; ++i) {
        const std::string name = "run" + std::to_string(100 + i) + ".log";
        dir.Write(name, "x");
        // Older files get older times; the names run the other way so only the times can decide.
        fs::last_write_time(dir / name, base + std::chrono::minutes(60 - i));
    }
    dir.Write("notes.txt", "not a log");
    DeleteOldLogs(dir.Path());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left.size(), 21u);
    EXPECT_TRUE(left.count("notes.txt"));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(left.count("run" + std::to_string(100 + i) + ".log")) << i;

    DeleteOldLogs(dir.Path());  // 20 logs: nothing more goes
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 21);
}

TEST(LogFiles, InitWritesHeaderAndDoneClosesWithBlock) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "dump.dmp", "crashes/"));
    const std::string path = GetLogFilePath();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir / "logs"));
    EXPECT_EQ(GetMinidumpFile(), "dump.dmp");
    EXPECT_EQ(GetCrashFolder(), "crashes/");
    QAR_LOG(Cat::Debug, "hello %d", 42);
    EXPECT_EQ(GetLogSourceLine(), __LINE__ - 1);
    Debug::Done();
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("*** executable info\r\nName:          \t", 0), 0u) << text;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "Timestamp:     \t%x\r\n", GetLinkTimeStamp());
    for (const char* part : std::initializer_list<const char*>{stamp, "*** hardware info\r\nCPU           \t", "CPU count     \t",
                             "Phys. Memory   \t", "*** OS info\r\nOS             \tLinux\r\n",
                             "MyDocs folder: \t", "AppData folder:\t", "*** Debug::Init()\r\nTime           \t",
                             "hello 42\n", "\r\n\r\n*** Debug::Done()\r\nTime (ms)\t"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    CPUInfo cpu;
    ReadCPUInfo(cpu);
    EXPECT_NE(text.find("CPU           \t" + GetCPUName(cpu) + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("MyDocs folder: \t" + GetDocumentsFolder() + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("AppData folder:\t" + GetAppDataFolder() + "\r\n"), std::string::npos);
    // After Done nothing reaches the file.
    Cat::Debug.Printf("late");
    EXPECT_EQ(ReadFile(path), text);
}

TEST(LogFiles, FolderThatCannotBeMadeFallsBackToTheTemporaryFolder) {
    TestSupport::TempDir dir;
    dir.Write("blocker", "a file where the folder should be");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fs::create_directories(dir / "tmp");
    const bool opened = InitDebug((dir / "blocker/logs").c_str(), "", "");
    const std::string path = GetLogFilePath();
    Debug::Done();
    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    ASSERT_TRUE(opened);
    EXPECT_EQ(path.rfind(dir / "tmp/", 0), 0u) << path;
    EXPECT_NE(path.find("blocker/logs/"), std::string::npos) << path;
}

TEST(LogFiles, MessageThatDoesNotFitWritesTheBufferFirst) {
    TestSupport::TempDir dir;
    Debug::SetPeriodicWriteOut(false);  // only the buffer's own rules write here
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "", ""));
    const std::string path = GetLogFilePath();
    const size_t header = Debug::BufferedBytes();
    EXPECT_GT(header, 0u);
    EXPECT_EQ(fs::file_size(path), 0u);

    const std::string fill(65536 - header - 100, 'f');
    LogWrite(fill.c_str(), false);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(Debug::BufferedBytes(), 65436u);
    const std::string exact(100, 'e');  // fills the buffer exactly
    LogWrite(exact.c_str(), false);
    EXPECT_EQ(fs::file_size(path), 0u);
    LogWrite("m", false);  // one byte more: the full buffer goes out, the message starts the buffer
    EXPECT_EQ(fs::file_size(path), 65536u);
    EXPECT_EQ(Debug::BufferedBytes(), 1u);
    const std::string big(70000, 'b');  // larger than the whole buffer
    LogWrite(big.c_str(), false);
    EXPECT_EQ(fs::file_size(path), 65536u + 1 + 70000);
    EXPECT_EQ(Debug::BufferedBytes(), 0u);
    Debug::Done();
    Debug::SetPeriodicWriteOut(true);
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.substr(header, fill.size() + 100 + 1 + 70000), fill + exact + "m" + big);
}

TEST(LogFiles, WriteOutEmptiesTheBufferIntoTheFile) {
    TestSupport::TempDir dir;
    Debug::SetPeriodicWriteOut(false);
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "", ""));
    const std::string path = GetLogFilePath();
    LogWrite("a line in the buffer\n", false);
    EXPECT_EQ(fs::file_size(path), 0u);
    Debug::WriteOutBuffer();
    EXPECT_EQ(Debug::BufferedBytes(), 0u);
    EXPECT_NE(ReadFile(path).find("a line in the buffer\n"), std::string::npos);
    Debug::WriteOutBuffer();  // nothing held: nothing written twice
    const uintmax_t size = fs::file_size(path);
    Debug::WriteOutBuffer();
    EXPECT_EQ(fs::file_size(path), size);
    Debug::Done();
    Debug::SetPeriodicWriteOut(true);
}

// Run only as the child of the next test: logs one line, then waits to be killed.
TEST(LogChild, WritesALineAndSleeps) {
    const char* folder = std::getenv("QAR_LOG_CHILD_FOLDER");
    if (!folder) GTEST_SKIP() << "runs as a child process only";
    ASSERT_TRUE(InitDebug(folder, "", ""));
    LogWrite("line of a process that then sleeps\n", false);
    for (;;) pause();
}

// A process that is killed, or simply still running, has its lines in the file within about a
// second of writing them, though the buffer is far from full.
TEST(LogFiles, ARunningProcessHasItsLinesInTheFileSoon) {
    TestSupport::TempDir dir;
    const std::string folder = dir / "logs";
    const std::string self = Sys::ExecutablePath();
    std::vector<std::string> args = {self, "--gtest_filter=LogChild.WritesALineAndSleeps"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"QAR_LOG_CHILD_FOLDER=" + folder};
    // The child runs the one test named above: the test shard this process runs in is not its own.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child's file is looked at until the line is there; the bound is generous for a loaded
    // machine, the expected wait is a second.
    bool found = false;
    std::string logFile;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (ReadFile(e.path().string()).find("line of a process that then sleeps\n") != std::string::npos) {
                found = true;
                logFile = e.path().string();
            }
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(found);
    EXPECT_NE(ReadFile(logFile).find("line of a process that then sleeps\n"), std::string::npos);
}

TEST(LogFiles, LinesFromTwoThreadsStayWhole) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "", ""));
    const std::string path = GetLogFilePath();
    static DebugCategory cat("ThreadTest", 1);
    constexpr int kLines = 300;
    // Each line differs from the thread's others (a repeated line would only be counted).
    auto writer = [](char c, size_t length) {
        for (int i = 0; i < kLines; ++i) {
            std::string body(length, c);
            std::snprintf(body.data(), 8, "%07d", i);
            body[7] = c;
            cat.Printf("%s", body.c_str());
        }
    };
    std::thread a(writer, 'a', 9000);
    std::thread b(writer, 'b', 7001);
    a.join();
    b.join();
    Debug::Done();
    const std::string text = ReadFile(path);
    int countA = 0, countB = 0;
    size_t at = text.find(" milliseconds\r\n\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    at += std::strlen(" milliseconds\r\n\r\n\r\n");  // behind the header
    const size_t end = text.find("\r\n\r\n*** Debug::Done()");
    while (at < end) {
        const size_t nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        const std::string line = text.substr(at, nl - at);
        const std::string body = line.size() > 7 ? line.substr(7) : std::string();
        if (line.size() == 9000 && body == std::string(9000 - 7, 'a')) ++countA;
        else if (line.size() == 7001 && body == std::string(7001 - 7, 'b')) ++countB;
        else FAIL() << "mixed line of " << line.size() << " bytes";
        at = nl + 1;
    }
    EXPECT_EQ(countA, kLines);
    EXPECT_EQ(countB, kLines);
}

TEST(LogFiles, ToOSPathNamesTheFileOnDisk) {
    TestSupport::TempDir dir;
    dir.Write("data/file.txt", "x");
    RCPtr<IFileSystem> native;
    ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
    SetRootFS(native);
    const std::string onDisk = ToOSPath("data/file.txt");
    const std::string missing = ToOSPath("data/none.txt");
    const std::string special = ToOSPath(":data/file.txt");
    ReleaseRootFS();
    EXPECT_EQ(fs::path(onDisk), fs::path(dir / "data/file.txt"));
    EXPECT_EQ(missing, "data/none.txt");
    EXPECT_EQ(special, ":data/file.txt");
}

namespace {

uint32_t g_repeatClockMs = 0;
uint32_t RepeatClock() { return g_repeatClockMs; }

// The summed counts of the summary lines of a text: "<text> [repeated <n> times in <s> s]".
uint64_t SummedRepeats(const std::string& log, const std::string& text, int& summaries) {
    uint64_t sum = 0;
    summaries = 0;
    const std::string head = text + " [repeated ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        sum += std::strtoull(log.c_str() + at + head.size(), nullptr, 10);
        ++summaries;
    }
    return sum;
}

}  // namespace

// A script error every frame (1 ms a frame for 25 s) is written once per place and summed up once
// an interval; a different place with the same text is a line of its own, a changing line is never
// counted, and a line that stayed quiet for an interval is written again when it returns.
TEST(LogFiles, RepeatedLinesAreWrittenABurstThenCountedPerInterval) {
    TestSupport::TempDir dir;
    Debug::SetPeriodicWriteOut(false);
    Debug::SetRepeatedLineClock(RepeatClock);
    g_repeatClockMs = 5000;
    ASSERT_EQ(Debug::GetRepeatedLineInterval(), 10000u);
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "", ""));
    const std::string path = GetLogFilePath();
    static DebugCategory loop("RepeatTest", 1);
    constexpr int kFrames = 25000;
    for (int frame = 0; frame < kFrames; ++frame) {
        ++g_repeatClockMs;
        QAR_LOG_ERROR(loop, "%s", "attempt to call a nil value");
        if (frame % 5000 == 0) QAR_LOG_ERROR(loop, "%s", "attempt to call a nil value");
        if (frame % 1000 == 0) QAR_LOG(loop, "frame %d", frame);
    }
    g_repeatClockMs += 2 * Debug::GetRepeatedLineInterval();
    Debug::FlushRepeatedLines();
    const auto quiet = [] { QAR_LOG(loop, "%s", "quiet line"); };  // one place
    for (uint32_t i = 0; i <= Debug::kRepeatedLineBurst; ++i) quiet();  // the last one counted
    g_repeatClockMs += 2 * Debug::GetRepeatedLineInterval();
    Debug::FlushRepeatedLines();  // summed up, then forgotten after a quiet interval
    g_repeatClockMs += 2 * Debug::GetRepeatedLineInterval();
    Debug::FlushRepeatedLines();
    quiet();  // back after a quiet interval: written again
    Debug::Done();
    Debug::SetRepeatedLineClock(nullptr);
    Debug::SetPeriodicWriteOut(true);

    const std::string log = ReadFile(path);
    const std::string line = "[RepeatTest Error] attempt to call a nil value";
    size_t whole = 0;
    for (size_t at = log.find(line + "\n"); at != std::string::npos; at = log.find(line + "\n", at + 1)) ++whole;
    // The first place writes its burst and counts the rest; the second (one line every 5 s) never
    // repeats often enough to be counted.
    const size_t secondPlace = kFrames / 5000;
    EXPECT_EQ(whole, Debug::kRepeatedLineBurst + secondPlace) << "a burst per place";
    int summaries = 0;
    // Every frame's line but the burst is in a summary, summed up in three intervals.
    EXPECT_EQ(SummedRepeats(log, line, summaries), uint64_t(kFrames - Debug::kRepeatedLineBurst));
    EXPECT_EQ(summaries, 3);
    for (int frame = 0; frame < kFrames; frame += 1000)
        EXPECT_NE(log.find("frame " + std::to_string(frame) + "\n"), std::string::npos) << frame;
    size_t quietLines = 0;
    for (size_t at = log.find("quiet line\n"); at != std::string::npos; at = log.find("quiet line\n", at + 1))
        ++quietLines;
    EXPECT_EQ(quietLines, Debug::kRepeatedLineBurst + 1);
    EXPECT_EQ(SummedRepeats(log, "quiet line", summaries), 1u);
}
