// An engine brought up over SDL's dummy window and the recording device, with an injected clock
// and a render hook that records the events of every frame. The engine goes at the end of each
// test and must leave nothing alive on the device.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DeviceFixture.h"
#include "Platform/Sys/sysThread.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Scene/reRenderHooks.h"

namespace ZQTest {

// The engine's clock and sleeps: a tick the test moves, and sleeps that move it and are noted.
struct FakeEngineTime {
    static std::atomic<uint32_t>& Tick() {
        static std::atomic<uint32_t> tick{1000};
        return tick;
    }
    static std::vector<uint32_t>& Sleeps() {
        static std::vector<uint32_t> sleeps;
        return sleeps;
    }
    static uint32_t TickMs() { return Tick().load(); }
    static void SleepMs(uint32_t ms) {
        Sleeps().push_back(ms);
        Tick().fetch_add(ms);
    }
};

class EventLog final : public ZQ::IRenderHook {
public:
    void OnRenderEvent(int32_t event) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.push_back(event);
        if (onEvent) onEvent(event);
    }
    std::vector<int32_t> Take() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<int32_t> events;
        events.swap(m_events);
        return events;
    }
    std::function<void(int32_t)> onEvent;

private:
    std::mutex m_lock;
    std::vector<int32_t> m_events;
};

class EngineTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        FakeEngineTime::Tick().store(1000);
        FakeEngineTime::Sleeps().clear();
        ZQ::SetEngineTimeSource({FakeEngineTime::TickMs, FakeEngineTime::SleepMs});
        adapter = MakeAdapterScope();
        engine = std::make_unique<ZQ::Engine>();
        ZQ::RenderWindowDesc desc;
        desc.title = "Solvara3";
        desc.width = 64;
        desc.height = windowHeight;
        desc.deviceFlags = 2;
        ASSERT_TRUE(engine->Init(desc));
        engine->PostInit();
        // As the main loop does before every frame: the frame's copies of the options follow the
        // variables, whatever an earlier test left in them.
        engine->ApplyChangedOptions();
        control = D3D9::DeviceControl(engine->GetDevice()->GetDevice());
    }
    void TearDown() override {
        events.reset();
        if (engine && engine->GetDevice()) {
            D3D9::IDevice* device = engine->GetDevice()->GetDevice();
            device->AddRef();
            engine.reset();
            const D3D9::DeviceCounters c = control->Counters();
            EXPECT_EQ(c.violations, 0u);
            EXPECT_EQ(c.liveObjects, 0u) << "objects left on the device";
            EXPECT_EQ(device->Release(), 0u);
        }
        engine.reset();
        adapter.reset();
        ZQ::SetEngineTimeSource({});
    }

    // Where the engine's device comes from: recording adapters of the "sm3" profile.
    virtual std::unique_ptr<AdapterScope> MakeAdapterScope() { return std::make_unique<AdapterScope>(Profile("sm3")); }
    // A placed camera, so frames are drawn and presented.
    void PlaceCamera(float x = 10.0f) {
        ZQ::CameraRecord camera = ZQ::MakeCameraRecord();
        camera.eye[0] = x;
        engine->UpdateView(camera);
    }
    // The scene side of one frame, on a thread of its own.
    void BuildOnOtherThread() { RunOnOtherThread([this] { engine->Render(); }); }
    static void RunOnOtherThread(std::function<void()> fn) {
        Sys::Thread thread;
        ASSERT_TRUE(thread.Start("builder", Sys::Thread::kReaderStack, std::move(fn)));
        ASSERT_TRUE(thread.Join());
    }
    uint32_t Presents() const { return engine->GetDevice()->GetFrameNumber(); }
    void RecordEvents() { events = std::make_unique<EventLog>(); }

    std::unique_ptr<AdapterScope> adapter;
    std::unique_ptr<ZQ::Engine> engine;
    D3D9::IDeviceControl* control = nullptr;
    int32_t windowHeight = 32;  // the window is 64 pixels wide
    std::unique_ptr<EventLog> events;
};

}  // namespace ZQTest
