// Force and velocity behaviours and the wind field.
#include "ZQ/Particles/parForces.h"

#include <algorithm>
#include <cmath>

#include "QAR/crXml.h"
#include "ZQ/Particles/parFiles.h"
#include "ZQ/Particles/parManager.h"
#include "ZQ/Particles/parSystem.h"

namespace ZQ::Particles {

namespace {

// Changes the velocity of particles; none of the behaviours here moves a particle itself. Gravity,
// well, friction, tornado and wind act on live particles each step through Update, while the two
// random speeds act at birth. Load collects the file's values, FinishLoad normalises and derives
// from them, and SetTransform then works out world-space counterparts, so that OnBirth and Update
// can pick the set that fits the particle's space. Steps that depend on the simulation rate wait
// for ScaleTime.
constexpr double kRadiansPerDegreeForces = 0.017453292519943278;
// 2 pi / 60: 60 rpm is about 6.283 radians per second.
constexpr float kRpmToRadiansPerSecond = 0.10471976f;

// Positive sine lobes of the given frequencies, weighted to sum to 1.
template <size_t N>
float LobeSum(float tau, const float (&freq)[N], const float (&weight)[N]) {
    // Each lobe is cut at 0 by itself, not the total, so a negative lobe cannot cancel a positive
    // one and the result stays within 0 to 1.
    float sum = 0;
    for (size_t j = 0; j < N; ++j) sum += std::max(0.0f, weight[j] * std::sin(tau * freq[j]));
    return sum;
}
float Lobes3(float tau) {
    static const float f[] = {1, 4, 7};
    static const float a[] = {5.0f / 11, 4.0f / 11, 2.0f / 11};
    return LobeSum(tau, f, a);
}
float Lobes2(float tau) {
    static const float f[] = {3, 4};
    static const float a[] = {5.0f / 13, 8.0f / 13};
    return LobeSum(tau, f, a);
}
// Floor rather than truncation keeps negative input in range: -0.25 gives 0.75. World coordinates
// left of the origin rely on this.
float Frac(float z) { return z - std::floor(z); }
float WindAxis(float u, float s) {
    // Two patterns that repeat every 20 seconds and run in opposite directions along the axis, one
    // subtracted from the other, which gives a value within -1 to 1. At u 0 and s 0 the first is 0
    // and the second, at phase 0.5, about 0.943, so the result is about -0.943.
    return Lobes3(Frac((50 * u + s) * 0.05f)) - Lobes2(Frac((50 * (1 - u) + s) * 0.05f));
}

// Needs a direction that is not zero, since it divides by its length; the callers see to that.
Vec3 RandomSpeedDirection(const Vec3& d, float speed) { return Scale(d, FastInvSqrt(Dot(d, d)) * speed); }

Behavior* NewGravity() { return new Gravity(); }
Behavior* NewGravityWell() { return new GravityWell(); }
Behavior* NewFriction() { return new Friction(); }
Behavior* NewTornado() { return new Tornado(); }
Behavior* NewWind() { return new Wind(); }
Behavior* NewRandomSpeed() { return new RandomSpeed(); }
Behavior* NewRandomSpeedSpray() { return new RandomSpeedSpray(); }

}  // namespace

// These names are the "my:type" texts of the files. A class without a line here cannot be created,
// and a file that names it stops with the invalid-behaviour error.
void RegisterForceBehaviors() {
    RegisterBehavior("gravity", NewGravity);
    RegisterBehavior("gravity-well", NewGravityWell);
    RegisterBehavior("friction", NewFriction);
    RegisterBehavior("tornado", NewTornado);
    RegisterBehavior("wind", NewWind);
    RegisterBehavior("random-speed", NewRandomSpeed);
    RegisterBehavior("random-speed-spray", NewRandomSpeedSpray);
}

// Each component depends on its own coordinate and the time, and stays within 0.1 either way. At
// the origin at time 0 both are about -0.094.
Vec3 WindAt(float x, float y, int32_t timeMs) {
    const float u = x / 1024, v = y / 1024, s = float(timeMs) * 0.001f;
    return {WindAxis(u, s) * 0.1f, WindAxis(v, s) * 0.1f, 0};
}

// ---- gravity ------------------------------------------------------------------------------------

void Gravity::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadVectorParam(e, n.direction, params.direction);
    ReadFloatParam(e, n.initialVelocity, params.initialVelocity);
    ReadFloatParam(e, n.acceleration, params.acceleration);
    ReadFloatParam(e, n.maxVelocity, params.maxVelocity);
    // Holds the file's "global" value for the moment; FinishLoad inverts it into what the field's
    // name says.
    ReadIntParam(e, n.global, params.local);
}

// Runs once after the last Load: a second run would flip both the limit's sign and the local flag
// back.
void Gravity::FinishLoad() {
    Params& g = params;
    // A pull against the direction keeps its limit on the far side.
    if (g.acceleration < 0) g.maxVelocity = -g.maxVelocity;
    g.direction = D3D9::Vec3Normalize(g.direction);
    g.accelVector = Scale(g.direction, g.acceleration);
    // World values equal the local ones until the first SetTransform.
    g.worldDirection = g.direction;
    g.worldAccelVector = g.accelVector;
    g.local = !g.local;
}

void Gravity::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    Params& g = params;
    if (owner && owner->IsRain()) {
        // Rain falls slanted by the offset; the slant accumulates into the stored direction.
        g.direction.x = Rain().offset;
        // x is set to the offset and the rest shrinks to fit unit length, so repeated calls settle
        // towards x equal to the offset. From (0, 0, -1) with offset 0.5 the first call gives x
        // 0.447, the second 0.488, the third 0.497.
        g.direction = D3D9::Vec3Normalize(g.direction);
        g.accelVector = Scale(g.direction, g.acceleration);
    }
    // Normalised again so that a scaled emitter does not change the strength of the pull.
    g.worldDirection = D3D9::Vec3Normalize(D3D9::Vec3TransformNormal(g.direction, *world));
    g.worldAccelVector = Scale(g.worldDirection, g.acceleration);
}

void Gravity::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    if (params.initialVelocity == 0) return;
    const Vec3& d = UsesWorld(*p) ? params.worldDirection : params.direction;
    p->velocity = Add(p->velocity, Scale(d, params.initialVelocity));
}

void Gravity::Update(Particle* p, System* system) {
    const bool world = UsesWorld(*p);
    const Vec3& d = world ? params.worldDirection : params.direction;
    // Tests the speed along the direction before the step, so the last step may pass the limit.
    // With limit 5, acceleration 9.8 and a step of 0.05 s, each step adds 0.49: 4.9 still grows to
    // 5.39, then the pull stops. Sideways speed does not count.
    if (!(params.maxVelocity > Dot(p->velocity, d))) return;
    const Vec3& a = world ? params.worldAccelVector : params.accelVector;
    p->velocity = Add(p->velocity, Scale(a, system->GetStepTime()));
}

// ---- gravity well -------------------------------------------------------------------------------

void GravityWell::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadVectorParam(e, n.pos, params.position);
    ReadFloatParam(e, n.initialVelocity, params.initialVelocity);
    ReadFloatParam(e, n.acceleration, params.acceleration);
    ReadFloatParam(e, n.maxVelocity, params.maxVelocity);
}

void GravityWell::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    worldPosition = D3D9::Vec3TransformCoord(params.position, *world);
}

Vec3 GravityWell::DirectionFor(const Particle& p) const {
    // Points from the particle to the well, in the particle's own space. The unit length makes the
    // pull equally strong at any distance.
    return D3D9::Vec3Normalize(Sub(p.global ? worldPosition : params.position, p.position));
}

void GravityWell::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    if (params.initialVelocity == 0) return;
    // Replaces the velocity where gravity adds to it, so a speed given by a behaviour that ran
    // earlier at birth is lost.
    p->velocity = Scale(DirectionFor(*p), params.initialVelocity);
}

void GravityWell::Update(Particle* p, System* system) {
    const Vec3 d = DirectionFor(*p);
    // A particle that has passed the well moves away from it, which makes the product negative, so
    // it is pulled back until it again nears the limit.
    if (!(params.maxVelocity > Dot(p->velocity, d))) return;
    p->velocity = Add(p->velocity, Scale(d, params.acceleration * system->GetStepTime()));
}

// ---- friction -----------------------------------------------------------------------------------

void Friction::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadFloatParam(e, Names().acceleration, params.factor);
}

// A negative factor would reverse the velocity at every step. There is no upper bound: 1 leaves
// the speed alone and more than 1 raises it.
void Friction::FinishLoad() { params.factor = std::max(params.factor, 0.0f); }

// Applied per step, not per second, so the effect depends on the rate: 0.9 leaves about 12% of the
// speed after a second at 20 steps per second, about 1.5% at 40.
void Friction::Update(Particle* p, System* /*system*/) { p->velocity = Scale(p->velocity, params.factor); }

// ---- tornado ------------------------------------------------------------------------------------

void Tornado::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadVectorParam(e, n.pos, params.point);
    ReadVectorParam(e, n.direction, params.axis);
    ReadFloatParam(e, n.rpm, params.rpm);
    ReadFloatParam(e, n.midRpm, params.midRpm);
    ReadFloatParam(e, n.finalRpm, params.finalRpm);
    ReadFloatParam(e, n.midPos, params.midPos);
}

void Tornado::FinishLoad() {
    params.midPos = std::clamp(params.midPos, 0.0f, 1.0f);
    params.axis = D3D9::Vec3Normalize(params.axis);
    worldPoint = params.point;
}

// Two straight lines over the fraction of life d, meeting at midPos. With rpm 10, 30 and 20 and
// midPos 0.5, d 0.25 gives 20 and d 0.75 gives 25. The test for midPos above 0 avoids dividing by
// zero and goes straight to the second line.
float Tornado::RpmAt(float d) const {
    const Params& t = params;
    if (t.midPos >= d && t.midPos > 0) return t.rpm + (t.midRpm - t.rpm) * d / t.midPos;
    return t.midRpm + (t.finalRpm - t.midRpm) * (d - t.midPos) / (1 - t.midPos);
}

// The rotations are built here because the angle of one step needs the rate, and after FinishLoad
// because they need the unit axis. Entry i serves the i-th twentieth of a life: 60 rpm at 20 steps
// per second turns 18 degrees a step.
void Tornado::ScaleTime(int rate) {
    Behavior::ScaleTime(rate);
    const float stepTime = rate > 0 ? 1.0f / float(rate) : 0.0f;
    for (int i = 0; i < kPhases; ++i)
        params.rotations[i] = D3D9::MatrixRotationAxis(params.axis, RpmAt(float(i) * 0.05f) * stepTime * kRpmToRadiansPerSecond);
}

void Tornado::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    worldPoint = D3D9::Vec3TransformCoord(params.point, *world);
}

void Tornado::Update(Particle* p, System* system) {
    const Vec3& c = p->global ? worldPoint : params.point;
    // Widened to 64 bits so that a long-lived particle's age times 20 cannot overflow. Age 30 of
    // 80 gives entry 7; a particle without a lifetime stays at entry 0.
    const int64_t phase = p->lifetime == 0 ? 0 : int64_t(p->age) * 20 / p->lifetime;
    const Matrix& m = params.rotations[std::clamp<int64_t>(phase, 0, kPhases - 1)];
    const float step = system->GetStepTime();
    const Vec3 r = Sub(p->position, c);
    const float axial = Dot(p->velocity, params.axis) * step;
    const Vec3 target = Add(D3D9::Vec3TransformNormal(r, m), Scale(params.axis, axial));
    const Vec3 free = Add(r, Scale(p->velocity, step));
    // Adds what is missing between where the particle would drift and where the rotation wants it,
    // turned back into a speed. The drift cancels out, so apart from motion along the axis the old
    // velocity is replaced: at radius 2 and 18 degrees a step, at 20 steps per second, the speed
    // becomes about 12.5.
    p->velocity = Add(p->velocity, Scale(Sub(target, free), float(system->GetRate())));
}

// ---- wind ---------------------------------------------------------------------------------------

void Wind::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadFloatParam(e, Names().acceleration, params.strength);
}

void Wind::FinishLoad() {
    params.strength = std::clamp(params.strength, 0.0f, 1.0f);
    params.wind = {0, 0, 0};
}

void Wind::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    // Sampled once at the emitter's world origin, the matrix's translation row, so all its
    // particles share one wind.
    params.wind = Scale(WindAt(world->m[3][0], world->m[3][1], GetClock()), params.strength);
}

void Wind::Update(Particle* p, System* /*system*/) {
    // The vector is in world axes, so local particles are left out. It is added whole at each
    // step, without the step time, and builds up from step to step.
    if (p->global) p->velocity = Add(p->velocity, params.wind);
}

// ---- random speed -------------------------------------------------------------------------------

void RandomSpeed::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadFloatRange(e, Names().velocity, params.min, params.max);
}

void RandomSpeed::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    QAR::IRandomGenerator& g = Draws();
    int32_t a = g.Range(-50, 50);
    const int32_t b = g.Range(-50, 50), c = g.Range(-50, 50);
    // Three zeros have no direction to normalise, so x is nudged to 1.
    if (a == 0 && b == 0 && c == 0) a = 1;
    const float speed = params.min + (params.max - params.min) * DrawUnit();
    p->velocity = Add(p->velocity, RandomSpeedDirection({float(a), float(b), float(c)}, speed));
}

void RandomSpeedSpray::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadFloatRange(e, n.velocity, params.min, params.max);
    ReadFloatParam(e, n.sprayAngle, params.sprayAngle);
    ReadVectorParam(e, n.direction, params.direction);
}

void RandomSpeedSpray::FinishLoad() {
    Params& s = params;
    if (Dot(s.direction, s.direction) < 0.01f) s.direction = {0, 0, 1};
    s.direction = D3D9::Vec3Normalize(s.direction);
    // The helper axis must not be parallel to the direction, or the cross product vanishes: x
    // serves unless the direction lies almost along x, then y.
    const Vec3 h = std::fabs(std::fabs(s.direction.x) - 1) < 0.01f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    s.side1 = D3D9::Vec3Normalize(Cross(s.direction, h));
    s.side2 = D3D9::Vec3Normalize(Cross(s.direction, s.side1));
    s.sprayAngle = std::clamp(s.sprayAngle, 0.0f, 180.0f);
    // The sides get the length of the half-angle's tangent: 90 degrees gives 1, so a full side
    // draw tilts the direction by 45 degrees.
    const float spread = float(std::tan(double(s.sprayAngle) * 0.5 * kRadiansPerDegreeForces));
    s.side1 = Scale(s.side1, spread);
    s.side2 = Scale(s.side2, spread);
    worldDirection = s.direction;
    worldSide1 = s.side1;
    worldSide2 = s.side2;
}

void RandomSpeedSpray::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    // The three vectors are left unnormalised: a uniform scale of the emitter stretches them alike
    // and drops out when OnBirth normalises their sum.
    worldDirection = D3D9::Vec3TransformNormal(params.direction, *world);
    worldSide1 = D3D9::Vec3TransformNormal(params.side1, *world);
    worldSide2 = D3D9::Vec3TransformNormal(params.side2, *world);
}

void RandomSpeedSpray::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    const bool world = p->global;
    // Separate statements fix the order of the draws, s2 first. Swapping them would give the same
    // seed different particles.
    const float s2 = DrawSigned();
    const float s1 = DrawSigned();
    // Independent draws on both sides make the spray's section a square, so its corners reach past
    // the half angle: for 90 degrees up to about 54.7 instead of 45.
    const Vec3 side = Add(Scale(world ? worldSide1 : params.side1, s1), Scale(world ? worldSide2 : params.side2, s2));
    const Vec3 d = D3D9::Vec3Normalize(Add(world ? worldDirection : params.direction, side));
    const float speed = params.min + (params.max - params.min) * DrawUnit();
    p->velocity = Add(p->velocity, RandomSpeedDirection(d, speed));
}

}  // namespace ZQ::Particles
