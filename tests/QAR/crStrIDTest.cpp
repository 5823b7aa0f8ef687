/*
 * Checks that equal texts are interned to one shared pointer, so that ids compare equal exactly
 * when their texts do, case included. The table is shared by the whole process, so the statistics
 * test compares differences instead of absolute counts. It also tears the table down through the
 * log and expects ids made earlier to stay readable.
 */
#include "QAR/crStrID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QAR/crDebug.h"
#include "support/TempDir.h"

using namespace QAR;

TEST(StrID, SameTextGivesSameIdAndCaseMatters) {
    // Built at run time so that its characters lie at another address than the literal; equal
    // pointers can then only come from the table.
    std::string built = std::string("Entity") + "Name";
    StrID a("EntityName");
    StrID b(built.c_str());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_NE(a, StrID("entityname"));
    EXPECT_NE(a, StrID("ENTITYNAME"));
    EXPECT_STREQ(a.c_str(), "EntityName");
    EXPECT_EQ(StrID(std::string_view("EntityNameX", 10)), a);
}

TEST(StrID, DefaultIsTheEmptyText) {
    StrID none;
    EXPECT_EQ(none, StrID(""));
    EXPECT_EQ(none, EmptyStrID);
    // The cast gives the null the type const char*, so the pointer constructor is the one tested.
    EXPECT_EQ(none, StrID(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_STREQ(NullStrID.c_str(), "___null_string___");
    EXPECT_EQ(NullStrID, StrID("___null_string___"));
}

TEST(StrID, ThreadsInterningTheSameTextsAgree) {
    constexpr int kThreads = 4, kTexts = 500;
    std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kTexts; ++i) {
                // 7 and 500 share no factor, so each thread visits every text once and fills its
                // whole row. Thread 0 goes 0, 7, 14 and thread 1 goes 13, 20, 27. Rows are sized
                // beforehand and written by one thread each, so they need no lock.
                const int n = (i * 7 + t * 13) % kTexts;  // each thread in its own order
                seen[t][n] = StrID(("race-" + std::to_string(n)).c_str()).c_str();
            }
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < kTexts; ++i) {
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]);
        EXPECT_STREQ(seen[0][i], ("race-" + std::to_string(i)).c_str());
    }
}

TEST(StrID, StatisticsCountTextsAndKilobytesAndTeardownLogsThem) {
    const StrIDStats before = GetStrIDStats();
    for (int i = 0; i < 1000; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "stat%06d", i);  // 10 characters each
        StrID id(text);
        // Interning the text again must add nothing: 1000 texts of 10 characters give 10000 bytes,
        // without terminators.
        StrID again(text);
        EXPECT_EQ(id, again);
    }
    const StrIDStats after = GetStrIDStats();
    EXPECT_EQ(after.count - before.count, 1000);
    EXPECT_EQ(after.textBytes - before.textBytes, 10000u);

    TestSupport::TempDir dir;
    // The log has to be open before the teardown, which writes the statistics into it, and is
    // closed before the file is read.
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "", ""));
    const StrID keep("still readable after teardown");
    DoneStrIDTable();
    const std::string logPath = GetLogFilePath();
    Debug::Done();
    EXPECT_STREQ(keep.c_str(), "still readable after teardown");
    const std::string text = dir.Read("logs/" + std::filesystem::path(logPath).filename().string());
    char expected[128];
    // Totals include texts interned by other tests, so the expected lines are built from the
    // current figures. Kilobytes are rounded down: 10000 bytes would print as 9.
    const StrIDStats now = GetStrIDStats();
    std::snprintf(expected, sizeof expected, "StrID statistics:\n\tnumber of strings: %d\n\ttotal memory: %d Kb\n",
                  now.count, static_cast<int>(now.textBytes / 1024));
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}
