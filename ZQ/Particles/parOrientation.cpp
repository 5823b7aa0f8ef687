// Orientation behaviours.
#include "ZQ/Particles/parOrientation.h"

#include "QAR/crXml.h"
#include "ZQ/Particles/parFiles.h"
#include "ZQ/Particles/parPlacement.h"
#include "ZQ/Particles/parSystem.h"
#include "ZQ/Scene/reGameObjects.h"

namespace ZQ::Particles {

namespace {

Behavior* NewFaceMovement() { return new FaceMovement(); }
Behavior* NewFacePoint() { return new FacePoint(); }
Behavior* NewFaceTerrain() { return new FaceTerrain(); }
Behavior* NewFaceDirection() { return new FaceDirection(); }
Behavior* NewFaceAlongConstDir() { return new FaceAlongConstDir(); }
Behavior* NewFaceAlongMovement() { return new FaceAlongMovement(); }

}  // namespace

void RegisterOrientationBehaviors() {
    RegisterBehavior("face-movement", NewFaceMovement);
    RegisterBehavior("face-point", NewFacePoint);
    RegisterBehavior("face-terrain", NewFaceTerrain);
    RegisterBehavior("face-direction", NewFaceDirection);
    RegisterBehavior("face-along-const-dir", NewFaceAlongConstDir);
    RegisterBehavior("face-along-movement", NewFaceAlongMovement);
}

// Turns a vector of any length into a unit facing: (0, 3, 4) becomes (0, 0.6, 0.8). A zero vector
// has no direction to normalise, so the earlier facing stays, but the flag is set either way.
void FaceAlong(Particle* p, const Vec3& v) {
    if (v.x != 0 || v.y != 0 || v.z != 0) p->facing = D3D9::Vec3Normalize(v);
    p->stepFlags |= kFaceAlongFacing;
}

// A particle that comes to rest keeps the facing of its last movement.
void FaceMovement::Update(Particle* p, System* /*system*/) { FaceAlong(p, p->velocity); }

void FacePoint::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadVectorParam(e, Names().center, params.point);
}

// The vector runs from the particle to the point, so one born exactly on the point keeps the
// facing it already had.
void FacePoint::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    FaceAlong(p, Sub(params.point, p->position));
}

void FacePoint::Update(Particle* p, System* /*system*/) { FaceAlong(p, Sub(params.point, p->position)); }

void FaceTerrain::Update(Particle* p, System* /*system*/) {
    // The ground is sampled in world space, so a local particle's position goes through the world
    // matrix first.
    const Vec3 at = p->global ? p->position : D3D9::Vec3TransformCoord(p->position, params.world);
    ParticleNormal n;
    IGroundHeights* world = GetGroundHeights();
    // Without ground heights, or when sampling fails, the default normal replaces whatever the
    // call left in n.
    if (!world || !world->SampleParticleNormal(true, ToCentimetres(at.x), ToCentimetres(at.y), n)) n = ParticleNormal{};
    FaceAlong(p, {n.x, n.y, n.z});
}

void FaceDirection::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadVectorParam(e, Names().direction, params.direction);
}

// The direction as loaded: a file without one faces along the zero vector.
void FaceDirection::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) { Update(p, nullptr); }

void FaceDirection::Update(Particle* p, System* /*system*/) {
    p->facing = params.direction;
    p->stepFlags |= kFaceAlongFacing;
}

void FaceAlongConstDir::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadVectorParam(e, Names().direction, params.direction);
}

// Works through the render behaviours already in the system, not particle by particle, so the
// direction must be loaded before this runs. Only behaviours sharing a bin bit are changed: bins 6
// and 3 share bit 2, while 4 and 3 share none.
void FaceAlongConstDir::Attach(System* system) {
    for (int i = 0; i < system->GetBehaviorCount(); ++i) {
        Behavior* b = system->GetBehavior(i);
        const ParticleRenderParams* r = b->GetRenderParams();
        if (!r || (b->bins & bins) == 0) continue;
        // The parameters are read through a const pointer, so a copy is changed and set back
        // whole, which keeps the other settings.
        ParticleRenderParams copy = *r;
        copy.alignToDirection = true;
        copy.alignDirection = params.direction;
        b->SetRenderParams(copy);
    }
}

}  // namespace ZQ::Particles
