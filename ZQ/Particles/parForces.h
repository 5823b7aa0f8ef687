// Behaviours that change particle velocities: a velocity at birth (random speed, a spray, the
// initial velocity of gravity and gravity wells) or a force every step (gravity, wells, friction,
// tornado, wind). Vectors are kept as the file gives them (the system's frame) and rotated into
// world space whenever the transform is set; a global particle uses the world forms.
#pragma once

#include "ZQ/Particles/parBehavior.h"

namespace ZQ::Particles {

// The wind field at (x, y) metres and t milliseconds: sums of positive sine lobes drifting over
// the map, at most 0.1 m/s per step on either axis, nothing vertical.
Vec3 WindAt(float x, float y, int32_t timeMs);

// "gravity": a constant acceleration along a direction up to a speed along it.
class Gravity final : public BehaviorOf<Gravity> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "gravity"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;

    struct Params {
        Vec3 direction{0, 0, 0}, worldDirection{0, 0, 0};
        float acceleration = 0, initialVelocity = 0, maxVelocity = 0;
        Vec3 accelVector{0, 0, 0}, worldAccelVector{0, 0, 0};
        int32_t local = 0;  // the file's "my:global" until FinishLoad
    } params;

private:
    bool UsesWorld(const Particle& p) const { return p.global && params.local; }
};

// "gravity-well": pulls toward a point; its initial velocity replaces a newborn's velocity.
class GravityWell final : public BehaviorOf<GravityWell> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "gravity-well"; }
    void Load(const QAR::IXmlElement& element) override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;

    struct Params {
        Vec3 position{0, 0, 0};
        float initialVelocity = 0, acceleration = 0, maxVelocity = 0;
    } params;
    Vec3 worldPosition{0, 0, 0};

private:
    Vec3 DirectionFor(const Particle& p) const;
};

// "friction": the velocity times a factor once a step, whatever the rate.
class Friction final : public BehaviorOf<Friction> {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "friction"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void Update(Particle* p, System* system) override;

    struct Params {
        float factor = 0;
    } params;
};

// "tornado": particles orbit an axis at a speed that moves through three values over their life.
class Tornado final : public BehaviorOf<Tornado> {
public:
    static constexpr int kPhases = 21;  // one rotation per twentieth of a life
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "tornado"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void ScaleTime(int rate) override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void Update(Particle* p, System* system) override;
    // Revolutions per minute at a fraction of the life.
    float RpmAt(float d) const;

    struct Params {
        Vec3 point{0, 0, 0}, axis{0, 0, 0};
        float rpm = 0, midRpm = 0, finalRpm = 0, midPos = 0;
        Matrix rotations[kPhases];
    } params;
    Vec3 worldPoint{0, 0, 0};
};

// "wind": global particles drift with the wind field at the system's place.
class Wind final : public BehaviorOf<Wind> {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "wind"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void Update(Particle* p, System* system) override;

    struct Params {
        float strength = 1;
        Vec3 wind{0, 0, 0};
    } params;
};

// "random-speed": a newborn gets a speed in a random direction.
class RandomSpeed final : public BehaviorOf<RandomSpeed> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "random-speed"; }
    void Load(const QAR::IXmlElement& element) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        float min = 0, max = 0;
    } params;
};

// "random-speed-spray": a newborn gets a speed inside a square-sectioned cone about a direction.
class RandomSpeedSpray final : public BehaviorOf<RandomSpeedSpray> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "random-speed-spray"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        float min = 0, max = 0, sprayAngle = 0;
        Vec3 direction{0, 0, 0}, side1{0, 0, 0}, side2{0, 0, 0};
    } params;
    Vec3 worldDirection{0, 0, 0}, worldSide1{0, 0, 0}, worldSide2{0, 0, 0};
};

}  // namespace ZQ::Particles
