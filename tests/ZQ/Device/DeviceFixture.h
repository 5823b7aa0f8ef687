// A render device over the recording back end, and the engine variables a test changes put back
// afterwards. Every test ends with no device-rule refusal or violation and nothing left alive on
// the device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dRecording.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reVars.h"

namespace ZQTest {

// Sets an integer variable for the scope and puts the old value back.
class IntVarScope {
public:
    IntVarScope(QAR::LuaInt& var, int32_t value) : m_var(var), m_old(var.Get()) { var.Set(value); }
    ~IntVarScope() { m_var.Set(m_old); }
    IntVarScope(const IntVarScope&) = delete;
    IntVarScope& operator=(const IntVarScope&) = delete;

private:
    QAR::LuaInt& m_var;
    int32_t m_old;
};

// Sets a text variable for the scope and puts the old text back.
class StrVarScope {
public:
    StrVarScope(QAR::LuaStr& var, std::string value) : m_var(var), m_old(*var.Get()) { var.Set(std::move(value)); }
    ~StrVarScope() { m_var.Set(m_old); }
    StrVarScope(const StrVarScope&) = delete;
    StrVarScope& operator=(const StrVarScope&) = delete;

private:
    QAR::LuaStr& m_var;
    std::string m_old;
};

inline D3D9::AdapterProfile Profile(const char* name) {
    D3D9::AdapterProfile p;
    EXPECT_TRUE(D3D9::RecordingProfile(name, p)) << name;
    return p;
}

// The adapter source answers recording adapters of the profile (or the source's adapters) until
// the scope ends.
class AdapterScope {
public:
    explicit AdapterScope(const D3D9::AdapterProfile& profile)
        : AdapterScope([profile] { return D3D9::CreateRecordingAdapter(profile); }) {}
    explicit AdapterScope(ZQ::AdapterSource source) {
        ZQ::ForgetDeviceInfo();
        ZQ::SetAdapterSource(std::move(source));
    }
    virtual ~AdapterScope() {
        ZQ::SetAdapterSource(nullptr);
        ZQ::ForgetDeviceInfo();
    }
    AdapterScope(const AdapterScope&) = delete;
    AdapterScope& operator=(const AdapterScope&) = delete;
};

inline ZQ::DeviceSetup SetupOf(uint32_t width = 64, uint32_t height = 32, uint32_t flags = 0, bool fullScreen = false) {
    ZQ::DeviceSetup s;
    s.width = width;
    s.height = height;
    s.flags = flags;
    s.fullScreen = fullScreen;
    s.refresh = fullScreen ? 60 : 0;
    return s;
}

// The value a render state took in the draw's changes; UINT32_MAX when it was not set.
inline uint32_t RenderStateIn(const D3D9::DrawRecord& draw, D3D9::RenderState state) {
    uint32_t value = UINT32_MAX;
    for (const D3D9::StateChange& c : draw.changes)
        if (c.kind == D3D9::StateChange::Kind::Render && c.state == uint32_t(state)) value = c.value;
    return value;
}

class DeviceTest : public testing::Test {
protected:
    void SetUp() override { Open("sm3"); }
    void TearDown() override { Close(); }

    void Open(const char* profile, const ZQ::DeviceSetup& setup = SetupOf()) { OpenWith(Profile(profile), setup); }
    void OpenWith(const D3D9::AdapterProfile& profile, const ZQ::DeviceSetup& setup = SetupOf()) {
        Close();
        adapterScope = std::make_unique<AdapterScope>(profile);
        rd = std::make_unique<ZQ::RenderDevice>();
        ASSERT_TRUE(rd->Init(setup));
        device = rd->GetDevice();
        device->AddRef();
        control = D3D9::DeviceControl(device);
        control->SetLogSink([this](const std::string& line) { sunk.push_back(line); });
    }
    void Close() {
        rd.reset();
        if (device) {
            const D3D9::DeviceCounters c = control->Counters();
            EXPECT_EQ(c.violations, 0u);
            EXPECT_EQ(c.refusals, allowedRefusals);
            EXPECT_EQ(c.liveObjects, 0u) << "objects left on the device";
            EXPECT_EQ(device->Release(), 0u);
            for (const std::string& line : sunk) EXPECT_EQ(line.find("live at device release"), std::string::npos) << line;
        }
        device = nullptr;
        control = nullptr;
        sunk.clear();
        allowedRefusals = 0;
        adapterScope.reset();
    }

    std::unique_ptr<AdapterScope> adapterScope;
    std::unique_ptr<ZQ::RenderDevice> rd;
    D3D9::IDevice* device = nullptr;
    D3D9::IDeviceControl* control = nullptr;
    std::vector<std::string> sunk;
    uint64_t allowedRefusals = 0;
};

}  // namespace ZQTest
