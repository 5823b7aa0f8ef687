// The shadow map's per-frame work. FitView at capacity (2048 points, 40 moveback steps) against a
// plain fit of the same points (their light-space bounding box, the least a fit can do), once for
// points spread over the view and once for points all on their hull (nothing for the octagon to
// drop). AddObject over 10,000 objects against the bare threshold tests of the same objects, and
// against a plain collection of the same corners, and against a plain collection that also clips
// the objects crossing the view's edge as the design asks (the clipping's own cost printed beside).
// The Ratio benchmarks run both side by side and print engine / plain.
#include "ZQ/Shadow/reShadowmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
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
