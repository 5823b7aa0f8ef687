// Behaviours that decide where particles are: shapes a newborn is moved onto (circle, regular
// circle, sphere, line, the owner's polyline), heights above the terrain, the water or the highest
// walkable surface (at birth or every step), emanation from particles of other bins, and sliding
// down the terrain slope. The world is read through ZQ::IParticleWorld.
#pragma once

#include <algorithm>
#include <vector>

#include "QAR/crSync.h"
#include "ZQ/Particles/parBehavior.h"
#include "ZQ/Scene/reGameObjects.h"

namespace ZQ::Particles {

// The approximate inverse length of the transform's first row (its scale), 0 for a zero row.
float TransformScale(const Matrix& world);
// Metres to whole centimetres as the world takes them (trunc(100 v + 0.1), saturated).
int32_t ToCentimetres(float metres);

// "displacer-circle": onto a ring between two radii about a normal.
class DisplacerCircle final : public BehaviorOf<DisplacerCircle> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "displacer-circle"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        Vec3 centre{0, 0, 0}, normal{0, 0, 0}, side1{0, 0, 0}, side2{0, 0, 0};
        float inner = 0, outer = 0;
    } params;
    Vec3 rotatedCentre{0, 0, 0};
    float scale = 1;
};

// "displacer-circle-regular": consecutive newborns on consecutive corners of a regular polygon.
class DisplacerCircleRegular final : public BehaviorOf<DisplacerCircleRegular> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "displacer-circle-regular"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override { scale = 1; }
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        Vec3 centre{0, 0, 0};
        float radius = 0;
        int32_t segments = 0;
    } params;
    Vec3 rotatedCentre{0, 0, 0};
    int32_t nextSegment = 0;
    float scale = 1;
};

// "displacer-sphere": into a shell between two radii.
class DisplacerSphere final : public BehaviorOf<DisplacerSphere> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "displacer-sphere"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        Vec3 centre{0, 0, 0};
        float inner = 0, outer = 0;
    } params;
    Vec3 rotatedCentre{0, 0, 0};
    float scale = 1;
};

// "displacer-line": onto a segment.
class DisplacerLine final : public BehaviorOf<DisplacerLine> {
public:
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "displacer-line"; }
    void Load(const QAR::IXmlElement& element) override;
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        Vec3 end1{0, 0, 0}, end2{0, 0, 0};
    } params;
    Vec3 rotatedEnd1{0, 0, 0}, rotatedEnd2{0, 0, 0};
};

// "displacer-poly-line": onto the polyline its owner's script keeps in the field "polyline". The
// points are read on the logic thread, taken over where the transform is set and sampled in the
// step, each under the polyline lock; newborns of an owner without points die at the next step.
class DisplacerPolyLine final : public BehaviorOf<DisplacerPolyLine> {
public:
    struct Point {
        Vec3 local{0, 0, 0}, world{0, 0, 0};
        float length = 0;  // along the local positions from the first point
    };
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "displacer-poly-line"; }
    void SetTransform(const Matrix* world, const Matrix* view) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    bool IsDone() override;
    void SetOwner(const void* owner) override { m_owner = static_cast<const VYK::GameObject*>(owner); }
    // The owner's points become the incoming ones (logic thread; nothing on the device thread).
    void ReadPolyLine();
    size_t CurrentPointCount();
    // The point at a length d along the current points (world or local positions).
    Vec3 PointAlong(float d, bool world);

    struct Params {
    } params;

private:
    std::vector<Point> m_current, m_incoming;
    bool m_waiting = false;
    const VYK::GameObject* m_owner = nullptr;
};

// The six height displacers: one kind of height, at birth only or every step.
class HeightDisplacer final : public Behavior {
public:
    HeightDisplacer(ParticleHeight source, bool surface, bool everyStep, const char* typeName)
        : m_source(source), m_surface(surface), m_everyStep(everyStep), m_typeName(typeName) {}
    int GetPhaseMask() const override { return m_everyStep ? 3 : 2; }
    const char* GetTypeName() const override { return m_typeName; }
    Behavior* Clone() const override;
    void CopyFrom(const Behavior* other) override;
    void Load(const QAR::IXmlElement& element) override;
    void SetTransform(const Matrix* world, const Matrix* /*view*/) override { m_world = *world; }
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;
    void Update(Particle* p, System* system) override;
    // The particle's height set from the world under it and its drawn offset.
    void Place(Particle* p) const;

    float distanceMin = 0, distanceMax = 0;

private:
    int32_t HeightAt(int32_t x, int32_t y) const;

    ParticleHeight m_source;
    bool m_surface;  // the highest of terrain, water and walkable surfaces
    bool m_everyStep;
    const char* m_typeName;
    Matrix m_world = D3D9::MatrixIdentity();
};

// "emanate": newborns start from a random existing particle of the target bins.
class Emanate final : public BehaviorOf<Emanate> {
public:
    static constexpr int kMaxTries = 1000;
    int GetPhaseMask() const override { return 2; }
    const char* GetTypeName() const override { return "emanate"; }
    void Load(const QAR::IXmlElement& element) override;
    void OnBirth(Particle* p, ParticleArray& particles, Behavior* emitter) override;

    struct Params {
        uint32_t targetBins = kAllBins;
        bool copyPos = true, copyRot = true, copySize = false, copyVel = false, copyRotVel = false,
             copyColor = false, copyAlpha = false;
    } params;
};

// "terrain-gradient-velocity": global particles slide down the terrain's slope.
class TerrainGradient final : public BehaviorOf<TerrainGradient> {
public:
    int GetPhaseMask() const override { return 1; }
    const char* GetTypeName() const override { return "terrain-gradient-velocity"; }
    void Load(const QAR::IXmlElement& element) override;
    void FinishLoad() override { params.previousSpeed = std::max(params.previousSpeed, 0.0f); }
    void Update(Particle* p, System* system) override;

    struct Params {
        float previousSpeed = 1, gradient = 0;
    } params;
};

}  // namespace ZQ::Particles
