// The particle subsystem as the engine drives it: the particle-system loader, the finished systems
// collected each frame, the particle thread's simulation, the manager's live set and clocks around
// a game, and what scripts ask of it. The particle manager installs the real service over the null
// object (Particles::InstallService); tests install their own with SetParticleSystem.
#pragma once

#include <cstdint>

namespace VYK {
class GameObject;
}

namespace ZQ {

class IRenderObj;
struct SceneView;
namespace Particles {
class ISystem;
}

class IParticleSystem {
public:
    virtual ~IParticleSystem() = default;
    // The particle-system templates, a preload operation.
    virtual void LoadSystems() = 0;
    // Once per presented frame on the logic thread.
    virtual void CollectFinished() = 0;
    // One step of the particle thread after a frame event.
    virtual void Simulate() = 0;
    // The manager's live set, emptied (without deleting the instances) when a game stops.
    virtual void ForgetLiveSystems() = 0;
    // The manager's two clocks, back to 0 when a world starts.
    virtual void ResetClocks() = 0;
    // Whether a particle-system template of that name is known: none before the subsystem lands.
    virtual bool HasSystem(const char* /*name*/) const { return false; }
    // A new instance of the named template, which the caller places (SetPosition) and ends with
    // Release; null for an unknown name.
    virtual Particles::ISystem* CreateSystem(const char* /*name*/) { return nullptr; }
    // Reads every particle-system file again; live instances take the new parameters.
    virtual void ReloadAll() {}
    // The emission-rate factor of every emitter, in percent.
    virtual int GetDetail() const { return 100; }
    virtual void SetDetail(int /*percent*/) {}
    // Tells the particle instance of a particle render object to stop emitting.
    virtual void StopEffect(IRenderObj* /*renderObj*/) {}
    // The child render object of a particle object's game render object: a new instance of the
    // named system born at the animation clock; null without a renderer or for an unknown name.
    // The caller holds the particle render lock; the object goes through the collector.
    virtual IRenderObj* CreateRenderObj(VYK::GameObject* /*object*/, const char* /*systemName*/,
                                        int32_t /*bornAnim*/) {
        return nullptr;
    }

    // The renderer's life cycle (no-ops until the subsystem lands): the trails' shared buffers at
    // PostInit, the particle renderer at LateInit, both gone at teardown with the manager.
    virtual void CreateTrailBuffers() {}
    virtual void ReleaseTrailBuffers() {}
    virtual void CreateRenderer() {}
    virtual void DestroyRenderer() {}
    // Dropped frame data: the renderer's frame lists change halves.
    virtual void FlipFrame() {}
    // The frame's main view is filled: the visible systems, within the particle budget, queue
    // their operations into it (building thread).
    virtual void SubmitVisible(SceneView& /*view*/) {}
};

// Until the subsystem lands: each call does nothing and says so in the log once.
class NullParticleSystem final : public IParticleSystem {
public:
    void LoadSystems() override;
    void CollectFinished() override;
    void Simulate() override;
    void ForgetLiveSystems() override;
    void ResetClocks() override;
};

// The installed subsystem, the null object when none is.
IParticleSystem& GetParticleSystem();
// Installs one (null: the null object again); returns the one installed before, null when it was
// the null object.
IParticleSystem* SetParticleSystem(IParticleSystem* installed);

}  // namespace ZQ
