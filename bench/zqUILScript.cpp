// The interface table's running costs. The per-frame advance of 2047 transitions bound to 5000
// items, against a plain loop computing the same progresses; and a script renderer of 1000
// UIL.DrawImage and 1000 UIL.DrawText calls, against the same appends made from C++ (time and
// mallocs per call).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "MallocCount.h"
#include "Platform/D3D9/d3dImage.h"
#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaUIL.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILText.h"
#include "ZQ/UI/zqUILTransitions.h"
#include "ZQ/UI/zqWinFontFace.h"

namespace {

constexpr int32_t kTransitions = 2047;
constexpr int32_t kItems = 5000;
// The Lua loop in BM_RenderUILScript spells this count out as 1000, so the two must change
// together: Report divides by 2 * kCalls for both renderers.
constexpr int32_t kCalls = 1000;  // of each kind per rebuild
constexpr char kImage[] = "bench.tga";

// A face of fixed 8 x 16 cells, so "word" measures 32 x 16, and no real font's measuring or
// drawing enters the timings.
class CellFace final : public ZQ::IFontFace {
public:
    void MeasureText(QAR::Box& box, const char* text, int32_t* overhang) override {
        box = ZQ::kUILEmptyBox;
        box.max.x = int32_t(std::strlen(text)) * 8;
        box.max.y = 16;
        if (overhang) *overhang = 0;
    }
    void RenderGlyphs(const char*, uint32_t*, int32_t, int32_t) override {}
};

// A temporary root holding the image the draw calls name, the layer and a face.
class Scene {
public:
    Scene() {
        char pattern[] = "/tmp/uilbenchXXXXXX";
        // mkdtemp writes the chosen name over the six X's, which is why the pattern is a writable
        // array and not a pointer to a literal.
        if (!mkdtemp(pattern)) std::abort();
        m_dir = pattern;
        D3D9::ImageData image;
        image.format = D3D9::Format::A8R8G8B8;
        image.width = image.height = 8;
        image.levels = 1;
        image.surfaces.emplace_back(8 * 8 * 4, uint8_t(0xFF));
        std::vector<uint8_t> bytes;
        if (D3D9::Failed(D3D9::SaveImageToMemory(image, D3D9::ImageFileFormat::Tga, bytes))) std::abort();
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the folder is mounted below.
        std::ofstream(m_dir + "/" + kImage, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                     std::streamsize(bytes.size()));
        QAR::RCPtr<QAR::IFileSystem> native;
        if (QAR::CreateNativeFS(native, m_dir.c_str())) std::abort();
        QAR::RCPtr<QAR::IDispatchFS> dispatch = QAR::CreateDispatchFS();
        if (dispatch->Mount(native.Get(), "")) std::abort();
        QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(dispatch.Get()));
        ZQ::UILInit();
        font = ZQ::RegisterFontFace("Arial, 16", std::make_unique<CellFace>());
    }
    // The folder is deleted last, once the layer, the faces and the root file system that used it
    // have been let go.
    ~Scene() {
        ZQ::UILShutdown();
        ZQ::UnloadFontFaces();
        QAR::ReleaseRootFS();
        std::error_code ignored;  // a temporary folder left behind is harmless
        std::filesystem::remove_all(m_dir, ignored);
    }
    // One rebuild of the lists by the registered renderers.
    void Rebuild() {
        // Every rebuild gets a frame number of its own, the first being 2. Invalidating must come
        // before the update, since nothing else here changes between rebuilds to call for one.
        ZQ::SetRenderFrameNumber(++m_frame);
        ZQ::UILInvalidate();
        ZQ::UILUpdate();
    }
    int32_t font = 0;

private:
    std::string m_dir;
    int32_t m_frame = 1;
};

// Alpha back and forth for ever: every channel stays running.
std::unique_ptr<ZQ::UILTransition> Running(uint32_t now, uint32_t time) {
    auto t = std::make_unique<ZQ::UILTransition>();
    for (uint32_t& start : t->start) start = now;
    t->flags = ZQ::kUILTransAlpha | ZQ::kUILTransAngle | ZQ::UILReverseBit(ZQ::kUILChAlpha) |
               ZQ::UILReverseBit(ZQ::kUILChAngle);
    t->duration[ZQ::kUILChAlpha] = time;
    // The angle's period is 7 longer than the alpha's, so the two channels of one record drift
    // apart and do not keep turning round together.
    t->duration[ZQ::kUILChAngle] = time + 7;
    t->endAngle = 90;
    return t;
}

// The library may call this function several times while it settles the iteration count; each call
// builds a new Scene, and that set-up stays outside the timed loop.
void BM_ApplyTransitions(benchmark::State& state) {
    Scene scene;
    // The alpha periods run from 1000 to 3046, which spreads the turning points over many steps
    // instead of bunching them in one.
    for (int32_t i = 0; i < kTransitions; ++i) (void)ZQ::UILCreateTransition(Running(0, 1000 + uint32_t(i)));
    for (int32_t i = 0; i < kItems; ++i) {
        // Handles are taken to run from 1 to kTransitions. With 5000 items, the first 906
        // transitions get three items each and the rest two.
        ZQ::UILSetTransition(i % kTransitions + 1);
        ZQ::UILDrawSolidRect(QAR::Box{{i, 0, QAR::NoZ}, {i + 4, 4, QAR::NoZ}}, 0xFFFFFFFFu, 0);
    }
    uint32_t now = 1;
    for (auto _ : state) ZQ::UILApplyTransitions(now += 16);
    state.counters["transitions"] = kTransitions;
}

// The same progresses from a plain array of records, without the table, the lock or the queues.
void BM_PlainProgressLoop(benchmark::State& state) {
    std::vector<std::unique_ptr<ZQ::UILTransition>> records;
    for (int32_t i = 0; i < kTransitions; ++i) records.push_back(Running(0, 1000 + uint32_t(i)));
    uint32_t now = 1;
    for (auto _ : state) {
        now += 16;
        for (auto& r : records) {
            for (int32_t ch : {int32_t(ZQ::kUILChAlpha), int32_t(ZQ::kUILChAngle)}) {
                const uint32_t d = r->duration[ch];
                // With start 0 and d 1000, now = 1505 gives periods = 1: the current period began
                // at 1000, and being odd it runs backwards, so 1 - p is stored. Durations are at
                // least 1000, so the division never meets zero.
                const uint32_t periods = (now - r->start[ch]) / d;
                const float p = ZQ::UILTransitionProgress(*r, now, d, r->start[ch] + d * periods);
                r->progress[ch] = (periods & 1u) ? 1.0f - p : p;
            }
        }
        benchmark::DoNotOptimize(records.front()->progress[ZQ::kUILChAlpha]);
    }
}

void Report(benchmark::State& state, long mallocsBefore) {
    const double calls = double(state.iterations()) * 2 * kCalls;
    // The rate flag multiplies by the iterations and divides by the time; the inversion turns
    // calls per second into seconds per call. An iteration of 1 ms over 2000 calls shows as 0.5
    // us.
    state.counters["call"] =
        benchmark::Counter(2 * kCalls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["mallocs/call"] = double(MallocCount() - mallocsBefore) / calls;
}

void BM_RenderUILScript(benchmark::State& state) {
    Scene scene;
    lua_State* L = VYK::InitLuaState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterBoxFunctions(L);
    VYK::RegisterUILFunctions(L);
    // The chunk calls box and point as it loads, so those functions must be registered first. Both
    // values are locals captured by RenderUIL: they are made once, and their creation is not
    // counted in the calls.
    if (luaL_dostring(L, "local b, p = box(0, 0, 8, 8), point(4, 4) "
                         "function RenderUIL() for i = 1, 1000 do "
                         "UIL.DrawImage('bench.tga', b) UIL.DrawText('word', p) end end"))
        std::abort();
    scene.Rebuild();  // the image and the text in their caches
    // Read after the first rebuild, so that allocations made once to fill the caches are not
    // spread over the measured calls.
    const long before = MallocCount();
    for (auto _ : state) scene.Rebuild();
    Report(state, before);
    VYK::DoneLuaState();
}

// Makes the script's calls in the same order, an image and then a text, with each argument the
// script leaves out written in full.
class NativeRenderer final : public ZQ::IUILRenderer {
public:
    explicit NativeRenderer(int32_t font) : m_font(font) {}
    void Render() override {
        const QAR::Box b{{0, 0, QAR::NoZ}, {8, 8, QAR::NoZ}};
        const QAR::Point p{4, 4, QAR::NoZ};
        for (int32_t i = 0; i < kCalls; ++i) {
            ZQ::UILDrawImage(kImage, b, ZQ::kUILEmptyBox, 0xFFFFFFFFu, ZQ::UILGetDesaturation(), 0.0f, nullptr);
            // A text is placed by a box; the script's point becomes one whose two corners are both
            // (4, 4).
            ZQ::UILAddText("word", QAR::Box{p, p}, m_font, ZQ::UILGetColor(), ZQ::UILGetDesaturation(), 0.0f, nullptr, 0,
                           nullptr);
        }
    }

private:
    int32_t m_font;
};

void BM_RenderUILNative(benchmark::State& state) {
    Scene scene;
    (void)ZQ::UILRegisterRenderer(-1, std::make_unique<NativeRenderer>(scene.font));  // layer -1 is always taken
    scene.Rebuild();
    const long before = MallocCount();
    for (auto _ : state) scene.Rebuild();
    Report(state, before);
}

// Benchmarks run in the order registered, so each measured path is followed directly by its
// reference.
BENCHMARK(BM_ApplyTransitions);
BENCHMARK(BM_PlainProgressLoop);
BENCHMARK(BM_RenderUILScript);
BENCHMARK(BM_RenderUILNative);

}  // namespace
