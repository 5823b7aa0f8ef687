// Bouncing projectiles: the flight step, its terrain and triangle contacts, and persistence.
#include "VYK/World/geBounce.h"

#include <cmath>
#include <cstring>

#include "QAR/crBytes.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

namespace Bounce {

// Flies a projectile one fixed step at a time, bounces it and stores its state as bytes. Simulate
// moves the position along the velocity, cuts the path at the terrain, then collects nearby
// block-pass triangles and lets each hit cut it again, so the contact left at the end is the
// nearest one found. Only then does it reflect, damp and apply gravity. The contact flag and last
// normal it leaves in the controller feed the triangle test of the next step. The persistence half
// walks the same float fields in one fixed order for writing and reading.
int32_t Trunc(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

QAR::Point ToPoint(const QAR::Vec3f& v) { return QAR::Point{Trunc(v.x), Trunc(v.y), Trunc(v.z)}; }
// Whole numbers above 2^24 in size may be rounded, since a float holds 24 significant bits.
QAR::Vec3f ToVec(const QAR::Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

}  // namespace Bounce

namespace {

using QAR::Vec3f;

constexpr int kBlockPassKind = kSurfaceKindBlockPass;
constexpr int32_t kTriangleSearchHalfWidth = 1100;
constexpr int kTerrainSearchRounds = 64;

Vec3f Add(const Vec3f& a, const Vec3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f Sub(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3f Scale(const Vec3f& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float Dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const Vec3f& a) { return std::sqrt(Dot(a, a)); }
Vec3f Cross(const Vec3f& a, const Vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3f Normalized(const Vec3f& a) {
    const float length = Length(a);
    // A zero vector stays zero instead of dividing by zero, so a projectile that does not move
    // gets no NaN direction.
    return length > 0 ? Scale(a, 1.0f / length) : Vec3f{};
}
bool Same(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Finite(const Vec3f& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// The visible terrain height at the truncated point.
float Height(IObjectRealm& terrain, float x, float y) {
    return float(terrain.SampleTerrainHeight(QAR::Point{Bounce::Trunc(x), Bounce::Trunc(y), QAR::NoZ}));
}

bool HasTerrain(IObjectRealm& terrain) { return terrain.SampleTerrainHeight(QAR::Point{0, 0, 0}) != QAR::NoZ; }

// The map visitor gathering block-pass triangles whose corners all lie in the line area.
class EnumCollectBounceSurfaces : public IMapEnum {
public:
    // Holds references to the area and the output list, so both must outlive the visitor.
    EnumCollectBounceSurfaces(const CMapAreaLine& area, std::vector<BounceTriangle>& out) : m_area(area), m_out(out) {}

    int Visit(GameObject* object) override {
        if (object->GetFlags() & gofFreeFlag) return 0;
        const Entity* entity = object->GetEntity();
        if (!entity || !NearArea(*object, *entity)) return 0;
        CollisionSurfaceCache::Get().GetSurfaces(m_surfaces, kBlockPassKind, object);
        for (const Entity::Surface& s : m_surfaces) {
            bool inside = true;
            // One corner without a height rejects the whole triangle, because ToVec would pass its
            // z on as an ordinary coordinate.
            for (const QAR::Point& c : s.corners) inside = inside && c.HasZ() && m_area.Contains(c);
            if (inside) {
                m_out.push_back({{Bounce::ToVec(s.corners[0]), Bounce::ToVec(s.corners[1]),
                                  Bounce::ToVec(s.corners[2])}});
            }
        }
        return 0;
    }

private:
    // The state's surface bounds turned any way about the object's position and scaled: a box
    // around them all, so an object outside the area is skipped before its surfaces are placed.
    bool NearArea(const GameObject& object, const Entity& entity) const {
        // GetStateSurfacesBounds writes nothing when the object's state is not found, so these
        // zeros stay and the kind test below skips the object.
        QAR::Box local{};
        uint32_t kinds = 0;
        entity.GetStateSurfacesBounds(object.m_state, local, kinds);
        if (!(kinds & (1u << kBlockPassKind))) return false;
        // Largest absolute coordinate of the bounds, kept in 64 bits so that neither the absolute
        // value nor the scaling overflows. With a largest coordinate of 500 and a scale of 100 the
        // reach becomes 500 * 2 * 100 / 100 + 1 = 1001. The cap of 2^28 lets it fit the 32-bit
        // radius below.
        int64_t reach = 0;
        for (int32_t v : {local.min.x, local.min.y, local.min.z, local.max.x, local.max.y, local.max.z})
            reach = std::max<int64_t>(reach, std::abs(int64_t{v}));
        // Any turn keeps a corner within sqrt(3) times its largest coordinate: twice is plenty.
        reach = std::min<int64_t>(reach * 2 * object.m_scale / 100 + 1, 1 << 28);
        QAR::Point at;
        object.GetVisualPos(at, object.GetAnimTime(), false);
        const int32_t r = int32_t(reach);
        const QAR::Box world{{at.x - r, at.y - r, QAR::NoZ}, {at.x + r + 1, at.y + r + 1, QAR::NoZ}};
        return m_area.TestSlotRect(world) != kSlotOutside;
    }

    const CMapAreaLine& m_area;
    std::vector<BounceTriangle>& m_out;
    WorldSurfaces m_surfaces;
};

}  // namespace

// Narrows the segment from both ends. The end points are taken by value because the search moves
// them, and hit is written only on success.
bool IntersectSegmentWithTerrain(Vec3f s, Vec3f t, IObjectRealm& terrain, Vec3f& hit) {
    if (!Finite(s) || !Finite(t) || !HasTerrain(terrain)) return false;
    float hS = Height(terrain, s.x, s.y);
    float hT = Height(terrain, t.x, t.y);
    // Simulate leaves a projectile that hit the ground at exactly the sampled height; without this
    // lift its next step would fail the test below and could pass through the terrain.
    if (s.z == hS) s.z += 2;
    if (!(s.z > hS && t.z < hT)) return false;
    for (int round = 1;; ++round) {
        // The change in clearance from S to T. With S 10 above the ground and T 30 below, d is -40
        // and k is -10 / -40 = 0.25, a quarter of the way along. The midpoint stands in if
        // rounding makes d zero.
        const float d = (t.z - s.z) - (hT - hS);
        const float k = d == 0 ? 0.5f : (hS - s.z) / d;
        const Vec3f m = Add(s, Scale(Sub(t, s), k));
        const float hM = Height(terrain, m.x, m.y);
        const Vec3f st = Sub(t, s);
        // The tolerances alone need not end it (a cliff sampled at whole units can miss both).
        if (std::fabs(hM - m.z) < 1 || Dot(st, st) < 1 || round == kTerrainSearchRounds) {
            // The hit takes the terrain's height rather than the segment's, so it lies exactly on
            // the sampled ground.
            hit = {m.x, m.y, hM};
            return true;
        }
        // Replacing the end on the same side keeps S above the terrain and T below it, which the
        // interpolation of the next round needs.
        if (m.z < hM) {
            t = m;
            hT = hM;
        } else {
            s = m;
            hS = hM;
        }
    }
}

Vec3f TerrainNormalAt(IObjectRealm& terrain, int32_t x, int32_t y) {
    const float fx = float(x), fy = float(y);
    const float hW = Height(terrain, fx - 50, fy), hE = Height(terrain, fx + 50, fy);
    const float hS = Height(terrain, fx, fy - 50), hN = Height(terrain, fx, fy + 50);
    const Vec3f u = Sub(Vec3f{fx - 50, fy, hW}, Vec3f{fx + 50, fy, hE});
    const Vec3f v = Sub(Vec3f{fx, fy - 50, hS}, Vec3f{fx, fy + 50, hN});
    // Before scaling, the product is (100 * (hW - hE), 100 * (hS - hN), 10000), so its z is
    // positive. Ground 100 units higher in the east than in the west gives about (-0.71, 0, 0.71),
    // leaning away from the rise.
    return Normalized(Cross(u, v));
}

bool IntersectSegmentTerrainWithNormal(Vec3f& hit, const Vec3f& s, const Vec3f& t, Vec3f& normal) {
    IObjectRealm* realm = GetObjectRealm();
    if (!realm || !IntersectSegmentWithTerrain(s, t, *realm, hit)) return false;
    normal = TerrainNormalAt(*realm, Bounce::Trunc(hit.x), Bounce::Trunc(hit.y));
    return true;
}

// Appends to the list without clearing it, and adds nothing when there is no current map.
void CollectBounceTriangles(const QAR::Point& start, const QAR::Point& end, std::vector<BounceTriangle>& out) {
    IMap* map = GetCurrentMap();
    if (!map) return;
    CMapAreaLine area(start, end, kTriangleSearchHalfWidth);
    EnumCollectBounceSurfaces visitor(area, out);
    map->Enum(&area, &visitor);
}

bool IntersectSegmentTriangle(const Vec3f& s, const BounceController& controller, const BounceTriangle& triangle,
                              const Vec3f& t, float& outT, Vec3f& hit, Vec3f& normal) {
    const Vec3f* c = triangle.corners;
    QAR::Plane plane;
    QAR::PlaneFromPoints(c[0], c[2], c[1], plane);
    const Vec3f n = plane.normal;
    const Vec3f move = Sub(t, s);
    const float facing = Dot(n, move);
    const float k = (Dot(n, c[0]) - Dot(n, s)) / facing;
    outT = k;
    // A movement parallel to the plane divides by zero above; the negated range test rejects the
    // resulting infinity or NaN too. outT is already written at this point, while hit and normal
    // change only on success.
    if (!(k >= 0 && k <= 1)) return false;
    const Vec3f x = Add(s, Scale(move, k));
    // Still touching this very plane: a larger start-off, so a thing resting on it can leave.
    const float minimum = controller.inContact && Same(n, controller.lastNormal) ? 0.00015f : 0.00003f;
    if (!(k > minimum) || !QAR::PointInTriangle3D(x, c[0], c[1], c[2])) return false;
    hit = x;
    // A negative product means the normal already opposes the movement: falling along (0, 0, -10)
    // onto (0, 0, 1) gives -10 and keeps it, while coming from below flips it.
    normal = facing < 0 ? n : Scale(n, -1);
    return true;
}

BounceStep Simulate(BounceController& b) {
    const float dt = b.step;
    float used = dt;
    const Vec3f d = Scale(b.velocity, dt);
    Vec3f e = Add(b.position, d);
    Vec3f n{};
    bool contact = false;
    Vec3f hit, normal;
    if (IntersectSegmentTerrainWithNormal(hit, b.position, e, normal)) {
        e = hit;
        n = normal;
        contact = true;
    }
    std::vector<BounceTriangle> triangles;
    // The terrain hit has already shortened the path, so triangles are searched only along the
    // part still flown.
    CollectBounceTriangles(Bounce::ToPoint(b.position), Bounce::ToPoint(e), triangles);
    for (const BounceTriangle& triangle : triangles) {
        float k;
        // Each later triangle is tested against the segment shortened by the earlier hits.
        if (IntersectSegmentTriangle(b.position, b, triangle, e, k, hit, normal)) {
            e = hit;
            n = normal;
            contact = true;
        }
    }
    if (contact) {
        const float length = Length(d);
        // Time flown up to the contact: a 0.1 second step stopped after a quarter of its path uses
        // 0.025 seconds. The remainder is not flown; the caller learns the used time from the
        // result.
        used = length > 0 ? dt * Length(Sub(b.position, e)) / length : 0;
        const Vec3f w{b.velocity.x, b.velocity.y, b.velocity.z + b.gravity * (dt - used)};
        // Mirrors the movement in the contact plane: (3, 0, -4) against (0, 0, 1) becomes (3, 0,
        // 4). Dividing by the normal's squared length makes its scale irrelevant.
        const Vec3f r = Sub(d, Scale(n, 2 * (Dot(d, n) / Dot(n, n))));
        b.velocity = Scale(Normalized(r), Length(w) * (1 - b.bounceLoss));
        b.lastNormal = n;
    }
    b.position = e;
    // Damping and gravity cover just the time flown. With damping 0.5 and 0.1 seconds used, 95
    // percent of the velocity remains.
    b.velocity = Scale(b.velocity, 1 - b.damping * used);
    b.velocity.z -= b.gravity * used;
    // Gravity may have turned the velocity back into the surface. Removing that part lets the
    // projectile slide: (3, 0, -1) on level ground becomes (3, 0, 0).
    if (contact && Dot(b.velocity, n) < 0) {
        const Vec3f unit = Normalized(n);
        b.velocity = Sub(b.velocity, Scale(unit, Dot(unit, b.velocity)));
    }
    b.inContact = contact;
    return BounceStep{Length(b.velocity) < 50, b.position, used};
}

// ---- persistence --------------------------------------------------------------------------------------

namespace {

// The 13 floats of the persisted form in order, with the contact word after the fourth.
void Floats(BounceController& b, float* out[13]) {
    float* fields[13] = {&b.gravity,     &b.damping,    &b.bounceLoss,   &b.step,         &b.position.x,
                         &b.position.y,  &b.position.z, &b.velocity.x,   &b.velocity.y,   &b.velocity.z,
                         &b.lastNormal.x, &b.lastNormal.y, &b.lastNormal.z};
    std::memcpy(out, fields, sizeof fields);
}

// Skips the contact word: float 3 is at byte 12, float 4 at 20, and the last, float 12, at 52,
// which ends the form at 56.
size_t FloatOffset(int i) { return i < 4 ? size_t(i) * 4 : size_t(i) * 4 + 4; }
constexpr size_t kContactOffset = 16;

}  // namespace

void PersistBounceController(const BounceController& controller, uint8_t out[kBouncePersistSize]) {
    // Floats needs a mutable controller, hence the copy. The object pointer is not stored.
    BounceController b = controller;
    float* fields[13];
    Floats(b, fields);
    for (int i = 0; i < 13; ++i) {
        uint32_t bits;
        std::memcpy(&bits, fields[i], 4);
        QAR::StoreLE32(out + FloatOffset(i), bits);
    }
    QAR::StoreLE32(out + kContactOffset, b.inContact ? 1u : 0u);
}

bool UnpersistBounceController(const uint8_t* data, size_t size, BounceController& out) {
    if (!data || size != kBouncePersistSize) return false;
    // Fields are read into a copy, so a non-finite number halfway through leaves the caller's
    // controller as it was. The copy also carries over the caller's object pointer.
    BounceController b = out;
    float* fields[13];
    Floats(b, fields);
    for (int i = 0; i < 13; ++i) {
        const uint32_t bits = QAR::LoadLE32(data + FloatOffset(i));
        std::memcpy(fields[i], &bits, 4);
        if (!std::isfinite(*fields[i])) return false;
    }
    b.inContact = data[kContactOffset] != 0;  // the low byte of the word; the rest means nothing
    out = b;
    return true;
}

}  // namespace VYK
