// One frame of the RTS camera (input, motion, ground follow, final eye and the camera's LookAt)
// against the bare Transform::LookAt that ends it, as the reference: the ratio is what the camera's
// model costs on top of placing the camera.
#include "VYK/UI/uiRtsCam.h"

#include <benchmark/benchmark.h>

#include "ZQ/Device/reTransform.h"

namespace {

// A window that is active with the cursor inside, the right arrow held, and a flat map.
VYK::CameraHost BenchHost() {
    VYK::CameraHost host;
    host.input.windowActive = [] { return true; };
    host.input.keyState = [](int32_t key) { return key == 39 ? 1 : 0; };
    host.input.cursorNormalized = [](float& x, float& y) { x = 0.25f, y = -0.5f; };
    host.world.mapSize = [](int32_t& w, int32_t& h) {
        w = h = 100000;
        return true;
    };
    host.world.groundHeight = [](int32_t x, int32_t) { return 1000 + (x & 255); };
    host.world.visibleHeight = [](int32_t, int32_t y) { return 1000 + (y & 255); };
    return host;
}

void BM_RtsCamUpdate(benchmark::State& state) {
    VYK::SetCameraHost(BenchHost());
    VYK::CameraRecord record = VYK::MakeCameraRecord();
    VYK::CameraLookAt(record, {500, 460, 35}, {500, 500, 10});
    VYK::RtsCam cam;
    cam.camera = &record;
    cam.Activate();
    for (auto _ : state) {
        cam.Update(0.016f);
        benchmark::DoNotOptimize(record);
    }
    VYK::SetCameraHost(VYK::CameraHost{});
}
BENCHMARK(BM_RtsCamUpdate);

void BM_TransformLookAt(benchmark::State& state) {
    ZQ::Transform t;
    float x = 500;
    for (auto _ : state) {
        x += 0.001f;
        t.LookAt({x, 500, 10}, {x, 460, 35}, {0, 0, 1});
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_TransformLookAt);

}  // namespace
