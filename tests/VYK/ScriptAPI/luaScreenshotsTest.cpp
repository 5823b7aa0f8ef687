// Screenshot script functions: the still's ends with their numbers (and the defaults of 1), the
// movie's resources, and argument errors reported without a change, on a recording device in CPU
// mode with a temporary root for the files.
#include "VYK/ScriptAPI/luaScreenshots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/D3D9/d3dRecording.h"
#include "ScriptAPI/PointScriptSupport.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Effects/reScreenshot.h"
#include "support/NativeRoot.h"

namespace VYK {
namespace {

// Keeps a real render device over a recording adapter with a back buffer of only 4 by 2 pixels, so
// the size of each written file can be worked out by hand.
class ScreenshotScript : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        RegisterScreenshotFunctions(L);
        // Drops whatever the registration left on the Lua stack, so the tests start with an empty
        // one.
        lua_settop(L, 0);
        // Must be in place before the device is initialised, since that is where its adapter comes
        // from. The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a
        // void function.
        ZQ::SetAdapterSource([] {
            D3D9::AdapterProfile profile;
            EXPECT_TRUE(D3D9::RecordingProfile("sm3", profile));
            return D3D9::CreateRecordingAdapter(profile);
        });
        device = std::make_unique<ZQ::RenderDevice>();
        ZQ::DeviceSetup setup;
        setup.width = 4;
        setup.height = 2;
        ASSERT_TRUE(device->Init(setup));
        // The accumulation mode is a global variable. It is remembered for TearDown and then set
        // to 0, the CPU path.
        mode = ZQ::Vars::zq_UseGPUScreenshotAccumulation.Get();
        ZQ::Vars::zq_UseGPUScreenshotAccumulation.Set(0);
    }
    // The device is released before its adapter source is removed. The cached device information
    // is dropped as well, so that the next test does not see this adapter's data.
    void TearDown() override {
        ZQ::Vars::zq_UseGPUScreenshotAccumulation.Set(mode);
        device.reset();
        ZQ::SetAdapterSource(nullptr);
        ZQ::ForgetDeviceInfo();
        PointScript::TearDown();
    }
    size_t FileSize(const std::string& name) { return root.dir.Read(name).size(); }

    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ZQ::RenderDevice> device;
    // TearDown also runs when SetUp stops at the device check, before the mode has been read. In
    // that case this value is what gets written back.
    int32_t mode = 1;
};

// Count 1 (the default) keeps the upsampled size; a count above 1 reduces to the back buffer's.
TEST_F(ScreenshotScript, StillsEndWithTheirNumbersOrOne) {
    // A TGA file here is an 18-byte header plus three bytes per pixel. Factor 2 turns 4 by 2 into
    // 8 by 4, so the full size is 18 + 96 = 114 bytes, and the reduced one is 18 + 24 = 42.
    struct Case {
        const char* code;
        size_t bytes;
    } cases[] = {
        {"BeginUpsampledScreenshot(2) EndUpsampledScreenshot('a.tga')", 18 + 8 * 4 * 3},
        {"BeginUpsampledScreenshot(2) EndUpsampledScreenshot('b.tga', 4)", 18 + 4 * 2 * 3},
        {"BeginUpsampledScreenshot(2) EndUpsampledScreenshot('c.tga', 1, 0)", 18 + 8 * 4 * 3},
        {"BeginUpsampledScreenshot(3) EndAAMotionBlurScreenshot('d.tga', 9)", 18 + 4 * 2 * 3},
    };
    for (const Case& c : cases) {
        Run(c.code);
        EXPECT_EQ(Reported(), "") << c.code;
        EXPECT_FALSE(ZQ::IsScreenshotBusy()) << c.code;
    }
    EXPECT_EQ(FileSize("a.tga"), cases[0].bytes);
    EXPECT_EQ(FileSize("b.tga"), cases[1].bytes);
    EXPECT_EQ(FileSize("c.tga"), cases[2].bytes);
    EXPECT_EQ(FileSize("d.tga"), cases[3].bytes);
}

TEST_F(ScreenshotScript, AMovieKeepsItsTargetUntilItEnds) {
    Run("BeginAAMotionBlurMovie()");
    EXPECT_GT(ZQ::GetScreenshotResources().movieTarget, 0);
    // Opens a still inside the running movie and leaves it open, so that the end of the movie has
    // something to clean up.
    Run("BeginUpsampledScreenshot(1)");
    EXPECT_TRUE(ZQ::IsScreenshotBusy());
    // Ends the movie and the open still together: the target goes back to -1, meaning none, and
    // nothing is busy any more.
    Run("EndAAMotionBlurMovie()");
    EXPECT_EQ(ZQ::GetScreenshotResources().movieTarget, -1);
    EXPECT_FALSE(ZQ::IsScreenshotBusy());
}

TEST_F(ScreenshotScript, ArgumentErrorsAreReportedAndChangeNothing) {
    const char* const calls[][2] = {
        {"BeginUpsampledScreenshot()", "Invalid number of arguments - 1 expected, got 0"},
        {"BeginUpsampledScreenshot('x')", "arg 1 - 'number' expected, got 'string'"},
        {"AddUpsampledScreenshotSample(1)", "Invalid number of arguments - 2 expected, got 1"},
        {"EndUpsampledScreenshot()", "Invalid number of arguments - 3 expected, got 0"},
        {"EndUpsampledScreenshot('e.tga', 1, 1, 1)", "Invalid number of arguments - 3 expected, got 4"},
        {"EndAAMotionBlurScreenshot('e.tga')", "Invalid number of arguments - 2 expected, got 1"},
    };
    // Calls that also accept fewer arguments name their longest form: ending an upsampled still
    // without any argument reports 3 expected, although one or two would do.
    for (const auto& call : calls) {
        Run(call[0]);
        EXPECT_NE(Reported().find(call[1]), std::string::npos) << call[0];
        EXPECT_FALSE(ZQ::IsScreenshotBusy()) << call[0];
    }
}

}  // namespace
}  // namespace VYK
