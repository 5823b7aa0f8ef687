// The shadow map's per-frame work. FitView at capacity (2048 points, 40 moveback steps) against a
// plain fit of the same points (their light-space bounding box, the least a fit can do), once for
// points spread over the view and once for points all on their hull (nothing for the octagon to
// drop); and against a fair plain fit that does FitView's whole job (the octagon, the moveback
// search, the caster planes) in plain scalar loops. AddObject over 10,000 objects against the bare threshold tests of the same objects, and
// against a plain collection of the same corners, and against a plain collection that also clips
// the objects crossing the view's edge as the design asks (the clipping's own cost printed beside).
// The Ratio benchmarks run both side by side and print engine / plain.
#include "ZQ/Shadow/reShadowmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Shadow/reShadowFit.h"

#include "BenchRatio.h"

namespace {

using D3D9::Vec3;

constexpr uint32_t kPoints = 2048;
constexpr size_t kObjects = 10000;

struct Random {
    uint32_t seed = 12345;
    float Next(float range) {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24) * range;
    }
};

void SetUpView(ZQ::SceneView& view) {
    view.view.zFar = 500;
    view.view.placement.LookAt({200, 320, 0}, {200, 200, 40}, {0, 0, 1});
    view.view.UpdateMatrices();
    view.view.BuildFrustum(view.planesA);
    view.params->SetFloat(ZQ::ShaderFloat::ShadowmapRange, 120);
    view.params->SetVector(ZQ::ShaderVector::SunDirWorld, {0.3f, 0.2f, -0.9f, 1});
}

// Points ahead of the camera: spread over the ground, or on a ring (every one on the hull).
std::vector<Vec3> MakePoints(bool ring) {
    Random random;
    std::vector<Vec3> points;
    for (uint32_t i = 0; i < kPoints; ++i) {
        if (ring) {
            const float a = float(i) / float(kPoints) * 6.2831853f;
            points.push_back({200 + 60 * std::cos(a), 290 + 60 * std::sin(a), random.Next(10)});
        } else {
            points.push_back({140 + random.Next(120), 220 + random.Next(120), random.Next(20)});
        }
    }
    return points;
}

// FitView over the points, set up once: each Run fits the view again.
struct EngineFit {
    explicit EngineFit(bool ring) : points(MakePoints(ring)) {
        SetUpView(view);
        map.BeginView(view, 768);
        (void)map.AddPoints(points.data(), kPoints);
    }
    void Run() { benchmark::DoNotOptimize(map.FitView(view)); }
    // The settings come before the map is made.
    static bool Configure() {
        ZQ::Vars::zq_ShadowMaxPoints.Set(int32_t(kPoints));
        ZQ::Vars::zq_ShadowMovebackSteps.Set(40);
        return true;
    }
    bool configured = Configure();
    std::vector<Vec3> points;
    ZQ::Shadowmap map{nullptr};
    ZQ::SceneView view;
};

void FitView(benchmark::State& state, bool ring) {
    EngineFit fit(ring);
    for (auto _ : state) fit.Run();
    state.counters["kept"] = double(fit.map.GetVisiblePoints());
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_FitViewSpread(benchmark::State& state) { FitView(state, false); }
BENCHMARK(BM_FitViewSpread);
void BM_FitViewHull(benchmark::State& state) { FitView(state, true); }
BENCHMARK(BM_FitViewHull);

// The light's view, every point into light space, the bounding box and an orthographic map of it.
struct PlainFitRound {
    explicit PlainFitRound(bool ring) : points(MakePoints(ring)) { SetUpView(view); }
    void Run() {
        const D3D9::Matrix light = ZQ::ComputeLightView(view.view.placement.position, view.view.placement.rows[2],
                                                        {0.3f, 0.2f, -0.9f}, 120, 300);
        Vec3 low{FLT_MAX, FLT_MAX, FLT_MAX}, high{-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (const Vec3& p : points) {
            const Vec3 l = D3D9::Vec3TransformCoord(p, light);
            low = {std::min(low.x, l.x), std::min(low.y, l.y), std::min(low.z, l.z)};
            high = {std::max(high.x, l.x), std::max(high.y, l.y), std::max(high.z, l.z)};
        }
        D3D9::Matrix ortho = D3D9::MatrixIdentity();
        ortho.m[0][0] = 2 / (high.x - low.x);
        ortho.m[1][1] = 2 / (high.y - low.y);
        ortho.m[2][2] = 1 / (high.z - low.z);
        ortho.m[3][0] = -(high.x + low.x) / (high.x - low.x);
        ortho.m[3][1] = -(high.y + low.y) / (high.y - low.y);
        ortho.m[3][2] = -low.z / (high.z - low.z);
        benchmark::DoNotOptimize(D3D9::MatrixMultiply(light, ortho));
    }
    std::vector<Vec3> points;
    ZQ::SceneView view;
};

void PlainFit(benchmark::State& state, bool ring) {
    PlainFitRound fit(ring);
    for (auto _ : state) fit.Run();
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_PlainBoundingBoxFitSpreadReference(benchmark::State& state) { PlainFit(state, false); }
BENCHMARK(BM_PlainBoundingBoxFitSpreadReference);
void BM_PlainBoundingBoxFitHullReference(benchmark::State& state) { PlainFit(state, true); }
BENCHMARK(BM_PlainBoundingBoxFitHullReference);

// FitView and the plain box fit side by side, the ratio printed.
void FitRatio(benchmark::State& state, bool ring) {
    EngineFit fit(ring);
    PlainFitRound plain(ring);
    bench::SideBySide(state, [&] { fit.Run(); }, [&] { plain.Run(); });
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_FitViewSpreadRatio(benchmark::State& state) { FitRatio(state, false); }
BENCHMARK(BM_FitViewSpreadRatio);
void BM_FitViewHullRatio(benchmark::State& state) { FitRatio(state, true); }
BENCHMARK(BM_FitViewHullRatio);

// A plain fit that does FitView's whole job in straight scalar loops of its own: the points into
// light space (their depth range kept), the octagon of the eight extreme points and every point
// strictly inside it dropped, the trapezoid search from the camera point and from each moveback
// apex behind it (one scan over the kept points per apex), the sixteen caster planes, and the
// trapezoid's matrices. The same arithmetic as the engine's; no lanes, no shared passes.
struct FairPlainFitRound {
    using Vec2 = D3D9::Vec2;
    explicit FairPlainFitRound(bool ring) : points(MakePoints(ring)), light(points.size()) { SetUpView(view); }

    static float Dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
    static float Cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }
    static Vec2 Minus(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }
    static Vec2 Along(const Vec2& o, const Vec2& d, float t) { return {o.x + d.x * t, o.y + d.y * t}; }
    static float Length(const Vec2& a) { return std::sqrt(Dot(a, a)); }

    // Every point within 0.01 inside all the octagon's edges goes; the kept count is returned.
    uint32_t Octagon(uint32_t count) {
        static constexpr float kDir[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        Vec2 extreme[8];
        for (uint32_t k = 0; k < 8; ++k) {
            uint32_t best = 0;
            float most = light[0].x * kDir[k][0] + light[0].y * kDir[k][1];
            for (uint32_t i = 1; i < count; ++i) {
                const float along = light[i].x * kDir[k][0] + light[i].y * kDir[k][1];
                if (along > most) most = along, best = i;
            }
            extreme[k] = light[best];
        }
        Vec2 normals[8];
        float offsets[8];
        uint32_t edges = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            const Vec2 e = Minus(extreme[(k + 1) & 7], extreme[k]);
            const float length = Length(e);
            if (length * length < 0.01f) continue;
            normals[edges] = {-e.y / length, e.x / length};
            offsets[edges] = Dot(normals[edges], extreme[k]);
            ++edges;
        }
        if (edges == 0) return count;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            bool inside = true;
            for (uint32_t e = 0; e < edges && inside; ++e)
                inside = normals[e].x * light[i].x + normals[e].y * light[i].y - offsets[e] >= 0.01f;
            if (!inside) light[kept++] = light[i];
        }
        return kept;
    }

    // The directions turning furthest each way from the apex (points within 0.1 skipped when asked).
    bool Extremes(uint32_t count, const Vec2& apex, bool skipNear, Vec2& left, Vec2& right) const {
        bool found = false;
        for (uint32_t i = 0; i < count; ++i) {
            const Vec2 d = Minus(light[i], apex);
            if (skipNear && Dot(d, d) < 0.01f) continue;
            if (!found) {
                left = right = d;
                found = true;
            } else {
                if (Cross(left, d) > 0) left = d;
                if (Cross(right, d) < 0) right = d;
            }
        }
        return found;
    }

    ZQ::Trapezoid Trapezoid(uint32_t count, Vec2 camera, Vec2 axis, float target, int32_t steps) const {
        float nearest = Dot(light[0], axis);
        for (uint32_t i = 1; i < count; ++i) nearest = std::min(nearest, Dot(light[i], axis));
        const float at = Dot(camera, axis);
        if (at > nearest) camera = Along(camera, axis, -(at - nearest));
        Vec2 left, right;
        if (Extremes(count, camera, false, left, right)) {
            const Vec2 l = D3D9::Vec2Normalize(left), r = D3D9::Vec2Normalize(right);
            const Vec2 sum{l.x + r.x, l.y + r.y};
            if (Dot(sum, sum) > 0) axis = D3D9::Vec2Normalize(sum);
        }
        float nearLine = Dot(light[0], axis), farLine = nearLine;
        for (uint32_t i = 1; i < count; ++i) {
            nearLine = std::min(nearLine, Dot(light[i], axis));
            farLine = std::max(farLine, Dot(light[i], axis));
        }
        const Vec2 start = Along(camera, axis, nearLine - Dot(camera, axis));
        ZQ::Trapezoid best;
        float bestDiff = 0;
        for (int32_t step = 1; step <= steps; ++step) {
            const Vec2 apex = Along(start, axis, -(float(step) / float(steps) * (farLine - nearLine)));
            if (!Extremes(count, apex, true, left, right)) continue;
            const Vec2 l = D3D9::Vec2Normalize(left), r = D3D9::Vec2Normalize(right);
            if (std::fabs(Dot(l, axis)) < 0.01f || std::fabs(Dot(r, axis)) < 0.01f) continue;
            auto meet = [&](const Vec2& d, float line) { return Along(apex, d, (line - Dot(apex, axis)) / Dot(d, axis)); };
            Vec2 c[4] = {meet(l, nearLine), meet(r, nearLine), meet(r, farLine), meet(l, farLine)};
            const float nearWidth = Length(Minus(c[0], c[1]));
            if (nearWidth < 0.00001f) continue;
            const float diff = std::fabs(Length(Minus(c[3], c[2])) / nearWidth - target);
            if (best.fitted && !(diff < bestDiff)) continue;
            if (Cross(Minus(c[1], c[0]), Minus(c[3], c[0])) > 0) {
                std::swap(c[0], c[1]);
                std::swap(c[2], c[3]);
            }
            std::copy(c, c + 4, best.corners);
            best.fitted = true;
            bestDiff = diff;
        }
        return best;
    }

    void CasterPlanes(uint32_t count, float minZ, float maxZ, float capOffset, const D3D9::Matrix& lightView) {
        const float c = std::tan(0.3925f);
        const float dir[16][2] = {{0, 1}, {1, 1},  {1, 0},  {1, -1},  {0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                  {c, 1}, {-c, 1}, {c, -1}, {-c, -1}, {1, c},  {1, -c},  {-1, c}, {-1, -c}};
        D3D9::Plane local[18] = {{0, 0, 1, -(minZ - capOffset)}, {0, 0, -1, maxZ}};
        for (uint32_t k = 0; k < 16; ++k) {
            float most = light[0].x * dir[k][0] + light[0].y * dir[k][1];
            for (uint32_t i = 1; i < count; ++i) most = std::max(most, light[i].x * dir[k][0] + light[i].y * dir[k][1]);
            local[k + 2] = {-dir[k][0], -dir[k][1], 0, most};
        }
        const D3D9::Matrix toWorld = D3D9::MatrixTranspose(lightView);
        for (uint32_t i = 0; i < 18; ++i)
            planes[i] = D3D9::PlaneNormalize(D3D9::PlaneTransform(D3D9::PlaneNormalize(local[i]), toWorld));
    }

    void Run() {
        const ZQ::Transform& camera = view.view.placement;
        const D3D9::Vec4& sun = view.params->GetVector(ZQ::ShaderVector::SunDirWorld);
        const float capOffset = float(ZQ::Vars::zq_ShadowFrustumNearCapOffset.Get());
        const D3D9::Matrix lightView = ZQ::ComputeLightView(camera.position, camera.rows[2], {sun.x, sun.y, sun.z},
                                                            ZQ::Vars::zq_ShadowRange.Get(), capOffset);
        float minZ = FLT_MAX, maxZ = -FLT_MAX;
        for (size_t i = 0; i < points.size(); ++i) {
            const Vec3 p = ZQ::TransformShadowPoint(points[i], lightView);
            light[i] = {p.x, p.y};
            minZ = std::min(minZ, p.z);
            maxZ = std::max(maxZ, p.z);
        }
        kept = Octagon(uint32_t(points.size()));
        if (kept == 0) return;
        // The bench has no ground: the camera's ground point is at height 0, as the engine finds.
        const Vec3 eye = D3D9::Vec3TransformCoord({camera.position.x, camera.position.y, 0}, lightView);
        Vec3 forward = D3D9::Vec3TransformNormal(camera.rows[2], lightView);
        if (forward.x * forward.x + forward.y * forward.y < 0.1f) forward = D3D9::Vec3TransformNormal(camera.rows[1], lightView);
        const float range = view.params->GetFloat(ZQ::ShaderFloat::ShadowmapRange);
        const float target = ZQ::TrapezoidTargetRatio(camera.position.z, range, view.view.fovY, camera.rows[2]);
        ZQ::Trapezoid trapezoid = Trapezoid(kept, {eye.x, eye.y}, D3D9::Vec2Normalize({forward.x, forward.y}), target,
                                            ZQ::Vars::zq_ShadowMovebackSteps.Get());
        CasterPlanes(kept, minZ, maxZ, capOffset, lightView);
        const D3D9::Matrix normalise = ZQ::NormaliseTrapezoid(trapezoid, ZQ::Vars::zq_snx.Get(), ZQ::Vars::zq_sny.Get());
        shadow = D3D9::MatrixMultiply(D3D9::MatrixMultiply(lightView, normalise), ZQ::TrapezoidToSquareMatrix(trapezoid.corners));
        benchmark::DoNotOptimize(shadow);
    }
    std::vector<Vec3> points;
    std::vector<Vec2> light;
    ZQ::SceneView view;
    D3D9::Plane planes[18];
    D3D9::Matrix shadow;
    uint32_t kept = 0;
};

// FitView and the fair plain fit side by side: both kept counts and both shadow matrices' first
// terms printed, so a plain side that drifted from the engine's job shows.
void FairFitRatio(benchmark::State& state, bool ring) {
    EngineFit fit(ring);
    FairPlainFitRound plain(ring);
    bench::SideBySide(state, [&] { fit.Run(); }, [&] { plain.Run(); });
    state.counters["kept"] = double(fit.map.GetVisiblePoints());
    state.counters["plain_kept"] = double(plain.kept);
    state.counters["same_matrix"] = std::memcmp(&fit.map.GetShadowMatrix(), &plain.shadow, sizeof plain.shadow) == 0;
    state.SetItemsProcessed(state.iterations() * kPoints);
}
void BM_FitViewSpreadFairRatio(benchmark::State& state) { FairFitRatio(state, false); }
BENCHMARK(BM_FitViewSpreadFairRatio);
void BM_FitViewHullFairRatio(benchmark::State& state) { FairFitRatio(state, true); }
BENCHMARK(BM_FitViewHullFairRatio);

class BoxObj final : public ZQ::IRenderObj {
public:
    BoxObj(float x, float y, float half, float height) : m_half(half), m_height(height) {
        GetTransform().SetPosition(x, y, 0);
        UpdateWorldSphere();
    }
    void SetMaterial(ZQ::Material*) override {}
    bool AddToQueue(ZQ::IRenderQueue*) override { return false; }
    bool IsShadowExcluded() const override { return false; }
    bool CastsShadow() const override { return true; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override {
        out[0] = out[1] = 0;
        out[2] = m_height / 2;
        out[3] = std::sqrt(2 * m_half * m_half + m_height * m_height / 4);
    }
    void GetLocalBox(float out[6]) const override {
        const float box[6] = {-m_half, -m_half, 0, m_half, m_half, m_height};
        std::copy(box, box + 6, out);
    }
    uint32_t GetOpCount() const override { return 0; }
    ZQ::IRenderOp* GetOp(uint32_t) const override { return nullptr; }
    float GetVisibility() const override { return 1; }
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return 1; }

private:
    float m_half, m_height;
};

struct Objects {
    Objects() {
        Random random;
        for (size_t i = 0; i < kObjects; ++i) {
            const float half = 0.5f + random.Next(4);
            objects.push_back(std::make_unique<BoxObj>(random.Next(400), 200 + random.Next(200), half,
                                                       half + random.Next(8)));
        }
    }
    std::vector<std::unique_ptr<BoxObj>> objects;
};

const Objects& TheObjects() {
    static const Objects objects;
    return objects;
}

// Every object into a view begun afresh as the frame hands them over: the walk lists the casters
// it meets and the map takes the list in one batch; the points collected.
struct EngineAdd {
    EngineAdd() { SetUpView(view); }
    static bool Configure() {
        ZQ::Vars::zq_ShadowMaxPoints.Set(int32_t(kObjects * 60));  // every group fits
        return true;
    }
    uint32_t Run() {
        map.BeginView(view, 768);
        casters.clear();
        for (const auto& object : objects.objects) casters.push_back(object.get());
        map.AddObjects(casters.data(), casters.size());
        return map.GetPointCount();
    }
    std::vector<ZQ::IRenderObj*> casters;
    bool configured = Configure();  // before the map is made
    ZQ::Shadowmap map{nullptr};
    ZQ::SceneView view;
    const Objects& objects = TheObjects();
};

void BM_AddObject(benchmark::State& state) {
    EngineAdd add;
    uint32_t points = 0;
    for (auto _ : state) points = add.Run();
    state.counters["points"] = double(points);
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_AddObject);

// The same decisions without collecting a point: the angular size against both thresholds and,
// above them, the cone test.
struct BareThresholds {
    BareThresholds() {
        SetUpView(view);
        eye = view.view.placement.position;
        dir = view.view.placement.rows[2];
        halfFov = view.view.fovY / 2;
    }
    void Run() const {
        const float cutOff = 0.04f * 0.04f, simple = 0.1f * 0.1f;
        uint32_t kinds[4] = {};
        for (const auto& object : objects.objects) {
            const float* s = object->GetWorldSphere();
            const Vec3& p = object->GetTransform().position;
            const Vec3 d{p.x - eye.x, p.y - eye.y, p.z - eye.z};
            const float e = s[3] * s[3] / (d.x * d.x + d.y * d.y + d.z * d.z);
            if (e < cutOff) {
                ++kinds[0];
            } else if (e < simple) {
                ++kinds[1];
            } else {
                const Vec3 c{s[0] - eye.x, s[1] - eye.y, s[2] - eye.z};
                const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
                const float b = std::acos(std::clamp((dir.x * c.x + dir.y * c.y + dir.z * c.z) / length, -1.0f, 1.0f));
                ++kinds[halfFov > b + std::atan(std::sqrt(e)) ? 2 : 3];
            }
        }
        benchmark::DoNotOptimize(kinds);
    }
    ZQ::SceneView view;
    Vec3 eye, dir;
    float halfFov = 0;
    const Objects& objects = TheObjects();
};

void BM_BareThresholdTestsReference(benchmark::State& state) {
    const BareThresholds bare;
    for (auto _ : state) bare.Run();
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_BareThresholdTestsReference);

// The bare tests skip what collecting must do. This plain collection makes the same decisions
// and also computes the corners each object adds (its local box under its world matrix) and
// appends them to a list; an object crossing the view's edge adds its eight corners unclipped,
// where AddObject clips its box by the view and the view by its box.
struct PlainCollection {
    PlainCollection() : bare() { points.reserve(kObjects * 8); }
    size_t Run() {
        const float cutOff = 0.04f * 0.04f, simple = 0.1f * 0.1f;
        points.clear();
        for (const auto& object : objects.objects) {
            const float* s = object->GetWorldSphere();
            const Vec3& p = object->GetTransform().position;
            const Vec3 d{p.x - bare.eye.x, p.y - bare.eye.y, p.z - bare.eye.z};
            const float e = s[3] * s[3] / (d.x * d.x + d.y * d.y + d.z * d.z);
            if (e < cutOff) continue;
            float box[6];
            object->GetLocalBox(box);
            const D3D9::Matrix m = object->GetTransform().ToMatrix();
            for (uint32_t i = e < simple ? 4 : 0; i < 8; ++i) {
                const float x = (i & 3) == 1 || (i & 3) == 2 ? box[3] : box[0];
                const float y = (i & 3) >= 2 ? box[4] : box[1];
                const float z = i < 4 ? box[2] : box[5];
                points.push_back({x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0],
                                  x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1],
                                  x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]});
            }
        }
        return points.size();
    }
    BareThresholds bare;
    std::vector<Vec3> points;
    const Objects& objects = TheObjects();
};

void BM_AddObjectPlainCollectionRatio(benchmark::State& state) {
    EngineAdd add;
    PlainCollection plain;
    bench::SideBySide(state, [&] { benchmark::DoNotOptimize(add.Run()); }, [&] { benchmark::DoNotOptimize(plain.Run()); });
    state.counters["points"] = double(add.map.GetPointCount());
    state.counters["plain points"] = double(plain.points.size());
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_AddObjectPlainCollectionRatio);

// What the design asks beyond the plain collection: an object crossing the view's edge adds the
// part of its box inside the view and the part of the view inside its box, never its bare corners.
// This plain collection does that clipping with the same clip functions, without a lock or the
// map's bookkeeping; the ratio of it to the plain collection is the clipping's cost, and the
// engine against it shows what is left.
struct PlainClippingCollection {
    PlainClippingCollection() {
        points.reserve(kObjects * 60);
        SetUpView(view);
        const ZQ::Transform& camera = view.view.placement;
        eye = camera.position;
        dir = camera.rows[2];
        halfFov = view.view.fovY * 0.5f;
        float reach = 1.5f * view.params->GetFloat(ZQ::ShaderFloat::ShadowmapRange);
        if (dir.z < 0) reach /= std::max(0.01f, std::sqrt(std::max(0.0f, 1.0f - dir.z * dir.z)));
        Vec3 corners[8];
        ZQ::FrustumCorners(camera, std::tan(view.view.fovX * 0.5f), std::tan(view.view.fovY * 0.5f), view.view.zNear,
                           reach, corners);
        frustum.SetBox(corners);
    }
    void AddUsed(const ZQ::ShadowPolyhedron& poly) {
        bool used[ZQ::ShadowPolyhedron::kMaxPoints] = {};
        for (uint32_t e = 0; e < poly.edgeCount; ++e) used[poly.edges[e][0]] = used[poly.edges[e][1]] = true;
        for (uint32_t i = 0; i < poly.pointCount; ++i)
            if (used[i]) points.push_back(poly.points[i]);
    }
    size_t Run() {
        const float cutOff = 0.04f * 0.04f, simple = 0.1f * 0.1f;
        const ZQ::PlaneSet& planes = view.planesA;
        points.clear();
        for (const auto& object : objects.objects) {
            const float* s = object->GetWorldSphere();
            const Vec3& p = object->GetTransform().position;
            const Vec3 d{p.x - eye.x, p.y - eye.y, p.z - eye.z};
            const float e = s[3] * s[3] / (d.x * d.x + d.y * d.y + d.z * d.z);
            if (e < cutOff) continue;
            float box[6];
            object->GetLocalBox(box);
            const D3D9::Matrix m = object->GetTransform().ToMatrix();
            Vec3 corners[8];
            if (e < simple) {
                ZQ::BoxCorners(box, m, corners, 4);
                points.insert(points.end(), corners + 4, corners + 8);
                continue;
            }
            ZQ::BoxCorners(box, m, corners);
            const Vec3 c{s[0] - eye.x, s[1] - eye.y, s[2] - eye.z};
            const float length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
            const float b = std::acos(std::clamp((dir.x * c.x + dir.y * c.y + dir.z * c.z) / length, -1.0f, 1.0f));
            if (halfFov > b + std::atan(std::sqrt(e))) {
                points.insert(points.end(), corners, corners + 8);
                continue;
            }
            ZQ::ShadowPolyhedron clipped;
            clipped.SetBox(corners);
            if (ZQ::ClipPolyhedronByPlanes(clipped, planes.planes, planes.count, (1u << planes.count) - 1u))
                AddUsed(clipped);
            D3D9::Plane boxPlanes[6];
            ZQ::BoxPlanes(box, m, boxPlanes);
            ZQ::ShadowPolyhedron inBox = frustum;
            if (ZQ::ClipPolyhedronByPlanes(inBox, boxPlanes, 6, 0x3F)) AddUsed(inBox);
        }
        return points.size();
    }
    ZQ::SceneView view;
    Vec3 eye, dir;
    float halfFov = 0;
    ZQ::ShadowPolyhedron frustum;
    std::vector<Vec3> points;
    const Objects& objects = TheObjects();
};

void BM_AddObjectPlainClippingRatio(benchmark::State& state) {
    EngineAdd add;
    PlainClippingCollection plain;
    bench::SideBySide(state, [&] { benchmark::DoNotOptimize(add.Run()); }, [&] { benchmark::DoNotOptimize(plain.Run()); });
    state.counters["points"] = double(add.map.GetPointCount());
    state.counters["plain points"] = double(plain.points.size());
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_AddObjectPlainClippingRatio);

// The clipping's own cost: the plain collection with the clipping against the one without.
void BM_ClippingCostRatio(benchmark::State& state) {
    PlainClippingCollection clipping;
    PlainCollection plain;
    bench::SideBySide(state, [&] { benchmark::DoNotOptimize(clipping.Run()); }, [&] { benchmark::DoNotOptimize(plain.Run()); });
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_ClippingCostRatio);

// AddObject and the bare tests side by side, the ratio printed.
void BM_AddObjectRatio(benchmark::State& state) {
    EngineAdd add;
    const BareThresholds bare;
    bench::SideBySide(state, [&] { benchmark::DoNotOptimize(add.Run()); }, [&] { bare.Run(); });
    state.SetItemsProcessed(state.iterations() * int64_t(kObjects));
}
BENCHMARK(BM_AddObjectRatio);

}  // namespace
