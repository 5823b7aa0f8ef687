// One particle system: its behaviours in running order and its live particles, advanced in fixed
// simulation steps. The same class is the template loaded from a file and each instance cloned
// from it; the renderer reads the particles, the transform and the render groups.
#pragma once

#include <cstdint>
#include <vector>

#include "ZQ/Particles/parBehavior.h"

namespace ZQ::Particles {

// A system's behaviours share one render-group table of this size.
constexpr int kMaxBehaviors = 80;

// Change state read by the renderer: unchanged, parameters taken over, behaviours rebuilt.
enum ChangeState : int32_t { kUnchanged = 3, kParamsChanged = 4, kRebuilt = 5 };
// Activity at the end of a step.
enum Activity : int32_t { kFinished = 0, kActive = 1, kEndless = 2 };

// Large on purpose: a particle system's whole face to the renderer (its clock, placement,
// parameters and draw data); the system is its one implementer.
class ISystem {
public:
    // Hands the instance back to the manager, which deletes it at its next update.
    virtual void Release() = 0;
    virtual ~ISystem() = default;
    // Takes the behaviour over; the index it got, or -1 when it was refused (and deleted).
    virtual int AddBehavior(Behavior* b) = 0;
    virtual ISystem* Clone() const = 0;
    // 1 when the parameters were taken over, 0 when other is not a particle system.
    virtual int ReinitFrom(const ISystem* other) = 0;
    virtual void ReinitFromTemplate() = 0;
    // False (and nothing changes) before the system has a world transform.
    virtual bool Step(int stepIndex, int timeMs) = 0;
    virtual void OnBirth(Particle* p) = 0;
    virtual void SetStartStep(int step) = 0;
    virtual void SetCreationTime(int ms) = 0;
    virtual void SetRate(int rate) = 0;
    virtual int GetAge() const = 0;
    virtual int GetStartStep() const = 0;
    virtual int GetCreationTime() const = 0;
    virtual int GetRate() const = 0;
    virtual float GetStepTime() const = 0;
    virtual bool UsesGameTime() const = 0;
    virtual void Stop(bool shorten) = 0;
    virtual ParticleArray& GetParticles() = 0;
    virtual int GetTime() const = 0;
    virtual int GetPreviousTime() const = 0;
    virtual int GetActivity() const = 0;
    virtual int GetBehaviorCount() const = 0;
    virtual Behavior* GetBehavior(int i) const = 0;
    virtual void AttachAll() = 0;
    virtual int GetChangeState() const = 0;
    virtual void ClearChangeState() = 0;
    virtual int GetParticleCount() const = 0;
    virtual void SetWorldTransform(const Matrix* world, const Matrix* view) = 0;
    virtual const Matrix* GetWorldTransform() const = 0;
    virtual Vec3 GetVelocity() const = 0;
    virtual void AssignRenderGroups() = 0;
    virtual int GetGroupCount() const = 0;
    virtual int GetBehaviorGroup(int i) const = 0;
    virtual int GetGroupOf(const Behavior* b) const = 0;
    virtual void ThinOut(int keep, int outOf) = 0;
    virtual void SetOwner(const void* owner) = 0;
    virtual bool IsFinished() = 0;
    virtual void SetPosition(float x, float y, float z) = 0;
    virtual void SetRain() = 0;
    virtual bool IsRain() const = 0;
};

class System final : public ISystem {
public:
    System();
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    void Release() override;
    int AddBehavior(Behavior* b) override;
    System* Clone() const override;
    int ReinitFrom(const ISystem* other) override;
    void ReinitFromTemplate() override;
    bool Step(int stepIndex, int timeMs) override;
    void OnBirth(Particle* p) override;
    void SetStartStep(int step) override { m_startStep = step; }
    void SetCreationTime(int ms) override { m_creationTime = ms; }
    void SetRate(int rate) override;
    int GetAge() const override { return m_age; }
    int GetStartStep() const override { return m_startStep; }
    int GetCreationTime() const override { return m_creationTime; }
    int GetRate() const override { return m_rate; }
    float GetStepTime() const override { return m_stepTime; }
    bool UsesGameTime() const override { return m_usesGameTime; }
    void Stop(bool shorten) override;
    ParticleArray& GetParticles() override { return m_particles; }
    int GetTime() const override { return m_time; }
    int GetPreviousTime() const override { return m_previousTime; }
    // A system without a rate is never stepped and has nothing to show.
    int GetActivity() const override { return m_rate > 0 ? m_activity : kFinished; }
    int GetBehaviorCount() const override { return int(m_behaviors.size()); }
    Behavior* GetBehavior(int i) const override;
    void AttachAll() override;
    int GetChangeState() const override { return m_changeState; }
    void ClearChangeState() override { m_changeState = kUnchanged; }
    int GetParticleCount() const override { return int(m_particles.size()); }
    void SetWorldTransform(const Matrix* world, const Matrix* view) override;
    const Matrix* GetWorldTransform() const override { return &m_world; }
    Vec3 GetVelocity() const override { return m_velocity; }
    void AssignRenderGroups() override;
    int GetGroupCount() const override { return m_groupCount; }
    int GetBehaviorGroup(int i) const override;
    int GetGroupOf(const Behavior* b) const override { return b ? b->renderGroup : -1; }
    void ThinOut(int keep, int outOf) override;
    void SetOwner(const void* owner) override;
    bool IsFinished() override;
    void SetPosition(float x, float y, float z) override { m_placement = {x, y, z}; }
    void SetRain() override { m_rain = true; }
    bool IsRain() const override { return m_rain; }

    Vec3 GetPlacement() const { return m_placement; }
    const System* GetTemplate() const { return m_template; }
    bool HasTransform() const { return m_hasTransform; }
    // Marks the instance released; false when it already was (a second release is ignored).
    bool MarkReleased();
    // How many more particles this system may bear now within zq.ParticleMemoryBudgetKb, which
    // every live system shares (caller holds the particle render lock).
    int64_t EmissionRoom() const;
    // The instance's place among the manager's creations (1 for the first): it seeds the
    // instance's own draws and orders the instances an update steps.
    void SetCreationOrder(uint64_t order);
    uint64_t GetCreationOrder() const { return m_creationOrder; }

private:
    void Presimulate(int timeMs);
    void FileActiveBehaviors();
    void AgeParticles();
    void RemoveParticle(size_t i);
    int ComputeActivity() const;
    bool SameStructure(const System& other) const;
    void DeleteBehaviors();
    // Brings the particles this system holds into the count the budget is checked against.
    void ChargeParticles();

    std::vector<Behavior*> m_behaviors;
    std::vector<Behavior*> m_emitters;
    std::vector<Behavior*> m_newborn;
    std::vector<Behavior*> m_perStep;
    const System* m_template = nullptr;
    ParticleArray m_particles;
    int32_t m_startStep = 0;
    int32_t m_creationTime = 0;
    int32_t m_time = 0;
    int32_t m_previousTime = 0;
    int32_t m_age = 0;
    int32_t m_rate = 0;
    float m_stepTime = 0;
    bool m_emitting = true;
    int32_t m_changeState = kUnchanged;
    int32_t m_groupCount = 0;
    Matrix m_world;
    Vec3 m_previousPosition{0, 0, 0};
    Vec3 m_velocity{0, 0, 0};
    bool m_hasTransform = false;
    int32_t m_presimulation = 0;
    bool m_usesGameTime = false;
    Vec3 m_placement{0, 0, 0};
    bool m_rain = false;
    int32_t m_activity = kActive;
    const void* m_owner = nullptr;
    bool m_released = false;
    int64_t m_charged = 0;  // particles counted in the shared held count
    uint64_t m_creationOrder = 0;
    QAR::RandomGenMercenneTwister m_draws;
};

// The particles every system holds, as last counted (for the budget and its tests).
int64_t HeldParticleCount();

// The test that lets two emitters share a render group (the renderer installs it; without one
// every emitter has a group of its own).
using GroupPredicate = bool (*)(const Behavior* a, const Behavior* b);
void SetGroupPredicate(GroupPredicate predicate);

// The shut-down time Stop uses, in milliseconds (taken from zq.PartShutdownTime at boot).
void SetShutdownTime(int ms);
int GetShutdownTime();

}  // namespace ZQ::Particles
