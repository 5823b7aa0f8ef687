#include "QAR/fsChangeMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QAR/fsNative.h"
#include "support/TempDir.h"

using namespace QAR;
namespace stdfs = std::filesystem;

namespace {

std::atomic<uint32_t> g_now{1000};
uint32_t FakeNow() { return g_now.load(); }

struct ChangeRecorder : IChangeNotificationsMonitor {
    std::vector<std::vector<FileChange>> deliveries;
    void OnFileChanges(std::vector<FileChange>& changes) override { deliveries.push_back(changes); }
};

std::string Describe(const std::vector<FileChange>& changes) {
    std::string text;
    for (const FileChange& c : changes) text += c.path + "=" + std::to_string(c.kind) + " ";
    return text;
}

void Append(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

// A monitor over a temporary folder (and the root file system over the same folder, for the probe),
// with a clock the test moves.
class ChangeMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        RCPtr<IFileSystem> native;
        ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
        SetRootFS(native);
        ClearWatchedFolders();
        SetChangeNotifyInterval(2000);
        g_now = 1000;
        SetChangeMonitorClock(FakeNow);
    }
    void TearDown() override {
        StopChangeMonitor();
        ClearWatchedFolders();
        SetChangeMonitorClock(nullptr);
        ReleaseRootFS();
    }

    void Start(const std::vector<std::string>& ignore = {}) {
        AddWatchedFolder(dir.Path(), "");
        StartChangeMonitor(ignore);
        ASSERT_TRUE(ChangeMonitorExists());
        ASSERT_EQ(AddChangeListener(&listener), 0);
    }

    // Lets an interval pass and polls until the listener has been called once more; changes are
    // queued when the file operation returns, so the first poll normally delivers them.
    std::string NextDelivery() {
        const size_t before = listener.deliveries.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (listener.deliveries.size() == before && std::chrono::steady_clock::now() < deadline) {
            g_now += GetChangeNotifyInterval() + 1;
            PollFileChanges();
            if (listener.deliveries.size() == before) WaitForFolderChanges(100);
        }
        if (listener.deliveries.size() == before) return "<no delivery>";
        return Describe(listener.deliveries.back());
    }

    TestSupport::TempDir dir;
    ChangeRecorder listener;
};

TEST_F(ChangeMonitor, ChangesWithinOneIntervalCollapsePerFile) {
    struct Case {
        const char* what;
        std::function<void(const TestSupport::TempDir&)> act;
        const char* expected;
    };
    const Case cases[] = {
        {"saved three times", [](auto& d) { for (int i = 0; i < 3; ++i) d.Write("old.txt", "v" + std::to_string(i)); },
         "old.txt=1 "},
        {"created then changed", [](auto& d) { d.Write("new.txt", "a"); Append(d / "new.txt", "b"); }, "new.txt=0 "},
        {"changed then removed", [](auto& d) { d.Write("old.txt", "x"); stdfs::remove(d / "old.txt"); }, "old.txt=2 "},
        {"removed then written again", [](auto& d) { stdfs::remove(d / "old.txt"); d.Write("old.txt", "y"); },
         "old.txt=1 "},
        {"created then removed", [](auto& d) { d.Write("tmp.txt", "a"); stdfs::remove(d / "tmp.txt"); }, ""},
        {"renamed", [](auto& d) { stdfs::rename(d / "old.txt", d / "moved.txt"); d.Write("mark.txt", ""); },
         "mark.txt=0 "},
        {"two files in order", [](auto& d) { d.Write("b.txt", "1"); d.Write("old.txt", "2"); d.Write("b.txt", "3"); },
         "b.txt=0 old.txt=1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir fresh;
        fresh.Write("old.txt", "0");
        RCPtr<IFileSystem> native;
        ASSERT_EQ(CreateNativeFS(native, fresh.Path().c_str()), nullptr);
        SetRootFS(native);
        ClearWatchedFolders();
        AddWatchedFolder(fresh.Path(), "");
        StartChangeMonitor({});
        ChangeRecorder recorder;
        AddChangeListener(&recorder);
        c.act(fresh);
        g_now += GetChangeNotifyInterval() + 1;
        PollFileChanges();
        ASSERT_EQ(recorder.deliveries.size(), 1u);
        EXPECT_EQ(Describe(recorder.deliveries[0]), c.expected);
        StopChangeMonitor();
    }
}

TEST_F(ChangeMonitor, NewSubFoldersAreWatched) {
    dir.Write("data/keep.txt", "0");
    Start();
    // A folder tree made at once: its files count as added even when they were written before the
    // monitor could watch the new folder.
    dir.Write("data/new/deeper/f.txt", "1");
    EXPECT_EQ(NextDelivery(), "data/new/deeper/f.txt=0 ");
    Append(dir / "data/new/deeper/f.txt", "2");
    Append(dir / "data/keep.txt", "1");
    EXPECT_EQ(NextDelivery(), "data/new/deeper/f.txt=1 data/keep.txt=1 ");
    // A renamed folder is still watched, under its new name.
    stdfs::rename(dir / "data/new", dir / "data/renamed");
    Append(dir / "data/renamed/deeper/f.txt", "3");
    EXPECT_EQ(NextDelivery(), "data/renamed/deeper/f.txt=1 ");
    stdfs::remove_all(dir / "data/renamed");
    EXPECT_EQ(NextDelivery(), "data/renamed/deeper/f.txt=2 ");
}

TEST_F(ChangeMonitor, IgnorePrefixesAndVirtualPrefixes) {
    dir.Write("AppData/ShaderCache/old.bin", "0");
    AddWatchedFolder(dir / "AppData", "AppData");  // '/' is added to the prefix
    AddWatchedFolder(dir / "missing", "Missing");  // cannot be opened: not watched
    StartChangeMonitor({"appdata/shadercache"});
    AddChangeListener(&listener);
    dir.Write("AppData/ShaderCache/new.bin", "1");
    dir.Write("AppData/ShaderCache/old.bin", "2");
    dir.Write("AppData/keep.txt", "3");
    EXPECT_EQ(NextDelivery(), "AppData/keep.txt=0 ");
}

TEST_F(ChangeMonitor, AFileHeldOpenIsRetriedUntilItCanBeOpened) {
    dir.Write("busy.txt", "0");
    Start();
    RCPtr<IBlock> held;
    ASSERT_EQ(FSOpen(held, "busy.txt", OpenRead | OpenWrite), nullptr);  // no sharing
    dir.Write("busy.txt", "1");
    dir.Write("free.txt", "2");
    EXPECT_EQ(NextDelivery(), "free.txt=0 ");
    dir.Write("busy.txt", "3");  // changed again while waiting for its retry: still one record
    EXPECT_EQ(NextDelivery(), "");
    held.Reset();
    EXPECT_EQ(NextDelivery(), "busy.txt=1 ");
    // Nothing left: the next interval delivers nothing and calls no listener.
    g_now += GetChangeNotifyInterval() + 1;
    PollFileChanges();
    EXPECT_EQ(listener.deliveries.size(), 3u);
}

TEST_F(ChangeMonitor, DeliveriesAreRateLimitedByTheInterval) {
    g_now = 0xFFFFF000u;  // the tick count wraps in between
    Start();
    const uint32_t start = g_now;
    dir.Write("a.txt", "1");
    for (uint32_t at : {500u, 1999u, 2000u}) {
        g_now = start + at;
        PollFileChanges();
        EXPECT_TRUE(listener.deliveries.empty()) << at;
        EXPECT_TRUE(WaitForFolderChanges(0)) << "read before a delivery was due, at " << at;
    }
    g_now = start + 2001;
    PollFileChanges();
    ASSERT_EQ(listener.deliveries.size(), 1u);
    EXPECT_EQ(Describe(listener.deliveries[0]), "a.txt=0 ");

    // Detected 500 ms after a delivery, a change waits for the next one more than 2000 ms after it.
    g_now = start + 2501;
    dir.Write("b.txt", "1");
    PollFileChanges();
    g_now = start + 4001;
    PollFileChanges();
    EXPECT_EQ(listener.deliveries.size(), 1u);
    g_now = start + 4002;
    PollFileChanges();
    ASSERT_EQ(listener.deliveries.size(), 2u);
    EXPECT_EQ(Describe(listener.deliveries[1]), "b.txt=0 ");

    SetChangeNotifyInterval(100);
    dir.Write("c.txt", "1");
    g_now = start + 4103;
    PollFileChanges();
    EXPECT_EQ(listener.deliveries.size(), 3u);
}

TEST_F(ChangeMonitor, ListenersAndLifecycle) {
    EXPECT_FALSE(ChangeMonitorExists());
    EXPECT_EQ(AddChangeListener(&listener), -1);
    PollFileChanges();  // without a monitor: nothing
    EXPECT_FALSE(WaitForFolderChanges(0));

    Start();
    ChangeRecorder second;
    EXPECT_EQ(AddChangeListener(&second), 1);
    EXPECT_EQ(AddChangeListener(&listener), 0);
    EXPECT_EQ(AddChangeListener(&second), 1);
    dir.Write("x.txt", "1");
    EXPECT_EQ(NextDelivery(), "x.txt=0 ");
    ASSERT_EQ(second.deliveries.size(), 1u);
    EXPECT_EQ(listener.deliveries.size(), 1u);

    // Stopping drops what was collected and the listeners; a new monitor starts empty.
    dir.Write("y.txt", "1");
    PollFileChanges();
    StopChangeMonitor();
    EXPECT_FALSE(ChangeMonitorExists());
    StartChangeMonitor({});
    g_now += GetChangeNotifyInterval() + 1;
    PollFileChanges();
    EXPECT_EQ(listener.deliveries.size(), 1u);
    EXPECT_EQ(AddChangeListener(&second), 0);
}

}  // namespace
