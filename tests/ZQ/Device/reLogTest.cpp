// The renderer's error log and its fatal report.
#include <gtest/gtest.h>

#include "QAR/crDebug.h"
#include "ZQ/Device/reLog.h"
#include "support/LogCapture.h"

using D3D9::Result;

namespace {

using TestSupport::CategoryScope;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(RenderLog, TheCodesNameLeadsAndCodeZeroLeavesOnlyTheMessage) {
    TestSupport::LogCapture log;
    ZQ::LogRenderError(Result::InvalidCall, "%s(%d): %s\n", "ZQ/Device/reRenderDevice", 41, "device->Present()");
    ZQ::LogRenderError(Result::Ok, "plain %d", 7);
    const std::string text = log.Text();
    EXPECT_NE(text.find("[DX9 Error] D3DERR_INVALIDCALL\nZQ/Device/reRenderDevice(41): device->Present()"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[DX9 Error] plain 7"), std::string::npos) << text;
    // The second message does not inherit the first one's code.
    EXPECT_EQ(Count(text, "D3DERR_INVALIDCALL"), 1u) << text;
}

TEST(RenderLog, NothingIsWrittenWithTheCategoryOff) {
    TestSupport::LogCapture log;
    {
        CategoryScope off(QAR::Cat::DX9, false);
        ZQ::LogRenderError(Result::DeviceLost, "silent %d", 1);
    }
    const std::string text = log.Text();
    EXPECT_EQ(text.find("silent"), std::string::npos) << text;
    EXPECT_EQ(text.find("D3DERR_DEVICELOST"), std::string::npos) << text;
}

TEST(RenderLog, TheUnsupportedCardReportIsSilentWithZQOff) {
    TestSupport::LogCapture log;
    {
        CategoryScope off(QAR::Cat::ZQ, false);
        ZQ::ReportUnsupportedVideoCard();  // returns: the caller reports its failure
    }
    EXPECT_EQ(log.Text().find("VYK_1650"), std::string::npos);
}

// The fatal report ends the process, so it runs in a child process of its own.
TEST(RenderLogDeathTest, TheUnsupportedCardReportEndsTheProcessThroughTheCriticalErrorHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ZQ::ReportUnsupportedVideoCard(), testing::ExitedWithCode(255),
                "VYK_1650.*You need a supported DX9-compatible video card");
}

}  // namespace
