// A render device over the recording back end ("sm3" profile, 64 x 64) for the benchmarks that
// need the renderer's device: the adapter source is set for its life and cleared after.
#pragma once

#include <cstdlib>
#include <memory>

#include "Platform/D3D9/d3dRecording.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"

namespace BenchSetup {

class RecordingRenderDevice {
public:
    RecordingRenderDevice() {
        ZQ::SetAdapterSource([] {
            D3D9::AdapterProfile profile;
            if (!D3D9::RecordingProfile("sm3", profile)) std::exit(1);
            return D3D9::CreateRecordingAdapter(profile);
        });
        device = std::make_unique<ZQ::RenderDevice>();
        ZQ::DeviceSetup setup;
        setup.width = setup.height = 64;
        if (!device->Init(setup)) std::exit(1);
    }
    ~RecordingRenderDevice() {
        device.reset();
        ZQ::SetAdapterSource(nullptr);
    }
    RecordingRenderDevice(const RecordingRenderDevice&) = delete;
    RecordingRenderDevice& operator=(const RecordingRenderDevice&) = delete;

    std::unique_ptr<ZQ::RenderDevice> device;
};

}  // namespace BenchSetup
