// The recording device on the renderer's hottest call sequence: bind two streams and the indices,
// set three render states and draw indexed, with the draw log off and on, against storing the same
// arguments in a std::vector (the least a recorder can do). Items are calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dRecording.h"

using namespace D3D9;

namespace {

constexpr int kCallsPerDraw = 7;  // two streams, indices, three states, the draw
constexpr uint32_t kDrawsPerScene = 1000;

void Require(Result r, const char* step) {
    if (Succeeded(r)) return;
    std::fprintf(stderr, "benchmark set-up failed: %s: %s\n", step, ResultName(r));
    std::exit(1);
}

struct Scene {
    explicit Scene(bool logging) {
        AdapterProfile profile;
        if (!RecordingProfile("sm3", profile)) std::exit(1);
        adapter = CreateRecordingAdapter(profile);
        PresentParams params;
        params.backBufferWidth = 64;
        params.backBufferHeight = 64;
        Require(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device), "CreateDevice");
        const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                          {1, 0, DeclType::Color, 0, DeclUsage::Color, 0},
                                          kDeclEnd};
        Require(device->CreateVertexDeclaration(elements, declaration), "CreateVertexDeclaration");
        Require(device->CreateVertexBuffer(1024 * 12, Usage::WriteOnly, Pool::Default, positions), "positions");
        Require(device->CreateVertexBuffer(1024 * 4, Usage::WriteOnly, Pool::Default, colours), "colours");
        Require(device->CreateIndexBuffer(3000 * 2, Usage::WriteOnly, Format::Index16, Pool::Default, indices),
                "indices");
        Require(device->SetVertexDeclaration(declaration), "SetVertexDeclaration");
        DeviceControl(device)->SetLogging(logging);
    }
    ~Scene() {
        for (IObject* o : std::initializer_list<IObject*>{indices, colours, positions, declaration, device, adapter}) {
            (void)o->Release();
        }
    }
    IAdapter* adapter = nullptr;
    IDevice* device = nullptr;
    IVertexDeclaration* declaration = nullptr;
    IVertexBuffer* positions = nullptr;
    IVertexBuffer* colours = nullptr;
    IIndexBuffer* indices = nullptr;
};

void DrawScene(Scene& s) {
    IDevice* d = s.device;
    (void)d->BeginScene();  // the set-up proved the device; the loop measures the calls
    for (uint32_t i = 0; i < kDrawsPerScene; ++i) {
        (void)d->SetStreamSource(0, s.positions, (i & 7) * 12, 12);
        (void)d->SetStreamSource(1, s.colours, 0, 4);
        (void)d->SetIndices(s.indices);
        (void)d->SetRenderState(RenderState::CullMode, i & 1 ? 2 : 3);
        (void)d->SetRenderState(RenderState::AlphaBlendEnable, i & 1);
        (void)d->SetRenderState(RenderState::ZWriteEnable, 1);
        (void)d->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 1000, (i & 15) * 3, 900);
    }
    (void)d->EndScene();
}

void BM_DeviceDrawSequence(benchmark::State& state) {
    Scene scene(state.range(0) != 0);
    IDeviceControl* control = DeviceControl(scene.device);
    for (auto _ : state) {
        DrawScene(scene);
        control->ClearDraws();  // one frame's records, as a test reading them per frame keeps
    }
    if (control->Counters().refusals) state.SkipWithError("a call was refused");
    state.SetItemsProcessed(state.iterations() * kDrawsPerScene * kCallsPerDraw);
    state.SetLabel(state.range(0) ? "log on" : "log off");
}
BENCHMARK(BM_DeviceDrawSequence)->Arg(0)->Arg(1);

// The reference: each call's arguments pushed into one vector, cleared per frame.
struct Call {
    uint32_t op, a, b, c, d, e, f;
};

void BM_VectorOfArguments(benchmark::State& state) {
    std::vector<Call> calls;
    calls.reserve(kDrawsPerScene * kCallsPerDraw);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kDrawsPerScene; ++i) {
            calls.push_back({1, 0, 1, (i & 7) * 12, 12, 0, 0});
            calls.push_back({1, 1, 2, 0, 4, 0, 0});
            calls.push_back({2, 3, 0, 0, 0, 0, 0});
            calls.push_back({3, 22, i & 1 ? 2u : 3u, 0, 0, 0, 0});
            calls.push_back({3, 27, i & 1, 0, 0, 0, 0});
            calls.push_back({3, 14, 1, 0, 0, 0, 0});
            calls.push_back({4, 4, 0, 0, 1000, (i & 15) * 3, 900});
        }
        benchmark::DoNotOptimize(calls.data());
        calls.clear();
    }
    state.SetItemsProcessed(state.iterations() * kDrawsPerScene * kCallsPerDraw);
}
BENCHMARK(BM_VectorOfArguments);

}  // namespace
