// Placement behaviours: shapes, heights, the polyline, emanation and the terrain gradient.
#include "ZQ/Particles/parPlacement.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "QAR/crXml.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Particles/parFiles.h"

namespace ZQ::Particles {

namespace {

// Moves newborn particles onto shapes, sets heights from the world, copies state from existing
// particles and bends velocities along the terrain. Behaviours are registered by name, read their
// parameters in Load and act on one particle at a time in OnBirth or Update. Circle, sphere and
// line offsets are added to the position the particle already has, so such displacers add up.
// Local particles use the file's coordinates, global ones the copies that SetTransform turned by
// the world matrix, so SetTransform has to run before global births. The polyline's lists cross
// threads under one lock.
constexpr float kTwoPi = 6.2831855f;
// Set on objects left out of drawing: their polyline is not read.
constexpr uint32_t kHiddenObjectFlag = 0x2000;

// Guards every polyline displacer's point lists; taken alone.
QAR::CriticalSection& PolylineLock() {
    // One lock serves all instances. OnBirth holds it while calling PointAlong, which takes it
    // again, so it must be a lock its own thread can enter twice.
    static QAR::CriticalSection lock;
    return lock;
}

// The axes of a ring about a normal: normal (0, 0, 0) stands for (0, 0, 1).
void RingSides(Vec3& normal, Vec3& side1, Vec3& side2) {
    if (normal.x == 0 && normal.y == 0 && normal.z == 0) normal = {0, 0, 1};
    normal = D3D9::Vec3Normalize(normal);
    // The helper axis must not run along the normal, or the cross product collapses. A normal of
    // (1, 0, 0) takes the y axis; (0, 0, 1) takes x and gives side1 (0, 1, 0) and side2 (-1, 0,
    // 0).
    const Vec3 h = std::fabs(std::fabs(normal.x) - 1) < 0.01f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    side1 = D3D9::Vec3Normalize(Cross(normal, h));
    side2 = D3D9::Vec3Normalize(Cross(normal, side1));
}

// Leaves 0 <= inner <= outer, so that the draw between them in OnBirth is a distance: 3 and -1
// become 0 and 3.
void OrderRadii(float& inner, float& outer) {
    if (inner > outer) std::swap(inner, outer);
    inner = std::max(inner, 0.0f);
    outer = std::max(outer, 0.0f);
}

// Radius for a particle: a global particle's shape is scaled with the system.
float RadiusFor(const Particle& p, float radius, float scale) { return p.global ? radius * scale : radius; }

Behavior* NewCircle() { return new DisplacerCircle(); }
Behavior* NewCircleRegular() { return new DisplacerCircleRegular(); }
Behavior* NewSphere() { return new DisplacerSphere(); }
Behavior* NewLine() { return new DisplacerLine(); }
Behavior* NewPolyLine() { return new DisplacerPolyLine(); }
Behavior* NewEmanate() { return new Emanate(); }
Behavior* NewTerrainGradient() { return new TerrainGradient(); }

// With surface set, the displacer takes the highest of three heights and does not look at source;
// everyStep repeats the placement after birth.
struct HeightKind {
    const char* name;
    ParticleHeight source;
    bool surface, everyStep;
};
// A row's index is the template argument used in RegisterPlacementBehaviors, so rows and
// registrations have to change together.
const HeightKind kHeightKinds[] = {
    {"displacer-terrain-birth", ParticleHeight::Terrain, false, false},
    {"displacer-water-birth", ParticleHeight::Water, false, false},
    {"displacer-surface-birth", ParticleHeight::Walkable, true, false},
    {"displacer-terrain", ParticleHeight::Terrain, false, true},
    {"displacer-water", ParticleHeight::Water, false, true},
    {"displacer-surface", ParticleHeight::Walkable, true, true},
};
// The factory takes no arguments, so the row is compiled in: NewHeightDisplacer<4> builds
// "displacer-water", which follows the water at every step.
template <int I>
Behavior* NewHeightDisplacer() {
    const HeightKind& k = kHeightKinds[I];
    // The displacer keeps the name pointer itself; the table's names are literals and outlive it.
    return new HeightDisplacer(k.source, k.surface, k.everyStep, k.name);
}

}  // namespace

void RegisterPlacementBehaviors() {
    RegisterBehavior("displacer-circle", NewCircle);
    RegisterBehavior("displacer-circle-regular", NewCircleRegular);
    RegisterBehavior("displacer-sphere", NewSphere);
    RegisterBehavior("displacer-line", NewLine);
    RegisterBehavior("displacer-poly-line", NewPolyLine);
    RegisterBehavior(kHeightKinds[0].name, NewHeightDisplacer<0>);
    RegisterBehavior(kHeightKinds[1].name, NewHeightDisplacer<1>);
    RegisterBehavior(kHeightKinds[2].name, NewHeightDisplacer<2>);
    RegisterBehavior(kHeightKinds[3].name, NewHeightDisplacer<3>);
    RegisterBehavior(kHeightKinds[4].name, NewHeightDisplacer<4>);
    RegisterBehavior(kHeightKinds[5].name, NewHeightDisplacer<5>);
    RegisterBehavior("emanate", NewEmanate);
    RegisterBehavior("terrain-gradient-velocity", NewTerrainGradient);
}

float TransformScale(const Matrix& w) {
    const float n = w.m[0][0] * w.m[0][0] + w.m[0][1] * w.m[0][1] + w.m[0][2] * w.m[0][2];
    // A zero row must not reach the inverse square root. The 0 returned puts global newborns on
    // the shape's centre.
    return n == 0 ? 0.0f : FastInvSqrt(n);
}

// The 0.1 lifts products that land just under a whole centimetre: 0.29 as a float gives 28.999999,
// then 29.1, then 29.
int32_t ToCentimetres(float metres) { return ClampToInt(std::trunc(double(metres) * 100.0 + 0.1)); }

// ---- circle -------------------------------------------------------------------------------------

void DisplacerCircle::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadVectorParam(e, n.pos, params.centre);
    ReadVectorParam(e, n.normal, params.normal);
    ReadFloatParam(e, n.radiusInner, params.inner);
    ReadFloatParam(e, n.radius, params.outer);
}

void DisplacerCircle::FinishLoad() {
    // The file gives just the normal; the two axes in the ring's plane are derived once here,
    // since OnBirth needs them at every birth.
    RingSides(params.normal, params.side1, params.side2);
    OrderRadii(params.inner, params.outer);
    // Serves as an identity transform until SetTransform brings the real one.
    rotatedCentre = params.centre;
    scale = 1;
}

void DisplacerCircle::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    // The translation is left out because the centre is an offset added to the particle's own
    // position.
    rotatedCentre = D3D9::Vec3TransformNormal(params.centre, *world);
    scale = TransformScale(*world);
}

void DisplacerCircle::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    float a = DrawSigned();
    const float b = DrawSigned();
    // Two zero draws have no direction to normalise; this one falls on side1.
    if (a == 0 && b == 0) a = 0.2f;
    const Vec3 v = D3D9::Vec3Normalize(Add(Scale(params.side1, a), Scale(params.side2, b)));
    // Inner 1, outer 3 and a draw of 0.5 give radius 2; a global particle with scale 0.5 gets 1.
    const float r = RadiusFor(*p, params.inner + (params.outer - params.inner) * DrawUnit(), scale);
    p->position = Add(p->position, Add(p->global ? rotatedCentre : params.centre, Scale(v, r)));
}

// ---- regular circle -----------------------------------------------------------------------------

void DisplacerCircleRegular::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadVectorParam(e, n.pos, params.centre);
    ReadFloatParam(e, n.radiusInner, params.radius);
    ReadIntParam(e, n.segments, params.segments);
}

void DisplacerCircleRegular::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    rotatedCentre = D3D9::Vec3TransformNormal(params.centre, *world);
    scale = TransformScale(*world);
}

void DisplacerCircleRegular::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    // A negative count has no corners either.
    if (params.segments <= 0) return;
    // The corner is used before the counter moves on: 4 segments place newborns at 0, 90, 180 and
    // 270 degrees, then at 0 again.
    const float angle = float(nextSegment) * kTwoPi / float(params.segments);
    nextSegment = (nextSegment + 1) % params.segments;
    const float r = RadiusFor(*p, params.radius, scale);
    // The polygon stays in the XY plane; the transform turns its centre and scales its radius.
    const Vec3 offset{r * std::cos(angle), r * std::sin(angle), 0};
    p->position = Add(p->position, Add(p->global ? rotatedCentre : params.centre, offset));
}

// ---- sphere -------------------------------------------------------------------------------------

void DisplacerSphere::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadVectorParam(e, n.pos, params.centre);
    ReadFloatParam(e, n.radiusInner, params.inner);
    ReadFloatParam(e, n.radius, params.outer);
}

void DisplacerSphere::FinishLoad() {
    OrderRadii(params.inner, params.outer);
    rotatedCentre = params.centre;
    scale = 1;
}

void DisplacerSphere::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    rotatedCentre = D3D9::Vec3TransformNormal(params.centre, *world);
    scale = TransformScale(*world);
}

void DisplacerSphere::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    Vec3 v;
    v.x = DrawSigned();
    v.y = DrawSigned();
    v.z = DrawSigned();
    // A zero vector cannot be normalised, so +x stands in.
    if (v.x == 0 && v.y == 0 && v.z == 0) v.x = 1;
    v = D3D9::Vec3Normalize(v);
    const float r = RadiusFor(*p, params.inner + (params.outer - params.inner) * DrawUnit(), scale);
    p->position = Add(p->position, Add(p->global ? rotatedCentre : params.centre, Scale(v, r)));
}

// ---- line ---------------------------------------------------------------------------------------

void DisplacerLine::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadVectorParam(e, Names().pos1, params.end1);
    ReadVectorParam(e, Names().pos2, params.end2);
}

void DisplacerLine::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    // The matrix's own scale is in the turned ends, so no separate factor is kept as for the
    // circle.
    rotatedEnd1 = D3D9::Vec3TransformNormal(params.end1, *world);
    rotatedEnd2 = D3D9::Vec3TransformNormal(params.end2, *world);
}

void DisplacerLine::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    // Ends (0, 0, 0) and (4, 0, 0) with t = 0.25 give (1, 0, 0).
    const float t = DrawUnit();
    const Vec3& a = p->global ? rotatedEnd1 : params.end1;
    const Vec3& b = p->global ? rotatedEnd2 : params.end2;
    p->position = Add(p->position, Add(a, Scale(Sub(b, a), t)));
}

// ---- polyline -----------------------------------------------------------------------------------

void DisplacerPolyLine::ReadPolyLine() {
    if (IsDeviceThread() || !m_owner) return;
    IParticleWorld* world = GetParticleWorld();
    if (!world || (world->GetParticleObjectFlags(m_owner) & kHiddenObjectFlag)) return;
    // The script runs outside the lock: the lock guards the lists only.
    std::vector<QAR::Point> points;
    world->GetParticlePolyline(m_owner, points);
    // An empty answer leaves a list that is already waiting in place.
    if (points.empty()) return;
    std::lock_guard<QAR::CriticalSection> lock(PolylineLock());
    m_incoming.clear();
    for (const QAR::Point& q : points) {
        Point entry;
        entry.local = {float(q.x) * 0.01f, float(q.y) * 0.01f, float(q.z) * 0.01f};
        if (!m_incoming.empty()) {
            const Point& last = m_incoming.back();
            const Vec3 d = Sub(entry.local, last.local);
            // The running length from the first point: points at 0, 300 and 700 cm on one axis get
            // 0, 3 and 7 m.
            entry.length = last.length + std::sqrt(Dot(d, d));
        }
        m_incoming.push_back(entry);
    }
    // The world positions are still unset here; SetTransform takes the list over and fills them
    // with its matrix.
    m_waiting = true;
}

size_t DisplacerPolyLine::CurrentPointCount() {
    std::lock_guard<QAR::CriticalSection> lock(PolylineLock());
    return m_current.size();
}

// Asks for points while none are current, and reports done in either case. The count's lock is
// released before the script runs. Once a list is current, later changes to the script's polyline
// are not picked up from here.
bool DisplacerPolyLine::IsDone() {
    if (CurrentPointCount() == 0) ReadPolyLine();
    return true;
}

void DisplacerPolyLine::SetTransform(const Matrix* world, const Matrix* /*view*/) {
    std::lock_guard<QAR::CriticalSection> lock(PolylineLock());
    if (m_waiting) {
        // The swap leaves the old points in m_incoming; ReadPolyLine clears them before it fills
        // the list again.
        m_current.swap(m_incoming);
        m_waiting = false;
    }
    // Recomputed at each call, as the transform may have changed. Lengths stay local, so a
    // distance picks the same spot in both spaces.
    for (Point& q : m_current) q.world = D3D9::Vec3TransformCoord(q.local, *world);
}

void DisplacerPolyLine::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    std::lock_guard<QAR::CriticalSection> lock(PolylineLock());
    const size_t n = m_current.size();
    if (n == 0) {
        // Age equal to lifetime marks the newborn as spent.
        p->lifetime = 1;
        p->age = 1;
        return;
    }
    // One point draws nothing: every newborn sits on it.
    p->position = PointAlong(n == 1 ? 0.0f : DrawUnit() * m_current.back().length, p->global);
}

Vec3 DisplacerPolyLine::PointAlong(float d, bool world) {
    std::lock_guard<QAR::CriticalSection> lock(PolylineLock());
    const size_t n = m_current.size();
    if (n == 0) return {0, 0, 0};
    const auto at = [&](size_t i) { return world ? m_current[i].world : m_current[i].local; };
    if (n == 1) return at(0);
    // Finds the first point whose length reaches d, or the last one. Lengths 0, 3, 7 and d = 5
    // stop at i = 2, and f = (5 - 3) / 4 = 0.5 gives the middle of the second segment.
    size_t i = 1;
    while (i < n - 1 && m_current[i].length < d) ++i;
    // Coincident points give a span near 0; the segment's start is used then instead of a
    // division. A d beyond the last length continues in the last segment's direction.
    const float span = m_current[i].length - m_current[i - 1].length;
    const float f = span > 0.0001f ? (d - m_current[i - 1].length) / span : 0.0f;
    return Add(at(i - 1), Scale(Sub(at(i), at(i - 1)), f));
}

// ---- height displacers --------------------------------------------------------------------------

Behavior* HeightDisplacer::Clone() const {
    // CopyFrom does not carry the four constructor values, so they are passed here. The copy's
    // matrix stays identity until its own SetTransform.
    auto* copy = new HeightDisplacer(m_source, m_surface, m_everyStep, m_typeName);
    copy->CopyFrom(this);
    return copy;
}

void HeightDisplacer::CopyFrom(const Behavior* other) {
    CopyBase(*other);
    const auto* o = dynamic_cast<const HeightDisplacer*>(other);
    if (!o) return;
    distanceMin = o->distanceMin;
    distanceMax = o->distanceMax;
}

void HeightDisplacer::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadFloatRange(e, Names().distance, distanceMin, distanceMax);
}

// Takes and returns whole centimetres. No world and a failed sample both count as height 0.
int32_t HeightDisplacer::HeightAt(int32_t x, int32_t y) const {
    IGroundHeights* world = GetGroundHeights();
    int32_t h = 0;
    if (!world) return h;
    if (!m_surface) {
        if (!world->SampleParticleHeight(m_source, x, y, h)) h = 0;
        return h;
    }
    int32_t terrain = 0, water = 0, walkable = 0;
    if (!world->SampleParticleHeight(ParticleHeight::Terrain, x, y, terrain)) terrain = 0;
    if (!world->SampleParticleHeight(ParticleHeight::Water, x, y, water)) water = 0;
    if (!world->SampleParticleHeight(ParticleHeight::Walkable, x, y, walkable)) walkable = 0;
    return std::max({terrain, water, walkable});
}

void HeightDisplacer::Place(Particle* p) const {
    // The world is sampled at world coordinates, so a local particle is carried there first.
    const Vec3 at = p->global ? p->position : D3D9::Vec3TransformCoord(p->position, m_world);
    const int32_t h = HeightAt(ToCentimetres(at.x), ToCentimetres(at.y));
    p->position.z = float(h) * 0.01f + p->heightOffset;
    // Goes back to local height by the translation alone: a system at height 10 stores world
    // height 12.5 as 2.5. This undoes the transform as long as z is neither tilted nor scaled.
    if (!p->global) p->position.z -= m_world.m[3][2];
}

void HeightDisplacer::OnBirth(Particle* p, ParticleArray& /*particles*/, Behavior* /*emitter*/) {
    // Drawn once and kept in the particle, so the every-step kinds hold one clearance instead of
    // jumping about.
    p->heightOffset = distanceMin + (distanceMax - distanceMin) * DrawUnit();
    Place(p);
}

void HeightDisplacer::Update(Particle* p, System* /*system*/) {
    if (m_everyStep) Place(p);
}

// ---- emanate ------------------------------------------------------------------------------------

void Emanate::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    const FileNames& n = Names();
    ReadBinsParam(e, n.targetBins, params.targetBins);
    ReadBoolParam(e, n.emanateCopyPos, params.copyPos);
    ReadBoolParam(e, n.emanateCopyRot, params.copyRot);
    ReadBoolParam(e, n.emanateCopySize, params.copySize);
    ReadBoolParam(e, n.emanateCopyVel, params.copyVel);
    ReadBoolParam(e, n.emanateCopyRotvel, params.copyRotVel);
    ReadBoolParam(e, n.emanateCopyColor, params.copyColor);
    ReadBoolParam(e, n.emanateCopyAlpha, params.copyAlpha);
}

void Emanate::OnBirth(Particle* p, ParticleArray& particles, Behavior* /*emitter*/) {
    const int32_t n = int32_t(std::min<size_t>(particles.size(), size_t(INT32_MAX)));
    int32_t i = 0;
    bool found = false;
    // Probes at random instead of searching, so a sparsely filled bin can be missed. Testing n > 0
    // first keeps an empty array from asking for the range 0 to -1.
    for (int tries = 0; tries < kMaxTries && n > 0 && !found; ++tries) {
        i = Draws().Range(0, n - 1);
        found = (particles[size_t(i)].bins & params.targetBins) != 0;
    }
    if (!found) {
        // Without a source the newborn is older than its lifetime at once. The sum is made in
        // double, so the largest lifetime saturates instead of overflowing.
        p->age = ClampToInt(double(p->lifetime) + 1);
        return;
    }
    const Particle s = particles[size_t(i)];
    const Params& c = params;
    if (c.copyPos) p->position = s.position;
    if (c.copyRot) p->rotation = s.rotation;
    if (c.copySize) {
        p->sizeX = s.sizeX;
        p->sizeY = s.sizeY;
    }
    if (c.copyVel) p->velocity = s.velocity;
    if (c.copyRotVel) p->rotationSpeed = s.rotationSpeed;
    // Alpha is the top byte: 0x80112233 taking the colour of 0xFF445566 becomes 0x80445566.
    if (c.copyColor) p->colour = (p->colour & 0xFF000000u) | (s.colour & 0xFFFFFFu);
    if (c.copyAlpha) p->colour = (p->colour & 0xFFFFFFu) | (s.colour & 0xFF000000u);
}

// ---- terrain gradient ---------------------------------------------------------------------------

void TerrainGradient::Load(const QAR::IXmlElement& e) {
    Behavior::Load(e);
    ReadFloatParam(e, Names().prevSpeedMul, params.previousSpeed);
    ReadFloatParam(e, Names().gradSpeedMul, params.gradient);
}

void TerrainGradient::Update(Particle* p, System* /*system*/) {
    // A local position is not a world position, so there is nothing to sample the terrain with.
    if (!p->global) return;
    ParticleNormal n;
    IGroundHeights* world = GetGroundHeights();
    if (!world || !world->SampleParticleNormal(false, ToCentimetres(p->position.x), ToCentimetres(p->position.y), n))
        n = ParticleNormal{};
    Vec3 g{0, 0, 0};
    // The vector lies in the surface and points downhill: normal (0.6, 0, 0.8) gives (0.6, 0,
    // -0.45), whose dot product with the normal is 0. A normal with almost no z would blow up the
    // division and adds no slide.
    if (std::fabs(n.z) > 0.0001f)
        g = Scale(Vec3{n.x, n.y, -(n.x * n.x + n.y * n.y) / n.z}, params.gradient);
    // Applied once per step, without the step's length: a previousSpeed of 0.5 halves the old
    // velocity each time.
    p->velocity = Add(Scale(p->velocity, params.previousSpeed), g);
}

}  // namespace ZQ::Particles
