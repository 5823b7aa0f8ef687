// What the particle tests share: particle-system files written as text, a behaviour that
// records what the system does to it, and a fixture with a manager over a temporary root whose
// draws are seeded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZQ/Device/reVars.h"
#include "ZQ/Particles/parBehavior.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Particles/parSystem.h"
#include "support/NativeRoot.h"

namespace ParticleTest {

using namespace ZQ::Particles;

// One "my:behavior" element of the given type around its parameter elements.
inline std::string BehaviorXml(const std::string& type, const std::string& params) {
    return "<my:behavior my:type=\"" + type + "\">" + params + "</my:behavior>";
}
inline std::string SystemXml(const std::string& behaviors) {
    return "<my:particle-system>" + behaviors + "</my:particle-system>";
}
inline std::string Value(const std::string& name, const std::string& value) {
    return "<" + name + " my:value=\"" + value + "\"/>";
}
inline std::string Range(const std::string& name, const std::string& min, const std::string& max) {
    return "<" + name + " my:min=\"" + min + "\" my:max=\"" + max + "\"/>";
}
// An emitter of `perSecond` particles a second living `lifetimeSec` seconds, at 20 steps a second.
inline std::string EmitterXml(const std::string& perSecond, const std::string& lifetimeSec,
                              const std::string& extra = "") {
    return BehaviorXml("emitter", Value("my:parts-per-sec", perSecond) + Value("my:max-live-count", "1000") +
                                      Range("my:lifetime", lifetimeSec, lifetimeSec) + extra);
}

// A behaviour of every phase that counts its calls and, when asked, gives newborns a velocity or
// releases its system from inside a step.
class Probe final : public Behavior {
public:
    static inline int deleted = 0;
    ~Probe() override { ++deleted; }
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "probe"; }
    Behavior* Clone() const override {
        auto* copy = new Probe();
        copy->CopyFrom(this);
        return copy;
    }
    void CopyFrom(const Behavior* other) override {
        CopyBase(*other);
        if (auto* o = dynamic_cast<const Probe*>(other)) {
            birthVelocity = o->birthVelocity;
            releaseAtUpdate = o->releaseAtUpdate;
        }
    }
    void OnBirth(Particle* p, ParticleArray&, Behavior*) override {
        ++births;
        p->velocity = birthVelocity;
    }
    void Update(Particle*, System* system) override {
        ++updates;
        if (releaseAtUpdate && !released) {
            released = true;
            system->Release();
        }
    }

    Vec3 birthVelocity{0, 0, 0};
    bool releaseAtUpdate = false;
    bool released = false;
    int births = 0;
    int updates = 0;
};

inline const bool g_probeRegistered = [] {
    RegisterBehavior("probe", [] { return static_cast<Behavior*>(new Probe()); });
    return true;
}();

inline D3D9::Matrix Translation(float x, float y, float z) { return D3D9::MatrixTranslation(x, y, z); }

// A manager over a temporary root ("Particles/..." files written by the case), seeded draws and the
// variables the particles read at their defaults.
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Shutdown();
        CreateManager();
        ResetClocks();
        SetDetail(100);
        Draws().Seed(7);
        Probe::deleted = 0;
    }
    void TearDown() override {
        Shutdown();
        ResetClocks();
        SetDetail(100);
        ZQ::Vars::zq_RainOffset.Set(0);
        ZQ::Vars::zq_RainIntensity.Set(0);
        ZQ::Vars::zq_ParticlesMaxPresimTime.Set(5000);
        ZQ::Vars::zq_ParticleMemoryBudgetKb.Set(16384);
        SetUpdateTimeLimit(100);
        SetMainViewMatrix(D3D9::MatrixIdentity());
    }
    void WriteFile(const std::string& path, const std::string& xml) { root.dir.Write(path, xml); }
    void Load(const std::string& path, const std::string& xml) {
        WriteFile(path, xml);
        GetManager()->LoadSystem(path.c_str());
    }
    // An instance placed at the origin, ready to step.
    System* Place(const char* name) {
        System* s = CreateSystem(name);
        if (!s) return nullptr;
        const D3D9::Matrix identity = D3D9::MatrixIdentity();
        s->SetWorldTransform(&identity, &identity);
        return s;
    }

    TestSupport::ScopedNativeRoot root;
};

}  // namespace ParticleTest
