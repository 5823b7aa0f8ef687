// The null object and the installed one.
#include "ZQ/Particles/parParticles.h"

#include <atomic>

#include "QAR/crNotBuilt.h"

namespace ZQ {

namespace {
// Holds the one particle service that callers reach by reference through GetParticleSystem, and
// gives the null object its bodies, which log that the subsystem is not built and do nothing else.
QAR::SubsystemSlot<IParticleSystem, NullParticleSystem> g_particleSystem;
}  // namespace

IParticleSystem& GetParticleSystem() { return g_particleSystem.Get(); }
IParticleSystem* SetParticleSystem(IParticleSystem* installed) { return g_particleSystem.Set(installed); }

void NullParticleSystem::LoadSystems() { QAR::LogNotBuilt("Particle-system loader"); }

// Each of these methods has a static flag of its own, so one message being told does not silence
// the others.
void NullParticleSystem::CollectFinished() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "Particles::CollectFinished");
}

void NullParticleSystem::Simulate() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "ParRenderer::Simulate");
}

void NullParticleSystem::ForgetLiveSystems() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "Particles::ForgetLiveSystems");
}

void NullParticleSystem::ResetClocks() {
    static std::atomic_flag told;
    QAR::LogNotBuiltOnce(told, "Particles::ResetClocks");
}

}  // namespace ZQ
