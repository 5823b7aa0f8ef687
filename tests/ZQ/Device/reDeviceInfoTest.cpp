// Adapter facts, the GPU class, the instance limit and the display modes.
#include <gtest/gtest.h>

#include <map>

#include "DeviceFixture.h"
#include "QAR/crVersion.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

// Puts recorded adapter profiles behind the device queries and checks what the renderer concludes
// from them. A test installs a profile with AdapterScope and then triggers detection, through
// GetDeviceInfo for the plain facts or InitGpuClass for the class and its limits, before it reads
// the getters. The adapter source, the renderer variables and their hooks are shared by the whole
// process, so tests that run InitGpuClass put default hooks back at the end. The display mode test
// works the same way with a fake monitor as the source of modes.
TEST(DeviceInfo, FactsOfEachProfile) {
    struct Case {
        const char* profile;
        uint8_t depthSupport;
        uint32_t pixelShader;
    };
    for (const Case& c : {Case{"sm3", 2, 0x300}, Case{"sm2", 2, 0x200}, Case{"ps14", 0, 0x104}, Case{"none", 0, 0}}) {
        SCOPED_TRACE(c.profile);
        AdapterScope scope(Profile(c.profile));
        ASSERT_TRUE(GetDeviceInfo());
        EXPECT_EQ(GetDepthTextureSupport(), c.depthSupport);
        EXPECT_EQ(GetPixelShaderVersion(), c.pixelShader);
        EXPECT_EQ(GetVendorClass(), VendorClass::None);
        EXPECT_EQ(GetVideoMemory(), 256u);
    }
}

TEST(DeviceInfo, WithoutAnAdapterEverythingAnswersEmpty) {
    // The facts are dropped before the source goes, so the answers below come from having no
    // adapter and not from an earlier test.
    ForgetDeviceInfo();
    SetAdapterSource(nullptr);
    EXPECT_FALSE(GetDeviceInfo());
    EXPECT_EQ(GetPixelShaderVersion(), 0u);
    EXPECT_STREQ(GetAdapterDescription(), "");
    // The hash answers all bits set when there is no adapter, unlike the numeric getters beside
    // it, which answer 0.
    EXPECT_EQ(GetHardwareHash(*QAR::MakeBuiltInVersion()), 0xFFFFFFFFu);
    EXPECT_EQ(GetVideoMemory(), 0u);
}

TEST(DeviceInfo, TheHardwareHashMixesAdapterAndVersion) {
    D3D9::AdapterProfile p = Profile("sm3");
    p.identifier.vendorId = 0x10DE;
    p.identifier.deviceId = 0x0402;
    // The words set different bits, so leaving one out of the mix changes the result. With the ids
    // and the version below, the expected value comes to 0xA3ED27B4.
    const uint32_t words[4] = {0x11111111, 0x22220000, 0x00003333, 0x80000000};
    std::copy(std::begin(words), std::end(words), p.identifier.deviceIdentifier);
    AdapterScope scope(p);
    ASSERT_TRUE(GetDeviceInfo());
    // The 9 is the length of the text. The parts 2, 3, 400 and 5 go into the hash as separate
    // numbers.
    auto version = QAR::ParseVersion("2.3.400.5", 9);
    const uint32_t expected = (0x10DEu << 16) ^ 0x11111111 ^ 0x22220000 ^ 0x00003333 ^ 0x80000000 ^ 0x0402 ^ 2 ^ 3 ^ 400 ^ 5;
    EXPECT_EQ(GetHardwareHash(*version), expected);
}

TEST(DeviceInfo, SrgbSixteenBitFlagFollowsTheAdapter) {
    D3D9::AdapterProfile p = Profile("sm2");
    bool hadRow = false;
    for (auto& row : p.formats) {
        if (row.format == D3D9::Format::R5G6B5) {
            row.uses |= D3D9::FormatUse::SrgbRead;
            hadRow = true;
        }
    }
    // Without such a row in the profile the loop would change nothing, and the check of the flag
    // below would say nothing about it.
    ASSERT_TRUE(hadRow);
    {
        AdapterScope scope(p);
        ASSERT_TRUE(GetDeviceInfo());
        EXPECT_TRUE(HasSrgbR5G6B5());
    }
    AdapterScope plain(Profile("none"));
    ASSERT_TRUE(GetDeviceInfo());
    EXPECT_FALSE(HasSrgbR5G6B5());
}

// The result is the lower of the adapter's class and the requested one: "ps14" asked for GPU_DX9
// stays at GPU_DX81, while "sm2" asked for GPU_DX7 gets it. An empty or unknown request sets no
// limit.
TEST(GpuClass, TheRequestCanOnlyLowerTheClass) {
    struct Case {
        const char* profile;
        const char* request;
        const char* expected;
    };
    const Case cases[] = {
        {"sm2", "GPU_DX9", "GPU_DX9"},   {"sm2", "GPU_DX81", "GPU_DX81"}, {"sm2", "GPU_DX7", "GPU_DX7"},
        {"ps14", "", "GPU_DX81"},        {"ps14", "GPU_DX9", "GPU_DX81"}, {"none", "", "GPU_DX7"},
        {"none", "GPU_DX9", "GPU_DX7"}, {"sm3", "unknown", "GPU_DX9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.request);
        AdapterScope scope(Profile(c.profile));
        EXPECT_STREQ(ChooseGpuClass(c.request).c_str(), c.expected);
    }
}

// On "sm3" the method picks the base limit: 16, 32, 128 and 10000 for methods 0 to 3. A cap of 0
// means no cap, and another cap can only lower the limit: 500 leaves 128, 20 gives 20. On "ps14"
// the limit is 1 whatever the method and cap.
TEST(GpuClass, InstanceLimitsFollowClassMethodAndCap) {
    struct Case {
        const char* profile;
        int32_t method;
        int32_t cap;
        int32_t expected;
    };
    const Case cases[] = {
        {"sm3", 2, 0, 128}, {"sm3", 2, 500, 128}, {"sm3", 2, 20, 20}, {"sm3", 1, 0, 32},  {"sm3", 0, 0, 16},
        {"sm3", 3, 0, 10000}, {"sm3", 3, 77, 77}, {"ps14", 2, 50, 1}, {"ps14", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " method " + std::to_string(c.method) + " cap " + std::to_string(c.cap));
        AdapterScope scope(Profile(c.profile));
        IntVarScope method(Vars::zq_InstancingMethod, c.method);
        InitGpuClass();
        EXPECT_EQ(GetInstanceLimit(c.cap), c.expected);
    }
    // A class lowered to "GPU_DX81" caps at 7.
    AdapterScope scope(Profile("sm3"));
    IntVarScope method(Vars::zq_InstancingMethod, 2);
    InitGpuClass();
    OnRenderPathChanged("GPU_DX81");
    EXPECT_EQ(GetInstanceLimit(0), 7);
    // The hooks are global, so default ones go back before the next test runs.
    GetRendererVarHooks() = RendererVarHooks();
}

TEST(GpuClass, TheVariablesReachTheRendererThroughTheHooks) {
    AdapterScope scope(Profile("sm2"));
    InitGpuClass();
    EXPECT_EQ(GetGpuClass(), GpuClassDX9());
    // The hook gives the class as a number in the form of the pixel shader version, 0x200 for this
    // adapter.
    EXPECT_EQ(GetRendererVarHooks().gpuClass(), 0x200);

    // Instancing needs shader model 3: the change falls back to 0.
    {
        IntVarScope method(Vars::zq_InstancingMethod, 1);
        Vars::zq_InstancingMethod.NotifyChanged();
        EXPECT_EQ(Vars::zq_InstancingMethod.Get(), 0);
    }
    {
        // This copies the text itself, so the old path is still at hand after the variable has
        // been set to another one.
        const std::string old = *Vars::zq_RenderPath.Get();
        Vars::zq_RenderPath.Set("GPU_DX81");
        Vars::zq_RenderPath.NotifyChanged();
        EXPECT_EQ(GetGpuClass(), GpuClassDX81());
        Vars::zq_RenderPath.Set(old);
    }
    {
        IntVarScope cap(Vars::zq_MaxInstanceCap, 5);
        Vars::zq_MaxInstanceCap.NotifyChanged();
        EXPECT_EQ(GetCurrentInstanceLimit(), 5);
    }
    GetRendererVarHooks() = RendererVarHooks();
}

// The counterpart of the fall-back to 0 on "sm2": the same announced change leaves the method at 1
// here.
TEST(GpuClass, ShaderModelThreeKeepsTheInstancingMethod) {
    AdapterScope scope(Profile("sm3"));
    InitGpuClass();
    IntVarScope method(Vars::zq_InstancingMethod, 1);
    Vars::zq_InstancingMethod.NotifyChanged();
    EXPECT_EQ(Vars::zq_InstancingMethod.Get(), 1);
    GetRendererVarHooks() = RendererVarHooks();
}

// After the scripts' options, whatever they set, instancing stays on only from shader model 3 (the
// level detected then when still unknown); the fall-back is announced as a change.
TEST(GpuClass, AfterTheOptionsInstancingNeedsShaderModelThree) {
    const struct {
        const char* profile;
        int32_t set, want;
        bool changed;
    } cases[] = {{"sm2", 2, 0, true}, {"ps14", 1, 0, true}, {"sm2", 0, 0, false}, {"sm3", 2, 2, false}};
    for (const auto& c : cases) {
        AdapterScope scope(Profile(c.profile));  // forgets the level
        IntVarScope method(Vars::zq_InstancingMethod, c.set);
        // Clears the mark that setting up the variable may leave, so that IsChanged below speaks
        // for LimitInstancingToShaderLevel alone. In the third case the method is 0 already, and
        // nothing is announced.
        Vars::zq_InstancingMethod.ClearChanged();
        LimitInstancingToShaderLevel();
        EXPECT_EQ(Vars::zq_InstancingMethod.Get(), c.want) << c.profile;
        EXPECT_EQ(Vars::zq_InstancingMethod.IsChanged(), c.changed) << c.profile;
        Vars::zq_InstancingMethod.ClearChanged();
    }
}

// A monitor described by a list of modes; index -1 is the current one.
struct FakeMonitor {
    Window::DisplayMode current;
    std::vector<Window::DisplayMode> modes;
    bool operator()(int32_t index, Window::DisplayMode& out) const {
        if (index < 0) {
            out = current;
            return true;
        }
        // The negative case has returned by now, so the cast cannot turn -1 into a huge index.
        // False tells the caller that the list has ended, and out keeps its old value.
        if (size_t(index) >= modes.size()) return false;
        out = modes[size_t(index)];
        return true;
    }
};

TEST(DisplayModes, OneRecordPerSizeAndDepthWithItsRatesAscending) {
    FakeMonitor monitor;
    monitor.current = {1024, 768, 32, 85};
    // 640x480 falls below the minimum of 800x600, and 1280x720 has a depth of 8, which is not
    // asked for. The repeated 1024x768 at 32 bits and 85 Hz counts once. Records are sorted by
    // depth first and then by size, so the 16-bit one leads.
    monitor.modes = {{1024, 768, 32, 85}, {800, 600, 32, 60}, {1024, 768, 32, 60}, {1024, 768, 16, 60},
                     {640, 480, 32, 60},  {1280, 720, 8, 60},  {1280, 1024, 32, 75}, {1024, 768, 32, 85}};
    SetDisplayModeSource(monitor);
    std::vector<int32_t> depths{16, 32};
    std::vector<DisplayModeRecord> list{{1, 1, 1, {1}}};  // emptied first
    EnumerateDisplayModes(list, 800, 600, depths);
    SetDisplayModeSource(nullptr);
    const std::vector<DisplayModeRecord> expected = {
        {1024, 768, 16, {60}},
        {800, 600, 32, {60}},
        {1024, 768, 32, {60, 85}},
        {1280, 1024, 32, {75}},
    };
    EXPECT_EQ(list, expected);
    // The caller's list of depths is its own still.
    EXPECT_EQ(depths, (std::vector<int32_t>{16, 32}));
}

}  // namespace
