// The particle system: behaviours filed by phase each step, particles born, aged and removed.
#include "ZQ/Particles/parSystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parManager.h"

namespace ZQ::Particles {

namespace {

// Runs one particle effect: a system owns its behaviours and its particles, and Step advances them
// by one fixed step. A step needs a world transform; it derives the velocity, runs any warm-up
// still due, files the active behaviours by phase, lets the emitters add particles, then ages,
// moves and removes them. Particles name their emitter by its index in the behaviour list, so
// rebuilding that list also empties the array. The systems share one atomic count of held
// particles, from which the room for further births is worked out.
constexpr size_t kReservedParticles = 128;

std::atomic<GroupPredicate> g_groupPredicate{nullptr};
std::atomic<int> g_shutdownTimeMs{1500};
// The particles all systems hold, kept by each system's ChargeParticles. Systems are stepped under
// the particle render lock but deleted under the manager lock alone, hence atomic.
std::atomic<int64_t> g_heldParticles{0};

// Bins are bit masks: one common bit is enough, and a particle with mask 0 is reached by no
// behaviour.
bool SharesBin(const Behavior* b, const Particle& p) { return (b->bins & p.bins) != 0; }

}  // namespace

void SetGroupPredicate(GroupPredicate predicate) { g_groupPredicate.store(predicate); }
void SetShutdownTime(int ms) { g_shutdownTimeMs.store(ms); }
int GetShutdownTime() { return g_shutdownTimeMs.load(); }

System::System() : m_world(D3D9::MatrixIdentity()) {
    m_particles.reserve(kReservedParticles);
    m_emitters.reserve(kMaxBehaviors);
    m_newborn.reserve(kMaxBehaviors);
    m_perStep.reserve(kMaxBehaviors);
}

System::~System() {
    // Emptying the array first makes the charge negative, which takes this system's particles off
    // the shared count.
    m_particles.clear();
    ChargeParticles();
    DeleteBehaviors();
}

int64_t HeldParticleCount() { return g_heldParticles.load(); }

// Adds only the change since this system's last charge: charged at 100 and now holding 130 adds
// 30, now holding 70 takes off 30.
void System::ChargeParticles() {
    const int64_t held = int64_t(m_particles.size());
    g_heldParticles.fetch_add(held - m_charged);
    m_charged = held;
}

// Swaps this system's charged figure for its live array size, since births after the last charge
// are not in the shared count yet. With a budget of 1000, a shared count of 900, 50 charged here
// and 80 held now, 930 are taken and 70 may still be born.
int64_t System::EmissionRoom() const {
    const int64_t budgetKb = std::max(0, Vars::zq_ParticleMemoryBudgetKb.Get());
    const int64_t budget = budgetKb * 1024 / int64_t(sizeof(Particle));
    const int64_t held = g_heldParticles.load() + int64_t(m_particles.size()) - m_charged;
    return std::max<int64_t>(0, budget - held);
}

void System::DeleteBehaviors() {
    for (Behavior* b : m_behaviors) delete b;
    m_behaviors.clear();
    m_emitters.clear();
    m_newborn.clear();
    m_perStep.clear();
}

void System::Release() {
    if (MarkReleased()) ReleaseSystem(this);
}

bool System::MarkReleased() {
    if (m_released) return false;
    m_released = true;
    return true;
}

int System::AddBehavior(Behavior* b) {
    if (!b) return -1;
    const bool emitter = b->IsEmitter();
    // An emitter without render parameters, or a behaviour past the group table, is refused.
    if ((emitter && !b->GetRenderParams()) || m_behaviors.size() >= size_t(kMaxBehaviors)) {
        delete b;
        return -1;
    }
    // The rate belongs to the whole system, so the last emitter added decides it.
    if (emitter) SetRate(b->GetRenderParams()->simulFps);
    b->owner = this;
    b->index = int(m_behaviors.size());
    m_behaviors.push_back(b);
    if (emitter) {
        m_presimulation = std::max(m_presimulation, b->GetPresimTime());
        if (b->UsesGameTime()) m_usesGameTime = true;
    }
    return b->index;
}

void System::SetRate(int rate) {
    m_rate = rate;
    m_stepTime = rate > 0 ? 1.0f / float(rate) : 0.0f;
}

// Adding the clones in list order reproduces their indices, and AddBehavior works out the rate and
// warm-up anew. Particles, transform and owner are not carried over. The template is kept as a
// plain pointer and must outlive any ReinitFromTemplate call.
System* System::Clone() const {
    auto* copy = new System();
    for (const Behavior* b : m_behaviors) (void)copy->AddBehavior(b->Clone());  // same kinds: never refused
    copy->m_template = this;
    copy->m_groupCount = m_groupCount;
    copy->m_rain = m_rain;
    return copy;
}

// Compares position by position, because ReinitFrom then copies behaviour i onto behaviour i while
// live particles keep their emitter index and bins.
bool System::SameStructure(const System& other) const {
    if (other.m_behaviors.size() != m_behaviors.size()) return false;
    for (size_t i = 0; i < m_behaviors.size(); ++i) {
        const Behavior* a = m_behaviors[i];
        const Behavior* b = other.m_behaviors[i];
        if (std::strcmp(a->GetTypeName(), b->GetTypeName()) != 0 || a->bins != b->bins) return false;
        if (!a->IsEmitter()) continue;
        const ParticleRenderParams* ra = a->GetRenderParams();
        const ParticleRenderParams* rb = b->GetRenderParams();
        if (!ra || !rb || ra->blendMode != rb->blendMode || ra->texture != rb->texture || ra->global != rb->global)
            return false;
    }
    return true;
}

int System::ReinitFrom(const ISystem* other) {
    const auto* o = dynamic_cast<const System*>(other);
    if (!o || o == this) return 0;
    if (SameStructure(*o)) {
        for (size_t i = 0; i < m_behaviors.size(); ++i) m_behaviors[i]->CopyFrom(o->m_behaviors[i]);
        m_changeState = kParamsChanged;
    } else {
        DeleteBehaviors();
        for (const Behavior* b : o->m_behaviors) (void)AddBehavior(b->Clone());  // same kinds: never refused
        AttachAll();
        if (m_owner) SetOwner(m_owner);
        m_changeState = kRebuilt;
        // The old particles carry indices into the deleted list, and the emitters that bore them
        // are gone, so no deaths are reported.
        m_particles.clear();
        ChargeParticles();
    }
    m_groupCount = o->m_groupCount;
    return 1;
}

void System::ReinitFromTemplate() {
    if (m_template) (void)ReinitFrom(m_template);  // the template is a particle system
}

Behavior* System::GetBehavior(int i) const {
    return i >= 0 && size_t(i) < m_behaviors.size() ? m_behaviors[size_t(i)] : nullptr;
}

int System::GetBehaviorGroup(int i) const {
    const Behavior* b = GetBehavior(i);
    return b ? b->renderGroup : -1;
}

void System::AttachAll() {
    for (Behavior* b : m_behaviors) b->Attach(this);
}

void System::SetOwner(const void* owner) {
    m_owner = owner;
    for (Behavior* b : m_behaviors) b->SetOwner(owner);
}

bool System::IsFinished() {
    bool done = true;
    for (Behavior* b : m_behaviors) done = b->IsDone() && done;  // every behaviour is asked
    return done;
}

void System::SetWorldTransform(const Matrix* world, const Matrix* view) {
    m_world = *world;
    m_hasTransform = true;
    for (Behavior* b : m_behaviors) b->SetTransform(world, view);
}

// ---- stepping -----------------------------------------------------------------------------------

void System::SetCreationOrder(uint64_t order) {
    m_creationOrder = order;
    m_draws.Seed(uint32_t(order));
}

bool System::Step(int stepIndex, int timeMs) {
    if (!m_hasTransform) return false;
    DrawsScope draws(m_draws);
    const Vec3 t{m_world.m[3][0], m_world.m[3][1], m_world.m[3][2]};
    const Vec3& prev = m_previousPosition;
    // Displacement over one step, not per second; it must be taken before prev's target is
    // overwritten below. A previous position of exactly 0, 0, 0 counts as none, so the first step
    // shows no jump from the origin.
    if (prev.x != 0 || prev.y != 0 || prev.z != 0) m_velocity = {t.x - prev.x, t.y - prev.y, t.z - prev.z};
    m_previousPosition = t;
    // Comes before the age and clock are set, because the nested steps write both.
    if (m_presimulation != 0) Presimulate(timeMs);
    m_age = stepIndex - m_startStep;
    m_previousTime = m_time;
    m_time = timeMs;
    FileActiveBehaviors();
    if (m_emitting)
        for (Behavior* e : m_emitters) e->Emit(m_particles, m_age);
    AgeParticles();
    ChargeParticles();
    m_activity = ComputeActivity();
    return true;
}

// At 30 steps a second and a span of 1000 ms, n is 30: moving the start back by 30 gives the
// nested steps ages 0 to 29, at times from 1000 ms to 33 ms before timeMs. The start is then put
// back for the calling step.
void System::Presimulate(int timeMs) {
    int64_t span = int64_t(timeMs) - m_creationTime;
    span = std::min<int64_t>({span, m_presimulation, Vars::zq_ParticlesMaxPresimTime.Get()});
    // Cleared before the nested steps, which would otherwise call back here without end.
    m_presimulation = 0;
    if (m_rate <= 0 || span <= 1000 / m_rate) return;
    const int n = int(int64_t(m_rate) * span / 1000);
    m_startStep -= n;
    for (int i = 0; i < n; ++i) (void)Step(m_startStep + i, int(timeMs + int64_t(i - n) * 1000 / m_rate));
    m_startStep += n;
}

// Needs m_age already set for this step. A behaviour with both mask bits is filed in two lists;
// mask 0 marks an emitter.
void System::FileActiveBehaviors() {
    m_emitters.clear();
    m_newborn.clear();
    m_perStep.clear();
    for (Behavior* b : m_behaviors) {
        if (!b->IsActiveAt(m_age)) continue;
        const int mask = b->GetPhaseMask();
        if (mask == 0) m_emitters.push_back(b);
        if (mask & 1) m_perStep.push_back(b);
        if (mask & 2) m_newborn.push_back(b);
    }
}

// Fills the gap with the last particle, so order is not kept and slot i holds a different particle
// afterwards. The emitter is told first, while its index can still be read.
void System::RemoveParticle(size_t i) {
    if (Behavior* emitter = GetBehavior(m_particles[i].emitterIndex)) emitter->OnParticleDied();
    m_particles[i] = m_particles.back();
    m_particles.pop_back();
}

void System::AgeParticles() {
    // The step time, the filed behaviours and the array are kept in locals: the particle stores
    // would otherwise make the compiler load them again for every particle. Behaviours are asked
    // only for a particle in one of their bins; the array is looked at again after any call that
    // may change it.
    const float step = m_stepTime;
    Behavior* const* const perStep = m_perStep.data();
    const size_t perStepCount = m_perStep.size();
    uint32_t stepBins = 0;
    for (size_t k = 0; k < perStepCount; ++k) stepBins |= perStep[k]->bins;
    Particle* particles = m_particles.data();
    size_t count = m_particles.size();
    for (size_t i = 0; i < count;) {
        Particle& p = particles[i];
        // Lifetime 0 never expires. The test precedes the ageing, so a particle born at age 0 with
        // lifetime 2 gets two steps and goes in the third. The index stays put because the slot
        // has a new occupant.
        if (p.lifetime != 0 && p.age >= p.lifetime) {
            RemoveParticle(i);
            particles = m_particles.data();
            count = m_particles.size();
            continue;
        }
        ++p.age;
        p.position = {p.position.x + p.velocity.x * step, p.position.y + p.velocity.y * step,
                      p.position.z + p.velocity.z * step};
        p.rotation += p.rotationSpeed * step;
        p.stepFlags = 0;
        // A behaviour's update may move the particle into other bins: each is asked with the bins
        // the ones before it left.
        if (p.bins & stepBins) {
            // Indexes the array afresh each time, since p would dangle if an update made the array
            // grow.
            for (size_t k = 0; k < perStepCount; ++k)
                if (SharesBin(perStep[k], m_particles[i])) perStep[k]->Update(&m_particles[i], this);
            particles = m_particles.data();
            count = m_particles.size();
        }
        ++i;
    }
}

// The first emitter with a verdict decides. With a stop step of 60, age 60 is still active; at 61
// the next emitter is asked, and after the last one only live particles keep the system active.
int System::ComputeActivity() const {
    const int remaining = m_particles.empty() ? kFinished : kActive;
    if (!m_emitting) return remaining;
    for (const Behavior* b : m_behaviors) {
        if (!b->IsEmitter()) continue;
        if (b->period == 0 && b->timeStop == -1) return kEndless;
        if (m_age <= b->timeStop) return kActive;
    }
    return remaining;
}

void System::OnBirth(Particle* p) {
    Behavior* emitter = GetBehavior(p->emitterIndex);
    for (Behavior* b : m_newborn)
        if (SharesBin(b, *p)) b->OnBirth(p, m_particles, emitter);
}

void System::Stop(bool shorten) {
    m_emitting = false;
    std::lock_guard<QAR::CriticalSection> lock(ParticleRenderLock());
    // At a rate of 30 and 1500 ms, k is 45 steps: a particle of lifetime 100 at age 10 jumps to
    // 55, while one at age 70 is left alone.
    const int64_t k = int64_t(m_rate) * GetShutdownTime() / 1000;
    for (Particle& p : m_particles) {
        // A particle without a limit would outlast the emission for good; age equal to lifetime
        // makes the next AgeParticles remove it, whatever shorten says.
        if (p.lifetime == 0) {
            p.lifetime = 1;
            p.age = 1;
        } else if (shorten && p.lifetime > k && p.age < p.lifetime - k) {
            p.age = int32_t(p.lifetime - k);
        }
    }
}

// Spreads the losses evenly and keeps the survivors' order. Keeping 2 of 3, the sum runs 2, 4, 6
// against thresholds 3, 3, 6: the first particle is dropped, the next two stay, and the pattern
// repeats. A keep of 0 drops all.
void System::ThinOut(int keep, int outOf) {
    if (keep >= outOf || m_particles.empty()) return;
    // Sums in 64 bits: outOf grows with every particle kept.
    uint64_t acc = uint32_t(keep);
    uint64_t threshold = uint32_t(outOf);
    size_t kept = 0;
    for (size_t i = 0; i < m_particles.size(); ++i) {
        if (acc < threshold) {
            if (Behavior* emitter = GetBehavior(m_particles[i].emitterIndex)) emitter->OnParticleDied();
        } else {
            m_particles[kept++] = m_particles[i];
            threshold += uint32_t(outOf);
        }
        acc += uint32_t(keep);
    }
    m_particles.resize(kept);
    ChargeParticles();
}

// Each unmarked emitter opens a group and pulls in later ones that match it; those are not
// compared with each other. If the first of three matches only the third, the groups are 0, 1, 0
// and the count is 2. AddBehavior's limit keeps the indices inside the table.
void System::AssignRenderGroups() {
    bool marked[kMaxBehaviors] = {};
    const GroupPredicate predicate = g_groupPredicate.load();
    m_groupCount = 0;
    for (size_t j = 0; j < m_behaviors.size(); ++j) {
        Behavior* a = m_behaviors[j];
        if (!a->IsEmitter() || marked[j]) continue;
        a->renderGroup = m_groupCount;
        for (size_t k = j + 1; predicate && k < m_behaviors.size(); ++k) {
            Behavior* b = m_behaviors[k];
            if (!b->IsEmitter() || marked[k] || !predicate(a, b)) continue;
            marked[k] = true;
            b->renderGroup = m_groupCount;
        }
        ++m_groupCount;
    }
}

}  // namespace ZQ::Particles
