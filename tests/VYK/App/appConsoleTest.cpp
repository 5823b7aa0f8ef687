// Console routing: pending lines, their delivery order and kinds, and terminal events.
#include "ScriptSessionSupport.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "VYK/App/appConsole.h"
#include "support/TempDir.h"

using ScriptTest::HostState;
using TextList = std::vector<std::string>;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(HostState, PendingLinesAreDeliveredInOrderWhenTheConsoleShows) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(QAR::InitDebug((dir / "logs").c_str(), "", ""));
    const std::string logPath = QAR::GetLogFilePath();
    ClearLines();
    ScriptTest::g_consoleShown = false;
    VYK::PostConsoleText("text zero");
    VYK::PostConsoleError("error one");
    VYK::PostConsolePrint("print two");
    VYK::PostConsoleChannelError("channel three");
    VYK::PostConsoleText("see data/x.lua(12) here");
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(VYK::GetPendingConsoleLineCount(), 5u);

    ScriptTest::g_consoleShown = true;
    VYK::PostConsolePrint("print five");
    const TextList expected = {"text zero", "error one", "print two", "channel three", "see data/x.lua(12) here",
                               "print five"};
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(VYK::GetPendingConsoleLineCount(), 0u);
    QAR::Debug::Done();

    // Kinds show in the log: text and error lines are logged when queued (the error as an error
    // line) and again when shown; printed and channel lines come from the log and are not logged.
    const std::string log = ReadFile(logPath);
    EXPECT_EQ(Count(log, "text zero"), 2u);
    EXPECT_EQ(Count(log, "[Console Error] error one"), 1u);
    EXPECT_EQ(Count(log, "error one"), 2u);
    EXPECT_EQ(Count(log, "print two"), 0u);
    EXPECT_EQ(Count(log, "channel three"), 0u);
    EXPECT_EQ(Count(log, "print five"), 0u);
    // A shown text with a source reference names the file, the line, then the text around it.
    EXPECT_EQ(Count(log, "data/x.lua(12)see  here"), 1u) << log;
}

TEST_F(HostState, ChannelErrorsDoNotFlushButWaitTheirTurn) {
    ClearLines();
    ScriptTest::g_consoleShown = false;
    VYK::PostConsoleText("first");
    ScriptTest::g_consoleShown = true;
    VYK::PostConsoleChannelError("channel");  // shown at once, the older line still waits
    EXPECT_EQ(Lines(), TextList({"channel"}));
    VYK::FlushPendingConsoleLines();
    EXPECT_EQ(Lines(), TextList({"channel", "first"}));
}

TEST_F(HostState, PendingListKeepsTheNewestLinesAndCountsDrops) {
    ScriptTest::g_consoleShown = false;
    const uint32_t extra = 10;
    for (uint32_t i = 0; i < VYK::kMaxPendingConsoleLines + extra; ++i)
        VYK::PostConsolePrint(std::to_string(i).c_str());
    EXPECT_EQ(VYK::GetPendingConsoleLineCount(), VYK::kMaxPendingConsoleLines);
    EXPECT_EQ(VYK::GetDroppedConsoleLineCount(), extra);
    ClearLines();
    ScriptTest::g_consoleShown = true;
    VYK::FlushPendingConsoleLines();
    const TextList lines = Lines();
    ASSERT_EQ(lines.size(), VYK::kMaxPendingConsoleLines);
    EXPECT_EQ(lines.front(), std::to_string(extra));
    EXPECT_EQ(lines.back(), std::to_string(VYK::kMaxPendingConsoleLines + extra - 1));
}

TEST_F(HostState, AFailingConsoleDoesNotFeedItself) {
    // The console function itself fails: its error reports would be console lines again.
    Run("UI.AddConsoleLog = function() error('console broken') end");
    VYK::PostConsoleText("one line");
    VYK::PostConsoleError("another");
    EXPECT_EQ(VYK::GetPendingConsoleLineCount(), 0u);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HostState, LogCategoriesMarkedForTheConsoleReachIt) {
    static QAR::DebugCategory category("HostConsoleRouting", QAR::DebugCategory::kConsole | 1);
    const auto saved = QAR::Hooks();
    VYK::InstallConsoleHooks();
    ClearLines();
    category.Printf("printed %d", 1);
    category.Error("failed %d", 2);
    QAR::Hooks() = saved;
    const TextList lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("printed 1"), std::string::npos);
    EXPECT_NE(lines[1].find("failed 2"), std::string::npos);
}

TEST_F(HostState, TerminalEventsCrossFromTheQueueThread) {
    Run("Events = '' terminal = { OnResize = function() Events = Events .. 'r' end,"
        "                         OnVideo = function() Events = Events .. 'v' end }");
    // On the queue thread (the render-device thread) events wait for the logic thread.
    VYK::SetTerminalQueueThread(Sys::CurrentThreadId());
    VYK::RaiseTerminalEvent("OnResize");
    VYK::RaiseTerminalEvent("OnVideo");
    VYK::RaiseTerminalEvent("OnResize");
    EXPECT_EQ(Eval("return Events"), "");
    VYK::ProcessTerminalQueue();
    EXPECT_EQ(Eval("return Events"), "rvr");
    VYK::ProcessTerminalQueue();  // the queue was emptied
    EXPECT_EQ(Eval("return Events"), "rvr");

    // Raised on any other thread (here: the logic thread itself) an event is delivered at once.
    VYK::SetTerminalQueueThread(0);
    VYK::RaiseTerminalEvent("OnVideo");
    EXPECT_EQ(Eval("return Events"), "rvrv");

    // A missing handler is a failed protected call, reported on the console.
    ClearLines();
    VYK::RaiseTerminalEvent("OnMissing");
    EXPECT_EQ(Lines().back().rfind("OnMissing error: ", 0), 0u);
}

TEST_F(HostState, EventsQueuedByAnotherThreadArriveInOrder) {
    Run("Events = '' terminal = { A = function() Events = Events .. 'a' end, B = function() Events = Events .. 'b' end }");
    std::thread mainThread([] {
        VYK::SetTerminalQueueThread(Sys::CurrentThreadId());
        VYK::RaiseTerminalEvent("A");
        VYK::RaiseTerminalEvent("B");
        VYK::SetTerminalQueueThread(0);
    });
    mainThread.join();
    VYK::ProcessTerminalQueue();
    EXPECT_EQ(Eval("return Events"), "ab");
}
