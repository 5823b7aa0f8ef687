#include "VYK/UI/uiPicking.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "QAR/crGeometry.h"
#include "QAR/crTerminal.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trRay.h"
#include "VYK/UI/uiFrameController.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geGrassObjects.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/UI/zqUserInterface.h"

namespace VYK {

namespace {

using D3D9::Vec3;

constexpr int32_t kNoCursor = 0x7FFFFFFF;
constexpr uint32_t kEfSelectable = 0x40000;
constexpr uint32_t kGofWaitingGC = 0x2000;
constexpr int64_t kFarDistance = 999999999999999;  // 10^15 - 1, squared world units
constexpr int32_t kMissed = 9999999;
constexpr size_t kCandidateRoom = 16384;
constexpr float kMapTop = 655.35f;  // metres: the highest 16-bit height

Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

int32_t Units(float metres) { return QAR::SaturateToInt32(double(metres) * 100.0); }
int32_t Trunc(float v) { return QAR::SaturateToInt32(double(v)); }

// The terrain's size in world units; negative sizes count as 0.
void MapSize(const TerrainCursor& cursor, int32_t& w, int32_t& h) {
    w = h = 0;
    if (!cursor.terrain) return;
    w = std::max(cursor.terrain->GetSizeX(), 0);
    h = std::max(cursor.terrain->GetSizeY(), 0);
}

int32_t GroundAt(int32_t x, int32_t y) { return WalkableSurfaces::GetHeight(x, y, true); }

// The direction through the pixel, scaled to the near plane (metres).
Vec3 PixelDirection(const PickCamera& camera, int32_t x, int32_t y) {
    const ZQ::Transform& t = camera.view.placement;
    const int32_t halfW = camera.width / 2, halfH = camera.height / 2;
    const float nx = halfW ? float(x - halfW) / float(halfW) : 0.0f;
    const float ny = halfH ? float(y - halfH) / float(halfH) : 0.0f;
    const float n = camera.view.zNear;
    const Vec3 forward = D3D9::Vec3Normalize(t.rows[2]);
    Vec3 d = Scale(forward, n);
    d = Add(d, Scale(t.rows[0], n * std::tan(camera.view.fovX * 0.5f) * nx));
    return Sub(d, Scale(t.rows[1], n * std::tan(camera.view.fovY * 0.5f) * ny));
}

// Where the pixel's ray leaves the map over its edges, nearest to the pixel on screen; false when
// no edge point projects.
bool EdgePoint(const PickCamera& camera, const Vec3& eye, const Vec3& d, int32_t w, int32_t h, int32_t x, int32_t y,
               QAR::Point& out) {
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    // Looking straight down has no horizontal direction: no edge to aim at.
    if (!(len > 0)) return false;
    const float ux = d.x / len, uy = d.y / len;
    const QAR::Point from{Units(eye.x), Units(eye.y), QAR::NoZ};
    const QAR::Point to{QAR::SaturateToInt32(double(from.x) + 2.0 * w * ux),
                        QAR::SaturateToInt32(double(from.y) + 2.0 * h * uy), QAR::NoZ};
    const QAR::Point corners[5] = {{0, 0, QAR::NoZ}, {w, 0, QAR::NoZ}, {w, h, QAR::NoZ}, {0, h, QAR::NoZ},
                                   {0, 0, QAR::NoZ}};
    bool found = false;
    int64_t best = 0;
    for (int e = 0; e < 4; ++e) {
        float t = 0;
        if (!QAR::SegmentIntersectionParam2D(from, to, corners[e], corners[e + 1], t) || t < 0) continue;
        QAR::Point p{QAR::SaturateToInt32(from.x + double(to.x - from.x) * t),
                     QAR::SaturateToInt32(from.y + double(to.y - from.y) * t), 0};
        p.z = GroundAt(p.x, p.y);
        ZQ::ScreenPoint s;
        if (!camera.view.GameToScreen(p, s)) continue;
        const int64_t dx = int64_t(s.x) - x, dy = int64_t(s.y) - y;
        const int64_t d2 = dx * dx + dy * dy;
        if (!found || d2 < best) {
            found = true;
            best = d2;
            out = p;
        }
    }
    return found;
}

// Where the view's centre line leaves the map volume (metres), or the eye; in world units.
QAR::Point VolumePoint(const Vec3& eye, const Vec3& forward, int32_t w, int32_t h) {
    struct Plane {
        Vec3 normal;
        float d;  // the plane: normal . p + d = 0
    };
    const float wm = float(w) * 0.01f, hm = float(h) * 0.01f;
    const Plane planes[5] = {{{0, 0, -1}, kMapTop}, {{0, 1, 0}, 0}, {{-1, 0, 0}, wm}, {{0, -1, 0}, hm}, {{1, 0, 0}, 0}};
    Vec3 best = eye;
    float bestDistance = -1;
    for (const Plane& plane : planes) {
        const float denominator = Dot(plane.normal, forward);
        if (denominator == 0) continue;
        const float t = -(Dot(plane.normal, eye) + plane.d) / denominator;
        const Vec3 p = Add(eye, Scale(forward, t));
        if (!(Dot(Sub(p, eye), forward) > 0)) continue;
        const float distance = Dot(Sub(p, eye), Sub(p, eye));
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = p;
        }
    }
    QAR::Point out{Units(best.x), Units(best.y), 0};
    out.z = GroundAt(out.x, out.y);
    return out;
}

}  // namespace

TerrainCursor::TerrainCursor() {
    for (QAR::Point& point : points) point = QAR::Point{0, 0, QAR::NoZ};
}

QAR::Point PickTerrainPoint(TerrainCursor& cursor, const PickCamera& camera, int32_t x, int32_t y) {
    const Vec3 eye = camera.view.placement.position;
    const Vec3 d = PixelDirection(camera, x, y);
    cursor.points[TerrainCursor::kRayFar] = QAR::Point{Trunc(d.x * 100 * 500), Trunc(d.y * 100 * 500), Trunc(d.z * 100 * 500)};
    int32_t w = 0, h = 0;
    MapSize(cursor, w, h);

    RayVec hit;
    const RayVec origin{eye.x * 100, eye.y * 100, eye.z * 100}, vector{d.x * 100, d.y * 100, d.z * 100};
    if (IntersectRayWalkable(hit, true, origin, vector, w, h)) return QAR::Point{Trunc(hit.x), Trunc(hit.y), Trunc(hit.z)};

    QAR::Point edge;
    if (EdgePoint(camera, eye, d, w, h, x, y, edge)) return edge;
    return VolumePoint(eye, D3D9::Vec3Normalize(camera.view.placement.rows[2]), w, h);
}

namespace {
// Guards the published points of every cursor; a leaf, held only for the copy.
std::mutex g_cursorPoints;

// Point by point rather than as one block: the compiler turns a block copy of this size into
// moves the thread checker does not see, and a reader that skipped the lock would go unreported.
void CopyPoints(const QAR::Point (&from)[4], QAR::Point (&to)[4]) {
    for (int i = 0; i < 4; ++i) to[i] = from[i];
}
}  // namespace

void UpdateTerrainCursor(TerrainCursor& cursor, const PickCamera& camera) {
    TerrainCursor work;
    work.map = cursor.map;
    work.terrain = cursor.terrain;
    {
        std::lock_guard<std::mutex> hold(g_cursorPoints);
        CopyPoints(cursor.points, work.points);
    }
    if (!camera.windowActive) {
        work.points[TerrainCursor::kCursorPoint] = QAR::Point{kNoCursor, kNoCursor, kNoCursor};
    } else {
        const Vec3& eye = camera.view.placement.position;
        work.points[TerrainCursor::kEye] = QAR::Point{Units(eye.x), Units(eye.y), Units(eye.z)};
        work.points[TerrainCursor::kCursorPoint] = PickTerrainPoint(work, camera, camera.mouseX, camera.mouseY);
        work.points[TerrainCursor::kCentrePoint] =
            PickTerrainPoint(work, camera, camera.screenWidth / 2, camera.screenHeight / 2);
    }
    std::lock_guard<std::mutex> hold(g_cursorPoints);
    CopyPoints(work.points, cursor.points);
}

QAR::Point CursorPoint(const TerrainCursor& cursor, TerrainCursor::PointIndex index) {
    std::lock_guard<std::mutex> hold(g_cursorPoints);
    return cursor.points[index];
}

void DrawTerrainCursor(const TerrainCursor& cursor) {
    const QAR::Point p = CursorPoint(cursor, TerrainCursor::kCursorPoint);
    if (p.z == kNoCursor) return;
    const float z = p.HasZ() ? float(p.z) : 0.0f;
    ZQ::DrawDebugSphere(Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, z * 0.01f}, 1.2f, 0xFFFFFFFFu);
}

GameObject* SelectableAncestor(GameObject* object) {
    // An attachment tree is short; the bound keeps a damaged one from looping.
    for (int depth = 0; object && depth < 256; ++depth, object = object->GetParent())
        if (object->GetEnumFlags() & kEfSelectable) return object;
    return nullptr;
}

GameObject* GetPreciseSelectionObject() {
    GameObject* o = ZQ::GetInterfacePicking().GetPreciseSelectionObject();
    // The table holds the objects of the frame shown: one may have gone since.
    if (!o || !IsLiveGameObject(o) || (o->GetFlags() & kGofWaitingGC)) return nullptr;
    return o;
}

void PickClosestObjectOnRay(const TerrainCursor& cursor, const QAR::Point& terrainHit, const QAR::Point& eye,
                            const QAR::Point& rayFar, const std::vector<GameObject*>& candidates,
                            bool selectableOnly, bool walkableOnly, PickResult& out) {
    const QAR::Vec3f origin{float(eye.x), float(eye.y), float(eye.z)};
    const QAR::Vec3f vector{float(rayFar.x), float(rayFar.y), float(rayFar.z)};
    RayGroundHit ground;
    ground.point = QAR::Vec3f{float(kMissed), float(kMissed), float(kMissed)};
    if (cursor.terrain) {
        RayVec hit{float(kMissed), float(kMissed), float(kMissed)};
        ground.hit = IntersectRaySurface(hit, *cursor.terrain, RayVec{origin.x, origin.y, origin.z},
                                         RayVec{vector.x, vector.y, vector.z});
        if (ground.hit) ground.point = QAR::Vec3f{hit.x, hit.y, hit.z};
    }
    out.hit = terrainHit;
    GameObject* drawn = GetPreciseSelectionObject();
    if (GameObject* precise = selectableOnly ? SelectableAncestor(drawn) : drawn) {
        out.nearest = precise;
        out.second = (precise->GetFlags() & gofEditorSelection) ? precise : nullptr;
        // The hit point is where the ray meets the object drawn under the pixel, else the ground
        // there: a point left unset would name the map's corner whenever the card names an object.
        QAR::Point hit;
        if (IntersectRayObject(*drawn, origin, vector, hit, walkableOnly, &ground, cursor.terrain)) out.hit = hit;
        return;
    }
    out.nearest = out.second = nullptr;
    uint64_t best = kFarDistance, best2 = kFarDistance;
    for (GameObject* c : candidates) {
        GameObject* result = c;
        if (selectableOnly) {
            if (c->GetClassFlags() & cfPointLight) continue;
            result = SelectableAncestor(c);
            if (!result) continue;
        }
        QAR::Point hit;
        if (!IntersectRayObject(*c, origin, vector, hit, walkableOnly, &ground, cursor.terrain)) continue;
        const uint64_t d = eye.DistSquared(hit);
        if (d < best) {
            best = d;
            out.nearest = result;
            out.hit = hit;
        }
        if (d < best2 && (result->GetFlags() & gofEditorSelection)) {
            best2 = d;
            out.second = result;
        }
    }
}

bool PickObjectAtScreenPoint(TerrainCursor& cursor, const PickCamera& camera, int32_t x, int32_t y,
                             bool selectableOnly, bool walkableOnly, PickResult& out, bool unpackGrass) {
    if (!camera.hasScene) return false;
    const QAR::Point t = PickTerrainPoint(cursor, camera, x, y);
    const Vec3& e = camera.view.placement.position;
    const QAR::Point eye{Units(e.x), Units(e.y), Units(e.z)};
    std::vector<GameObject*> candidates;
    candidates.reserve(kCandidateRoom);
    if (cursor.map) {
        const int32_t r = 2 * std::max(GetEntityExtents().maxSurfacesRadius, 0);
        QAR::Box box{{t.x - r, t.y - r, QAR::NoZ}, {t.x + r + 1, t.y + r + 1, QAR::NoZ}};
        box.AddPoint(QAR::Point{eye.x, eye.y, QAR::NoZ});
        if (!selectableOnly && unpackGrass) UnpackMapGrass(cursor.terrain, cursor.map, box);
        const uint32_t allOf = selectableOnly ? uint32_t(efVisible) : 0u;
        cursor.map->CollectBox(box, candidates, allOf, 0);
        cursor.map->CollectOutside(candidates, allOf, 0);
        if (candidates.size() > kCandidateRoom) candidates.resize(kCandidateRoom);
    }
    PickClosestObjectOnRay(cursor, t, eye, cursor.points[TerrainCursor::kRayFar], candidates, selectableOnly,
                           walkableOnly, out);
    return true;
}

GameObject* GetCursorObject(TerrainCursor& cursor, const PickCamera& camera, bool unpackGrass) {
    PickResult result;
    if (!IsMouseOverScene(camera)) return nullptr;
    if (!PickObjectAtScreenPoint(cursor, camera, camera.mouseX, camera.mouseY, false, false, result, unpackGrass))
        return nullptr;
    return result.nearest;
}

ZQ::View CurrentCameraView() {
    const ZQ::Engine* engine = ZQ::GetEngine();
    if (!engine) return ZQ::View{};
    // The device thread reads the view itself (the builder's writes come before the frame it
    // draws); other threads read the copy the engine publishes with each change, so a logic pass
    // never waits for the frame the builder holds the frame lock for.
    if (ZQ::IsDeviceThread()) return engine->GetCameraView();
    return engine->GetPublishedCameraView();
}

PickCamera CurrentPickCamera() {
    PickCamera camera;
    const ZQ::Engine* engine = ZQ::GetEngine();
    // The device thread picks in the frame it draws: the builder may be writing the next camera.
    const ZQ::View* drawn = engine ? engine->GetDrawnCameraView() : nullptr;
    camera.view = drawn ? *drawn : CurrentCameraView();
    camera.hasScene = engine && engine->HasTerrain();
    const QAR::Point mouse = QAR::Terminal::GetLastMousePos();
    camera.mouseX = mouse.x;
    camera.mouseY = mouse.y;
    camera.width = QAR::Terminal::GetScreenWidth();
    camera.height = QAR::Terminal::GetScreenHeight();
    camera.screenWidth = camera.width;
    camera.screenHeight = camera.height;
    camera.windowActive = !QAR::Terminal::GetWindowHandle() || QAR::Terminal::IsActive();
    camera.mouseInClient = QAR::Terminal::GetWindowHandle() && QAR::Terminal::IsMouseInClient();
    return camera;
}

}  // namespace VYK
