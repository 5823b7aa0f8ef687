// Render queues on the recording device: Add, Prepare and the drawing of 10,000 and 50,000 ops
// over 50 shaders (200 geometries, instancing up to 8), with device calls per op, against a
// std::stable_sort of the same entries by key (and side by side without the draws, the ratio);
// and the collector's per-frame step over 20,000 owned render objects that are all drawn every
// frame. Items are ops, or objects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BenchRenderObj.h"
#include "BenchShaders.h"
#include "Platform/D3D9/d3dFront.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"

namespace {

// Times a render queue's whole frame and its preparation alone, sets a plain stable sort of the
// same entries beside them, and times the collector's step separately. QueueScene makes buffers,
// shaders and ops once and raises the global instance cap, which its destructor puts back to 1. A
// frame runs Clear, Add, Prepare, Upload and Render in that order, because each works on what the
// ones before it left. The ops refer to the scene's buffers by raw pointer, so the scene has to
// outlive them.
constexpr uint32_t kShaders = 50, kGeometries = 200, kStride = 16;

// Answers the queue from stored fields, so an op costs next to nothing itself: two triangles from
// four vertices and six indices, and never translucent. It owns neither buffers nor declarations;
// QueueScene keeps them.
class BenchOp final : public ZQ::IRenderOp {
public:
    void GetGeometry(uint32_t& vertices, ZQ::IndexBuffer*& indices, uint32_t& start, uint32_t& count,
                     D3D9::PrimitiveType& type) override {
        vertices = 4;
        indices = indexBuffer;
        start = 0;
        count = 6;
        type = D3D9::PrimitiveType::TriangleList;
    }
    void GetVertexBuffer(ZQ::VertexBuffer*& buffer, uint32_t& base) override {
        buffer = vertexBuffer;
        base = baseVertex;
    }
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t, bool instanced) override { return instanced ? multi : single; }
    bool IsTranslucent() const override { return false; }
    void Set(ZQ::Shader* shader, ZQ::Shader* instanced) {
        m_shaders[0] = shader;
        m_instancedShaders[0] = instanced;
    }

    ZQ::VertexBuffer* vertexBuffer = nullptr;
    ZQ::IndexBuffer* indexBuffer = nullptr;
    uint32_t baseVertex = 0;
    D3D9::IVertexDeclaration* single = nullptr;
    D3D9::IVertexDeclaration* multi = nullptr;
};

// 50 shaders with instanced variants, shared buffers and declarations, n ops spread over them.
struct QueueScene {
    BenchShaders::ShaderWorld world;
    ZQ::VertexBuffer vb;
    ZQ::IndexBuffer ib;
    D3D9::IVertexDeclaration* single = nullptr;
    D3D9::IVertexDeclaration* multi = nullptr;
    std::vector<QAR::RCPtr<ZQ::Shader>> shaders, instanced;
    std::vector<std::unique_ptr<BenchOp>> ops;
    std::unique_ptr<ZQ::InstStreamData> stream;
    std::unique_ptr<ZQ::RenderQueue> queue;

    explicit QueueScene(uint32_t count) {
        ZQ::Vars::zq_MaxInstanceCap.Set(8);
        ZQ::ApplyChangedOptions(false, nullptr);  // the frame's instance limit from the cap
        ZQ::RenderDevice* rd = ZQ::RenderDevice::Get();
        D3D9::IVertexBuffer* vertices = nullptr;
        D3D9::IIndexBuffer* indices = nullptr;
        if (!rd->CreateDefaultVertexBuffer(vertices, 4096 * kStride, 0, D3D9::Pool::Managed, __FILE__, __LINE__) ||
            !rd->CreateDefaultIndexBuffer(indices, 8192, 0, D3D9::Pool::Managed, __FILE__, __LINE__))
            std::exit(1);
        vb.Attach(vertices, 0, 4096, kStride);
        ib.Attach(indices, 0, 8192);
        (void)vertices->Release();
        (void)indices->Release();
        const D3D9::VertexElement one[] = {{0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
                                           D3D9::kDeclEnd};
        // Stream 0 is the 16-byte vertex of kStride; stream 1 adds one more float4 for the
        // instanced variant.
        const D3D9::VertexElement two[] = {{0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
                                           {1, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::TexCoord, 1},
                                           D3D9::kDeclEnd};
        (void)world.Device()->CreateVertexDeclaration(one, single);
        (void)world.Device()->CreateVertexDeclaration(two, multi);
        // One source serves both variants: InstancesSupported exists only where MAX_INST is
        // defined.
        world.Write("shaders/q.fx", "#ifdef MAX_INST\nint InstancesSupported = MAX_INST;\n#endif\ntechnique T { pass P { } }\n");
        for (uint32_t s = 0; s < kShaders; ++s) {
            ZQ::ShaderDesc desc;
            shaders.push_back(new ZQ::Shader);
            // The instanced and the plain description differ only in geometry, 7 in the top byte
            // against 0, while the number s tells the 50 pairs apart.
            desc.geometry = 7u << 24;
            instanced.push_back(new ZQ::Shader);
            ZQ::ShaderDesc plain = desc;
            plain.geometry = 0;
            if (!shaders.back()->CompileFromSource("shaders/q.fx", int32_t(s), plain) ||
                !instanced.back()->CompileFromSource("shaders/q.fx", int32_t(s), desc))
                std::exit(1);
        }
        for (uint32_t i = 0; i < count; ++i) {
            ops.push_back(std::make_unique<BenchOp>());
            BenchOp& op = *ops.back();
            op.vertexBuffer = &vb;
            op.indexBuffer = &ib;
            // 7919 leaves 119 modulo 200, which shares no factor with 200, so 200 ops in a row hit
            // each geometry once: i = 1 gives 119 * 16 = 1904, i = 2 gives 38 * 16 = 608. The
            // largest base, 199 * 16 = 3184, leaves room for its four vertices in the buffer of
            // 4096.
            op.baseVertex = (i * 7919u % kGeometries) * 16;
            op.single = single;
            op.multi = multi;
            op.SetSize(1.0f);
            op.SetDistance(float(i % 97));
            op.SetSortKey(ZQ::MakeRenderSortKey(vb.GetDeviceBuffer(), op.baseVertex * kStride, ib.GetDeviceBuffer(), 0));
            // Since 50 divides 200, a geometry always comes with the same shader. 10,000 ops thus
            // make 200 groups of 50 alike, and at eight instances a draw each group needs at least
            // seven draws.
            op.Set(shaders[i % kShaders].Get(), instanced[i % kShaders].Get());
        }
        ZQ::AllocInstanceBuffer();
        // The queue is given a bare pointer to the stream, so the stream is made first and
        // destroyed after it.
        stream = std::make_unique<ZQ::InstStreamData>();
        queue = ZQ::CreateRenderQueue(rd, stream.get());
        queue->SetPass(ZQ::RenderPass::Main);
    }
    // Takes down the queue, then its stream, then the instance buffer, against the order of
    // making. The device lets go of its vertex declaration before the two are released. The cap is
    // global, so it is set to 1 and applied again for whatever runs next.
    ~QueueScene() {
        queue.reset();
        stream.reset();
        ZQ::FreeInstanceBuffer();
        ops.clear();
        shaders.clear();
        instanced.clear();
        (void)world.Device()->SetVertexDeclaration(nullptr);
        (void)single->Release();
        (void)multi->Release();
        vb.Release();
        ib.Release();
        ZQ::Vars::zq_MaxInstanceCap.Set(1);
        ZQ::ApplyChangedOptions(false, nullptr);
    }
    void Frame() {
        queue->Clear();
        for (const auto& op : ops) queue->Add(op.get(), true);
        queue->Prepare();
        // Prepare has written the instance rows by now and Render draws from them, so the upload
        // belongs between the two.
        stream->Upload();
        ZQ::RenderDevice* rd = ZQ::RenderDevice::Get();
        rd->BeginScene();
        queue->Render();
        rd->EndScene();
    }
};

void BM_PrepareAndDraw(benchmark::State& state) {
    QueueScene scene(uint32_t(state.range(0)));
    D3D9::IDeviceControl* control = D3D9::DeviceControl(scene.world.Device());
    // Read after the scene is built, so that the setup's device calls stay out of the difference.
    // For example, 1,400 draws in one frame of 10,000 ops show as 0.14 draws/op.
    const D3D9::DeviceCounters before = control->Counters();
    const uint64_t bindsBefore = scene.queue->GetBindCalls();
    for (auto _ : state) scene.Frame();
    const D3D9::DeviceCounters after = control->Counters();
    const double ops = double(state.iterations()) * double(state.range(0));
    state.counters["draws/op"] = double(after.draws - before.draws) / ops;
    state.counters["states/op"] = double(after.stateChanges - before.stateChanges) / ops;
    state.counters["binds/op"] = double(scene.queue->GetBindCalls() - bindsBefore) / ops;
    state.SetItemsProcessed(int64_t(ops));
}
BENCHMARK(BM_PrepareAndDraw)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The least any queue does: the filled entries sorted stably by their key.
void BM_StableSortReference(benchmark::State& state) {
    QueueScene scene(uint32_t(state.range(0)));
    std::vector<ZQ::QueueEntry> entries(scene.ops.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].op = scene.ops[i].get();
        entries[i].Fill(ZQ::RenderPass::Main);
    }
    for (auto _ : state) {
        // Sorting in place would hand every later iteration an already sorted list, so each starts
        // from a fresh copy; the copy's cost is counted too.
        std::vector<ZQ::QueueEntry> sorted = entries;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const ZQ::QueueEntry& a, const ZQ::QueueEntry& b) { return a.sortKey < b.sortKey; });
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StableSortReference)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The queue's own work without the draws (Add, then Prepare: reading the ops, the sort, the
// instanced runs and their instance rows) against reading the same ops into entries and sorting
// them stably by key, side by side.
void BM_PrepareRatio(benchmark::State& state) {
    QueueScene scene(uint32_t(state.range(0)));
    std::vector<ZQ::QueueEntry> entries(scene.ops.size());
    bench::SideBySide(state, [&] {
        scene.queue->Clear();
        for (const auto& op : scene.ops) scene.queue->Add(op.get(), false);
        scene.queue->Prepare();
        scene.stream->Upload();
    }, [&] {
        for (size_t i = 0; i < entries.size(); ++i) {
            // Entries are reset and refilled within the timed part, in op order, so reading the
            // ops is paid for on both sides and the last sort's order is gone.
            entries[i] = ZQ::QueueEntry{};
            entries[i].op = scene.ops[i].get();
            entries[i].Fill(ZQ::RenderPass::Main);
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const ZQ::QueueEntry& a, const ZQ::QueueEntry& b) { return a.sortKey < b.sortKey; });
        benchmark::DoNotOptimize(entries.data());
    });
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PrepareRatio)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

using IdleObj = BenchSupport::IdleRenderObj;

// Every object is drawn each frame, so each step only looks at an object and moves on.
void BM_Collect20000(benchmark::State& state) {
    ZQ::RenderObjGC gc;
    // Plain pointers kept for stamping the objects; they stay usable only while the collector lets
    // no object go.
    std::vector<IdleObj*> objects;
    for (int i = 0; i < 20000; ++i) {
        objects.push_back(new IdleObj);
        gc.Push(objects.back());
    }
    int32_t frame = 0;
    for (auto _ : state) {
        ++frame;
        // The stamping is left out of the time. It uses the same frame number that Collect is
        // given, which makes every object count as just drawn.
        state.PauseTiming();
        for (IdleObj* o : objects) o->SetLastQueuedFrame(frame);
        state.ResumeTiming();
        gc.Collect(frame);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 5000);  // a quarter of the list a frame
}
BENCHMARK(BM_Collect20000);

}  // namespace
