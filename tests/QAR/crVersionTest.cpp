/*
 * Checks how version data is built and read: MakeBuiltInVersion gives fixed values, ParseVersion
 * lays the numbers it finds in a text over them, and LoadVersion does the same with Version.txt of
 * the root file system. The tests pin down that the number and the texts follow from the fields,
 * and that a missing, unreadable or digitless text leaves the built-in values. The load test puts
 * a memory file system in place of the root and starts logging only for the case that must leave a
 * log line.
 */
#include "QAR/crVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "QAR/crDebug.h"
#include "support/MemoryFileSystem.h"
#include "support/TempDir.h"

using namespace QAR;

TEST(Version, BuiltInVersion) {
    RCPtr<Version> v = MakeBuiltInVersion();
    EXPECT_EQ(v->GetMajor(), 1);
    EXPECT_EQ(v->GetMinor(), 7);
    EXPECT_EQ(v->GetBuild(), 327);
    EXPECT_EQ(v->GetRevision(), 86748);
    // Major * 100 + minor, so 1 * 100 + 7 = 107. The short text pads the minor number to two
    // digits, and the long text also pads the build to three.
    EXPECT_EQ(v->GetNumber(), 107);
    EXPECT_STREQ(v->GetShortText(), "1.07");
    EXPECT_STREQ(v->GetLongText(), "1.07.327");
    EXPECT_STREQ(v->GetBuildText(), "Build 327 (1.07)");
    EXPECT_EQ(v->GetRefCount(), 1);
}

TEST(Version, VersionTextTable) {
    struct Case {
        const char* text;
        int major, minor, build, revision, number;
        const char *shortText, *longText, *buildText;
    } cases[] = {
        {"2.3.45.6789\r\n", 2, 3, 45, 6789, 203, "2.03", "2.03.045", "Build 45 (2.03)"},
        {"Version 2.3.45.6789", 2, 3, 45, 6789, 203, "2.03", "2.03.045", "Build 45 (2.03)"},
        // A partial text keeps the built-in values it does not reach; number and texts follow the
        // resulting fields.
        {"2.3", 2, 3, 327, 86748, 203, "2.03", "2.03.327", "Build 327 (2.03)"},
        {"4", 4, 7, 327, 86748, 407, "4.07", "4.07.327", "Build 327 (4.07)"},
        {"", 1, 7, 327, 86748, 107, "1.07", "1.07.327", "Build 327 (1.07)"},
        {"no digits", 1, 7, 327, 86748, 107, "1.07", "1.07.327", "Build 327 (1.07)"},
        // An empty number between two separators reads as 0.
        {"3..5.6", 3, 0, 5, 6, 300, "3.00", "3.00.005", "Build 5 (3.00)"},
        {"9.8.7.6.5", 9, 8, 7, 6, 908, "9.08", "9.08.007", "Build 7 (9.08)"},
        {"99999999999.1.2.3", 2147483647, 1, 2, 3, static_cast<int>(2147483647ll * 100 + 1),
         "2147483647.01", "2147483647.01.002", "Build 2 (2147483647.01)"},
    };
    // The last row overflows: 99999999999 is held at 2147483647, and 2147483647 * 100 + 1 =
    // 214748364701 cut to 32 bits is -99, so the number turns negative while the texts still show
    // the full major.
    for (const Case& c : cases) {
        RCPtr<Version> v = ParseVersion(c.text, std::strlen(c.text));
        EXPECT_EQ(v->GetMajor(), c.major) << c.text;
        EXPECT_EQ(v->GetMinor(), c.minor) << c.text;
        EXPECT_EQ(v->GetBuild(), c.build) << c.text;
        EXPECT_EQ(v->GetRevision(), c.revision) << c.text;
        EXPECT_EQ(v->GetNumber(), c.number) << c.text;
        EXPECT_STREQ(v->GetShortText(), c.shortText) << c.text;
        EXPECT_STREQ(v->GetLongText(), c.longText) << c.text;
        EXPECT_STREQ(v->GetBuildText(), c.buildText) << c.text;
    }
}

TEST(Version, ParseStopsAtTheGivenSize) {
    const char text[] = "5.6.7.8";
    RCPtr<Version> v = ParseVersion(text, 3);  // "5.6" only, no terminator needed
    EXPECT_EQ(v->GetMajor(), 5);
    EXPECT_EQ(v->GetMinor(), 6);
    EXPECT_EQ(v->GetBuild(), 327);
}

TEST(Version, LoadVersionReadsVersionTxtOfTheRoot) {
    {
        TestSupport::ScopedMemoryRoot root;
        RCPtr<Version> missing = LoadVersion();  // no file: built-in, nothing logged
        EXPECT_EQ(missing->GetNumber(), 107);
        root.fs->files["Version.txt"] = "2.3.45.6789\n";
        RCPtr<Version> v = LoadVersion();
        EXPECT_EQ(v->GetNumber(), 203);
        EXPECT_STREQ(v->GetBuildText(), "Build 45 (2.03)");
        EXPECT_EQ(v->GetRevision(), 6789);
    }
    TestSupport::TempDir dir;
    ASSERT_TRUE(InitDebug((dir / "logs").c_str(), "", ""));
    const std::string logPath = GetLogFilePath();
    {
        TestSupport::ScopedMemoryRoot root;
        root.fs->files["Version.txt"] = "9.9.9.9";
        // The file exists but cannot be read. Unlike a missing file this must be logged, yet the
        // caller still gets the built-in version and no error.
        root.fs->unreadable["Version.txt"] = true;
        RCPtr<Version> v = LoadVersion();
        EXPECT_EQ(v->GetNumber(), 107);
        EXPECT_EQ(v->GetRevision(), 86748);
    }
    Debug::Done();
    // Only the file name of logPath is used, because Read takes a path relative to the temporary
    // folder.
    const std::string text = dir.Read("logs/" + std::filesystem::path(logPath).filename().string());
    EXPECT_NE(text.find("Failed loading of version file Version.txt\r\n"), std::string::npos);
}
