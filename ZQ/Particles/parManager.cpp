// The particle manager: templates, live instances, the fixed-step schedule and the rain state.
#include "ZQ/Particles/parManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "QAR/crDebug.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parFiles.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Particles/parRenderer.h"
#include "ZQ/Particles/parTrail.h"

namespace ZQ::Particles {

namespace {

// One call steps an instance through at most this much of its clock; the rest is skipped. With the
// rate a file may ask for held to kMaxSimulFps, that is at most 500 steps.
constexpr int64_t kMaxCatchUpMs = 5000;
// One update steps for at most this long, in all its instances together: the renderer waits for the
// render lock it holds. Once it is spent, the instances left skip their gap as if too far behind.
// The clock is read every kStepsPerClockRead steps.
std::atomic<int> g_updateTimeLimitMs{100};
constexpr int64_t kStepsPerClockRead = 16;
// A clock this far behind an instance's next step re-bases it.
constexpr int64_t kRebaseMs = 5000;
constexpr double kRadiansPerDegree = 0.017453292519943278;

std::atomic<ManagerImpl*> g_manager{nullptr};
std::atomic<int> g_clock{0};
std::atomic<int> g_gameClock{0};
std::atomic<int> g_detail{100};

struct ViewMatrices {
    Matrix main = D3D9::MatrixIdentity();
    Matrix particle = D3D9::MatrixIdentity();
    Matrix previous = D3D9::MatrixIdentity();
};
ViewMatrices& Views() {
    static ViewMatrices views;
    return views;
}

// The schedule in 64 bits: rate x clock overflows 32 bits after some 60 hours at 20 steps a second.
int64_t StepTimeMs(int64_t start, int64_t age, int64_t rate) { return start * 1000 / rate + age * 1000 / rate; }
int32_t StepAt(int64_t rate, int64_t clockMs) { return ClampToInt(double(rate * clockMs / 1000)); }

template <class T>
T Clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

void UpdateRain() {
    RainState& rain = Rain();
    rain.offset = Clamp(float(Vars::zq_RainOffset.Get()) * 0.01f, -1.0f, 1.0f);
    const Matrix& v = Views().particle;
    Vec3 d{v.m[0][0] * rain.offset - v.m[2][0], v.m[0][1] * rain.offset - v.m[2][1],
           v.m[0][2] * rain.offset - v.m[2][2]};
    d = D3D9::Vec3Normalize(d);
    const float h = d.x * d.x + d.y * d.y;
    if (std::fabs(h) > 0.000001f) {
        // Rounding may carry the sine a hair past 1.
        const double sine = Clamp(double(d.x) / std::sqrt(double(h)), -1.0, 1.0);
        rain.angle = int32_t(std::asin(sine) / kRadiansPerDegree);
    }
    rain.slant = std::sqrt(h);
    rain.intensity = Clamp(float(Vars::zq_RainIntensity.Get()) * 0.01f, 0.0f, 1.0f);
}

using Deadline = std::chrono::steady_clock::time_point;

// The update's time limit, its clock read every kStepsPerClockRead steps of all instances
// together (a read for every instance cost more than some instances' steps); once passed, it
// stays passed for the rest of the update.
struct UpdateDeadline {
    Deadline at;
    int64_t steps = 0;
    bool passed = false;
    bool Passed() {
        if (!passed && steps++ % kStepsPerClockRead == 0) passed = std::chrono::steady_clock::now() >= at;
        return passed;
    }
};

// Runs every step of s due by the clock; false when s cannot be stepped (no transform yet).
bool CatchUp(System* s, int clockMs, UpdateDeadline& deadline) {
    const int64_t rate = s->GetRate();
    const int64_t T = clockMs;
    const int64_t budget = rate * kMaxCatchUpMs / 1000;
    int64_t next = StepTimeMs(s->GetStartStep(), int64_t(s->GetAge()) + 1, rate);
    for (int64_t done = 0; next <= T; ++done) {
        const bool late = deadline.Passed();
        if (done >= budget || late) {
            // Too far behind: the gap is skipped, and the next step falls one step after the clock.
            s->SetStartStep(ClampToInt(double(int64_t(StepAt(rate, T)) - s->GetAge())));
            return true;
        }
        const int64_t index = int64_t(s->GetStartStep()) + s->GetAge() + 1;
        if (!s->Step(ClampToInt(double(index)), int(next))) return false;
        next = StepTimeMs(s->GetStartStep(), int64_t(s->GetAge()) + 1, rate);
    }
    if (next > T + kRebaseMs) s->SetStartStep(StepAt(rate, T));
    return true;
}

// The instances to step, gathered under the manager lock; kept between calls so that stepping
// allocates nothing once it has grown.
std::vector<System*>& Snapshot() {
    static std::vector<System*> snapshot;
    return snapshot;
}

}  // namespace

QAR::CriticalSection& ManagerLock() {
    static QAR::CriticalSection lock;
    return lock;
}

// ---- manager ------------------------------------------------------------------------------------

ManagerImpl::~ManagerImpl() {
    for (auto& entry : templates) delete entry.second;
    templates.clear();
    for (System* s : released) {
        live.erase(s);
        delete s;
    }
    released.clear();
    for (System* s : live) delete s;
    live.clear();
    running.clear();
    delete m_currentBehavior;
    delete m_currentSystem;
}

ManagerImpl* GetManager() { return g_manager.load(); }

ManagerImpl& CreateManager() {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    if (!g_manager.load()) g_manager.store(new ManagerImpl());
    return *g_manager.load();
}

void Shutdown() {
    std::lock_guard<QAR::CriticalSection> render(ParticleRenderLock());
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    delete g_manager.exchange(nullptr);
}

bool HasSystem(const QAR::StrID& name) {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    ManagerImpl* m = g_manager.load();
    return m && m->templates.count(name) != 0;
}

System* CreateSystem(const QAR::StrID& name) {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    ManagerImpl* m = g_manager.load();
    if (!m) return nullptr;
    auto it = m->templates.find(name);
    if (it == m->templates.end()) return nullptr;
    System* s = it->second->Clone();
    const int clock = s->UsesGameTime() ? g_gameClock.load() : g_clock.load();
    s->SetStartStep(StepAt(s->GetRate(), clock));
    s->SetCreationOrder(++m->created);
    m->live.insert(s);
    m->running.insert(s);
    return s;
}

void ReleaseSystem(System* s) {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    ManagerImpl* m = g_manager.load();
    if (!m) {
        delete s;  // no manager keeps it any more
        return;
    }
    m->released.push_back(s);
    m->running.erase(s);
}

void Update(int clockMs, int gameClockMs) {
    std::vector<System*>& snapshot = Snapshot();
    snapshot.clear();
    {
        std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
        UpdateRain();
        if (ManagerImpl* m = g_manager.load()) {
            for (System* s : m->released) {
                m->live.erase(s);
                // A reload puts every live instance back into the running set, released ones too.
                m->running.erase(s);
                delete s;
            }
            m->released.clear();
            snapshot.insert(snapshot.end(), m->live.begin(), m->live.end());
        }
        // In the order they were created: the set's order follows addresses, which differ from run
        // to run, and the time limit leaves the last ones behind.
        std::sort(snapshot.begin(), snapshot.end(),
                  [](const System* a, const System* b) { return a->GetCreationOrder() < b->GetCreationOrder(); });
    }
    {
        std::lock_guard<QAR::CriticalSection> render(ParticleRenderLock());
        UpdateDeadline deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(g_updateTimeLimitMs.load())};
        for (System* s : snapshot)
            if (s->GetRate() > 0)
                (void)CatchUp(s, s->UsesGameTime() ? gameClockMs : clockMs, deadline);  // retried next call
        ViewMatrices& views = Views();
        views.previous = views.particle;
        views.particle = views.main;
    }
    g_clock.store(clockMs);
    g_gameClock.store(gameClockMs);
}

void CollectFinished() {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    ManagerImpl* m = g_manager.load();
    if (!m) return;
    for (auto it = m->running.begin(); it != m->running.end();) {
        if ((*it)->IsFinished()) it = m->running.erase(it);
        else ++it;
    }
}

void ReloadAll() {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    ManagerImpl* m = g_manager.load();
    if (!m) return;
    for (auto& entry : m->templates) (void)m->ReloadSystem(entry.first, entry.second);  // a failure is logged
    for (System* s : m->live) s->ReinitFromTemplate();
    m->running = m->live;
}

void ResetClocks() {
    g_clock.store(0);
    g_gameClock.store(0);
}

int GetClock() { return g_clock.load(); }

void ForgetLiveSystems() {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    if (ManagerImpl* m = g_manager.load()) m->live.clear();
}

int LiveSystemCount() {
    std::lock_guard<QAR::CriticalSection> lock(ManagerLock());
    ManagerImpl* m = g_manager.load();
    return m ? int(m->live.size()) : 0;
}

void SetUpdateTimeLimit(int ms) { g_updateTimeLimitMs.store(std::max(0, ms)); }

int GetDetail() { return g_detail.load(std::memory_order_relaxed); }
void SetDetail(int percent) { g_detail.store(percent, std::memory_order_relaxed); }

void ListSystemFiles(std::vector<std::string>& out, const char* folder) {
    (void)QAR::FSListFilesRecursive(folder, out, "*.par.xml");  // no folder: no particle systems
    std::sort(out.begin(), out.end());
}

void SetMainViewMatrix(const Matrix& view) {
    std::lock_guard<QAR::CriticalSection> render(ParticleRenderLock());
    Views().main = view;
}

Matrix GetParticleViewMatrix() {
    std::lock_guard<QAR::CriticalSection> render(ParticleRenderLock());
    return Views().particle;
}

Matrix GetPreviousParticleViewMatrix() {
    std::lock_guard<QAR::CriticalSection> render(ParticleRenderLock());
    return Views().previous;
}

// ---- boot step ----------------------------------------------------------------------------------

void ParticleProgressiveLoad::Begin() {
    SetShutdownTime(Vars::zq_PartShutdownTime.Get());
    (void)CreateManager();
}

bool ParticleProgressiveLoad::Step() {
    if (!m_listed) {
        ListSystemFiles(m_files, m_folder.c_str());
        m_listed = true;
        m_next = 0;
    } else if (m_next < m_files.size()) {
        if (ManagerImpl* m = GetManager()) m->LoadSystem(m_files[m_next].c_str());
        ++m_next;
    }
    m_done = m_next >= m_files.size();
    return true;
}

ParticleProgressiveLoad* CreateParticleProgressiveLoad() { return new ParticleProgressiveLoad(); }

// ---- the engine's service -----------------------------------------------------------------------

namespace {

class ParticleService final : public IParticleSystem {
public:
    void LoadSystems() override {
        ParticleProgressiveLoad load;
        load.Begin();
        while (!load.IsDone() && load.Step()) {
        }
        load.Finish();
    }
    void CollectFinished() override { Particles::CollectFinished(); }
    void Simulate() override {
        if (ParRenderer* r = ParRenderer::Get()) r->Simulate();
    }
    void ForgetLiveSystems() override { Particles::ForgetLiveSystems(); }
    void ResetClocks() override { Particles::ResetClocks(); }
    bool HasSystem(const char* name) const override { return name && Particles::HasSystem(QAR::StrID(name)); }
    ISystem* CreateSystem(const char* name) override {
        return name ? Particles::CreateSystem(QAR::StrID(name)) : nullptr;
    }
    void ReloadAll() override {
        std::lock_guard<QAR::CriticalSection> render(ParticleRenderLock());
        Particles::ReloadAll();
    }
    int GetDetail() const override { return Particles::GetDetail(); }
    void SetDetail(int percent) override { Particles::SetDetail(percent); }
    void StopEffect(ZQ::IRenderObj* renderObj) override {
        std::lock_guard<QAR::CriticalSection> render(ParticleRenderLock());
        auto* object = dynamic_cast<ParRenderObj*>(renderObj);
        if (object && object->GetSystem()) object->GetSystem()->Stop(false);
    }
    ZQ::IRenderObj* CreateRenderObj(VYK::GameObject* object, const char* name, int32_t bornAnim) override {
        if (!ParRenderer::Get() || !name || !Particles::HasSystem(QAR::StrID(name))) return nullptr;
        return new ParRenderObj(name, bornAnim, object);
    }
    void CreateTrailBuffers() override { TrailRenderObj::CreateSharedBuffers(); }
    void ReleaseTrailBuffers() override { TrailRenderObj::ReleaseSharedBuffers(); }
    void CreateRenderer() override {
        if (!ParRenderer::Get()) m_renderer = std::make_unique<ParRenderer>();
    }
    void DestroyRenderer() override {
        m_renderer.reset();
        Shutdown();
    }
    void FlipFrame() override {
        if (ParRenderer* r = ParRenderer::Get()) r->FlipFrame();
    }
    void SubmitVisible(SceneView& view) override {
        if (ParRenderer* r = ParRenderer::Get()) r->SubmitVisible(&view);
    }

private:
    std::unique_ptr<ParRenderer> m_renderer;
};

ParticleService g_service;

}  // namespace

IParticleSystem& Service() { return g_service; }

void InstallService() {
    static std::mutex installing;
    std::lock_guard<std::mutex> guard(installing);
    IParticleSystem* before = SetParticleSystem(&g_service);
    // Another service (a test's) stays where it is.
    if (before && before != &g_service) (void)SetParticleSystem(before);
}

}  // namespace ZQ::Particles
