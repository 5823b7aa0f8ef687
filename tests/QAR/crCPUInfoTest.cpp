/*
 * Checks how text in the layout of /proc/cpuinfo becomes a CPUInfo record, and how a display name
 * and a clock in MHz come out of that record. Tests with fixed text go through Parse and do not
 * depend on the machine; the last one reads the real processor, so it can only ask for a non-empty
 * name.
 */
#include "QAR/crCPUInfo.h"

#include <gtest/gtest.h>

#include <string>

using namespace QAR;

namespace {
CPUInfo Parse(const std::string& text) {
    CPUInfo info;
    ParseCPUInfo(text.data(), text.size(), info);
    return info;
}
}  // namespace

TEST(CPUInfo, ReadsTheFirstProcessorOfProcCpuinfo) {
    // The second processor has another vendor and clock, so reading past the first would change
    // the results. The clock's fraction is dropped: 3192.003 gives 3192.
    const CPUInfo info = Parse(
        "processor\t: 0\n"
        "vendor_id\t: GenuineIntel\n"
        "model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz\n"
        "cpu MHz\t\t: 3192.003\n"
        "\n"
        "processor\t: 1\n"
        "vendor_id\t: AuthenticAMD\n"
        "cpu MHz\t\t: 1.000\n");
    EXPECT_STREQ(info.vendor, "GenuineIntel");
    EXPECT_STREQ(info.name, "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    EXPECT_EQ(GetCPUClockMHz(info), 3192u);
    EXPECT_EQ(GetCPUName(info), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
}

TEST(CPUInfo, NamesWithoutAModelName) {
    // The vendor is matched without regard to case, and the fallback's trailing space is part of
    // the expected name.
    struct Case {
        const char* vendor;
        const char* name;
    } cases[] = {
        {"GenuineIntel", "Intel unknown family and model"},
        {"genuineINTEL", "Intel unknown family and model"},
        {"AuthenticAMD", "AMD unknown family and model"},
        {"CyrixInstead", "Cyrix unknown family and model"},
        {"CentaurHauls", "Unknown processor "},
        {"", "Unknown processor "},
    };
    for (const Case& c : cases) {
        const CPUInfo info = Parse(std::string("vendor_id : ") + c.vendor + "\n");
        EXPECT_EQ(GetCPUName(info), c.name) << c.vendor;
    }
}

TEST(CPUInfo, LongFieldsAreCutAndBadInputLeavesTheRecordClear) {
    // 99999999999 does not fit in 32 bits and must give 0, not a wrapped value.
    const CPUInfo info = Parse("vendor_id: " + std::string(40, 'v') + "\nmodel name: " + std::string(100, 'n') +
                               "\ncpu MHz: 99999999999\n");
    EXPECT_EQ(std::string(info.vendor), std::string(16, 'v'));
    EXPECT_EQ(std::string(info.name), std::string(48, 'n'));
    EXPECT_EQ(info.mhz, 0u);

    // The explicit length 3 keeps the leading zero bytes in the string.
    const std::string junk[] = {"", "\n\n\n", "no colon here", ":::\n: :", std::string("\0\0x", 3)};
    for (const std::string& text : junk) {
        const CPUInfo clear = Parse(text);
        EXPECT_STREQ(clear.vendor, "");
        EXPECT_STREQ(clear.name, "");
        EXPECT_EQ(clear.mhz, 0u);
    }
    CPUInfo none;
    ParseCPUInfo(nullptr, 5, none);
    EXPECT_STREQ(none.vendor, "");
}

TEST(CPUInfo, ThisMachineHasAName) {
    CPUInfo info;
    ReadCPUInfo(info);
    EXPECT_FALSE(GetCPUName(info).empty());
}
