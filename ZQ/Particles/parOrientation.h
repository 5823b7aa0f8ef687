// Behaviours that orient a particle's quad: along its movement, toward a point, along the surface
// normal under it or a fixed direction (each sets the facing vector and step flag 1), with its
// long edge along its movement (flag 2), or the emitters' camera-facing quads turned to a fixed
// direction (FaceAlongConstDir marks their render parameters when the system attaches it).
#pragma once

#include "ZQ/Particles/parBehavior.h"

namespace ZQ::Particles {

// The per-step flags of a particle.
constexpr uint32_t kFaceAlongFacing = 1;
constexpr uint32_t kLongEdgeAlongMovement = 2;

// The facing vector set to v normalised; a zero v keeps the facing it had.
void FaceAlong(Particle* p, const Vec3& v);

class FaceMovement final : public BehaviorOf<FaceMovement> {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "face-movement"; }
    void Update(Particle* p, System* system) override;
    struct Params {
    } params;
};

class FacePoint final : public BehaviorOf<FacePoint> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "face-point"; }
    void Load(const QAR::IXmlElement& element) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;
    struct Params {
        Vec3 point{0, 0, 0};
    } params;
};

class FaceTerrain final : public BehaviorOf<FaceTerrain> {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "face-terrain"; }
    void SetTransform(const Matrix* world, const Matrix* /*view*/) override { params.world = *world; }
    void Update(Particle* p, System* system) override;
    struct Params {
        Matrix world = D3D9::MatrixIdentity();
    } params;
};

class FaceDirection final : public BehaviorOf<FaceDirection> {
public:
    int GetPhaseMask() const override { return 3; }
    const char* GetTypeName() const override { return "face-direction"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override { params.direction = D3D9::Vec3Normalize(params.direction); }
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;
    struct Params {
        Vec3 direction{0, 0, 0};
    } params;
};

class FaceAlongConstDir final : public BehaviorOf<FaceAlongConstDir> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "face-along-const-dir"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override { params.direction = D3D9::Vec3Normalize(params.direction); }
    // Every behaviour of the system sharing a bin and drawing particles is aligned.
    void Attach(System* system) override;
    struct Params {
        Vec3 direction{0, 0, 0};
    } params;
};

class FaceAlongMovement final : public BehaviorOf<FaceAlongMovement> {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "face-along-movement"; }
    void Update(Particle* p, System* /*system*/) override { p->stepFlags |= kLongEdgeAlongMovement; }
    struct Params {
    } params;
};

}  // namespace ZQ::Particles
