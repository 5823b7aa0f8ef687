// A device of the recording back end for the tests of what runs on a device (effects, images):
// an "sm3" adapter and a 64 x 32 device, released at the end, every release checked. Fixtures
// that need one beside something else (a GL context) hold a RecordingDevice.
#pragma once

#include <gtest/gtest.h>

#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dRecording.h"

struct RecordingDevice {
    void Open() {
        D3D9::AdapterProfile profile;
        ASSERT_TRUE(D3D9::RecordingProfile("sm3", profile));
        adapter = D3D9::CreateRecordingAdapter(profile);
        D3D9::PresentParams params;
        params.backBufferWidth = 64;
        params.backBufferHeight = 32;
        params.backBufferFormat = D3D9::Format::A8R8G8B8;
        ASSERT_EQ(adapter->CreateDevice(D3D9::DeviceType::Hal, nullptr, params, device), D3D9::Result::Ok);
        control = D3D9::DeviceControl(device);
    }
    void Close() {
        if (device) { EXPECT_EQ(device->Release(), 0u); }
        if (adapter) { EXPECT_EQ(adapter->Release(), 0u); }
        device = nullptr;
        adapter = nullptr;
    }

    uint32_t RenderState(D3D9::RenderState state) const {
        uint32_t v = 0;
        EXPECT_EQ(device->GetRenderState(state, v), D3D9::Result::Ok);
        return v;
    }

    D3D9::IAdapter* adapter = nullptr;
    D3D9::IDevice* device = nullptr;
    D3D9::IDeviceControl* control = nullptr;
};

class RecordingDeviceTest : public testing::Test, public RecordingDevice {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { Close(); }
};
