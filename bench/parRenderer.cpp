// The particle renderer's submission: 100 systems of 60 particles each (6000, the default
// budget), every system advanced before each submission so that all of them are built again, with
// blended emitters (sorted far to near) and with additive ones (storage order). No render device:
// the build into the staging block is what is timed. The reference is a plain loop writing the
// same number of 16-byte vertices from the same particles; items are particles.
#include "ZQ/Particles/parRenderer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parManager.h"

namespace {

using namespace ZQ::Particles;

constexpr int kSystems = 100;
constexpr int kPerSystem = 60;

class NullQueue final : public ZQ::IRenderQueue {
public:
    void SetPass(int32_t) override {}
    int32_t GetPass() const override { return 0; }
    void Clear() override {}
    bool Add(ZQ::IRenderOp*, bool) override { return true; }
    void Render() override {}
    void RenderZList() override {}
    void RenderTranslucent() override {}
    int32_t GetOpCount() const override { return 0; }
    void SetStateHook(ZQ::IQueueStateHook*) override {}
    void Prepare() override {}
};

Particle At(int i, int k) {
    Particle p{};
    p.position = {float(i % 10) * 3.0f + float(k % 7) * 0.1f, float(i / 10) * 3.0f, float(k) * 0.05f};
    p.facing = {0, 0, 1};
    p.sizeX = p.sizeY = 0.5f + float(k % 5) * 0.1f;
    p.rotation = float(k * 13);
    p.colour = 0x80FFFFFFu;
    return p;
}

struct Scene {
    explicit Scene(int32_t blendMode) {
        ManagerImpl& manager = CreateManager();
        renderer = std::make_unique<ParRenderer>();
        auto* t = new System();
        auto* e = new PlainEmitter();
        e->renderParams.blendMode = blendMode;
        (void)t->AddBehavior(e);
        t->AssignRenderGroups();
        manager.templates[QAR::StrID("bench/puffs")] = t;
        view.planesB.planes[0] = D3D9::Plane{0, 0.6f, 0.8f, 0};
        view.planesB.count = 1;
        view.planesB.valid = true;
        for (int i = 0; i < kSystems; ++i) {
            objects.push_back(std::make_unique<ParRenderObj>("bench/puffs", 0, nullptr));
            objects.back()->GetTransform().SetPosition(0, 0, 0);
            for (int k = 0; k < kPerSystem; ++k) objects.back()->GetSystem()->GetParticles().push_back(At(i, k));
        }
    }
    ~Scene() {
        objects.clear();
        renderer.reset();
        Shutdown();
    }
    void Submit() {
        time += 50;
        const D3D9::Matrix identity = D3D9::MatrixIdentity();
        for (auto& o : objects) {
            o->GetSystem()->SetWorldTransform(&identity, &identity);
            (void)o->GetSystem()->Step(time / 50, time);
            (void)o->AddToQueue(&queue);
        }
        renderer->SubmitVisible(&view);
        renderer->FlipFrame();
    }

    std::unique_ptr<ParRenderer> renderer;
    std::vector<std::unique_ptr<ParRenderObj>> objects;
    ZQ::SceneView view;
    NullQueue queue;
    int time = 0;
};

void Run(benchmark::State& state, int32_t blendMode) {
    ZQ::Vars::zq_RenderParticles.Set(1);
    Scene scene(blendMode);
    for (auto _ : state) scene.Submit();
    state.SetItemsProcessed(int64_t(state.iterations()) * kSystems * kPerSystem);
}

void BM_SubmitVisibleSorted(benchmark::State& state) { Run(state, 0); }
void BM_SubmitVisibleUnsorted(benchmark::State& state) { Run(state, 1); }

// The same vertices from the same particles with nothing else: no selection, bounds, sort or
// placement.
void BM_PlainVertexLoop(benchmark::State& state) {
    std::vector<Particle> particles;
    for (int i = 0; i < kSystems; ++i)
        for (int k = 0; k < kPerSystem; ++k) particles.push_back(At(i, k));
    std::vector<ParticleVertex> out(particles.size() * 4);
    for (auto _ : state) {
        ParticleVertex* v = out.data();
        for (const Particle& p : particles) {
            for (int c = 0; c < 4; ++c, ++v) {
                v->x = QuantiseCoord(p.position.x, 15.0f, 16.0f);
                v->y = QuantiseCoord(p.position.y, 15.0f, 16.0f);
                v->z = QuantiseCoord(p.position.z, 1.5f, 2.0f);
                v->w = CornerByte(p.sizeX, 1.0f, (c & 1) != 0);
                v->colour = p.colour;
                v->u = uint8_t(c * 40);
                v->v = uint8_t(c * 60);
                v->b2 = RotationByte(p.rotation);
                v->b3 = CornerByte(p.sizeY, 1.0f, c >= 2);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(particles.size()));
}

BENCHMARK(BM_SubmitVisibleSorted);
BENCHMARK(BM_SubmitVisibleUnsorted);
BENCHMARK(BM_PlainVertexLoop);

}  // namespace
