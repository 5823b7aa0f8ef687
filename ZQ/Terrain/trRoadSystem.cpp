// Road drawing: shared road resources, the road render object and the mesh build.
#include "ZQ/Terrain/trRoadSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "QAR/crDebug.h"
#include "QAR/crSpline.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

// Turns road records into small vertex meshes and draws them through shared index buffers, one
// pooled vertex buffer per render object. InitRoadRendering must succeed first;
// CreateRoadRenderObj then copies a record, takes a segment and builds the mesh, and Update
// rebuilds it when the record is dirty. A build works on the copied record plus terrain heights,
// stores vertices in centimetres relative to an origin, and publishes that origin for
// CommitRoadRenderOrigins to switch to. The road lock covers records, segments and builds; the
// objects' lock covers the object list, origins and bounds. Where both are needed, the road lock
// is taken first.
QAR::CriticalSection& RoadLock() {
    static QAR::CriticalSection lock(QAR::LockRank::Road, "road lock");
    return lock;
}

namespace {

// ---- small float vectors --------------------------------------------------------------------

struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Len2D(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
float Len3D(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// The weight f belongs to b: 0 gives a, 1 gives b. BuildPiece passes the neighbour's value as a,
// so a row with f = 0 matches the neighbour.
V3 Lerp(V3 a, V3 b, float f) { return a * (1.0f - f) + b * f; }
// A game point in metres; a point without height stands at 0.
V3 Metres(const QAR::Point& p) { return {float(p.x) * 0.01f, float(p.y) * 0.01f, p.HasZ() ? float(p.z) * 0.01f : 0.0f}; }

// ---- shared resources -----------------------------------------------------------------------

struct RoadShared {
    // Stored last by InitRoadRendering and cleared first by ReleaseRoadRendering, so it can be
    // read without the road lock.
    std::atomic<bool> ready{false};
    D3D9::IVertexDeclaration* declaration = nullptr;
    IndexBuffer roadIndices;
    IndexBuffer crossroadIndices;
    // A segment number is an index into this list. Entries are only appended until
    // ReleaseRoadRendering empties it, so a number held by a render object keeps naming the same
    // buffer.
    std::vector<std::unique_ptr<VertexBuffer>> segments;  // handles stay where they are
    std::vector<int32_t> freeSegments;                     // a stack
    std::atomic<RoadStateMaterialSource> materialSource{nullptr};
    // Looked up as the "idle" material by the first render object made; while it is null, the next
    // constructor tries again.
    std::atomic<Material*> roadMaterial{nullptr};
    // The live render objects and the lock their origins move under.
    std::mutex objectsLock;
    // Not owned: each object adds itself in its constructor and takes itself out in its
    // destructor.
    std::vector<RoadRenderObj*> objects;
};

RoadShared& Shared() {
    static RoadShared shared;
    return shared;
}

constexpr char kVertexBufferName[] = "RoadSystem";

// Null when no source has been set, which callers must expect.
Material* RoadStateMaterial(const char* state) {
    const RoadStateMaterialSource source = Shared().materialSource.load();
    return source ? source(state) : nullptr;
}

// The transition piece's material draws with the shader's transition variant.
void MarkTransitionMaterial() {
    Material* material = RoadStateMaterial("transition");
    if (!material) return;
    const std::string extras = material->key.desc.extras.IsEmpty() ? std::string() : material->key.desc.extras.c_str();
    // The search keeps a repeated initialisation from appending the variant twice to the same
    // material.
    if (extras.find("|TRANSITION") == std::string::npos) material->key.desc.extras = QAR::StrID(extras + "|TRANSITION");
}

// Positions beyond 16 bits are clamped; the first such road is reported.
int16_t ToShort(float value, bool& clamped) {
    // The range is tested before the cast, because converting an out-of-range float to int16 is
    // undefined. 40000 becomes 32767, and so does a NaN, since r < 0 is false for it. The flag is
    // only ever raised, so one variable gathers the result for a whole mesh.
    const float r = std::nearbyint(value);
    if (r > 32767.0f || r < -32768.0f || !std::isfinite(r)) {
        clamped = true;
        return r < 0 ? int16_t(-32768) : int16_t(32767);
    }
    return int16_t(r);
}

void ReportClampOnce() {
    static std::atomic<bool> told{false};
    // The exchange lets exactly one caller see false, even when two threads build at once.
    if (!told.exchange(true))
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Road System: road points farther than 327.67 m from its origin were clamped");
}

// Creates a static index buffer for a strip of the given number of rows and leaves it attached to
// target. False means the caller has to give up on initialisation; the failure text is logged when
// creation fails.
bool FillIndexBuffer(IndexBuffer& target, uint32_t rows, const char* failure) {
    RenderDevice* rd = RenderDevice::Get();
    std::vector<uint16_t> indices;
    BuildRoadIndices(rows, indices);
    const uint32_t count = uint32_t(indices.size());
    D3D9::IIndexBuffer* buffer = nullptr;
    if (!rd || !rd->CreateDefaultIndexBuffer(buffer, count, 0, D3D9::Pool::Managed, "trRoadSystem", __LINE__) ||
        !buffer) {
        if (rd) rd->SetResourceFailure();
        QAR_LOG_ERROR(QAR::Cat::ZQ, "%s", failure);
        return false;
    }
    // Attach comes before Release: the handle must have its own reference before the one from
    // creation is dropped.
    target.Attach(buffer, 0, count);
    (void)buffer->Release();  // the handle holds it now
    auto* out = static_cast<uint16_t*>(target.Lock(0, count, LockMode::NoOverwrite));
    if (!out) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Road System: unable to lock index buffer");
        return false;
    }
    std::copy(indices.begin(), indices.end(), out);
    target.Unlock();
    return true;
}

bool CreateDeclaration(RoadShared& shared) {
    RenderDevice* rd = RenderDevice::Get();
    // Must match RoadVertex byte for byte, since meshes are copied raw: 8 bytes of position, 4 of
    // texture coordinates, then 4 each for the along and across directions, 20 in all.
    const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Short4, 0, D3D9::DeclUsage::Position, 0},
                                            {0, 8, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 0},
                                            {0, 12, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
                                            {0, 16, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 1},
                                            D3D9::kDeclEnd};
    if (!rd || !rd->GetDevice() ||
        D3D9::Failed(ZQ_CHECK(rd->GetDevice()->CreateVertexDeclaration(elements, shared.declaration)))) {
        // Null lets InitRoadRendering try again, because it takes a set declaration as a sign of
        // an earlier attempt.
        shared.declaration = nullptr;
        return false;
    }
    return true;
}

// A new segment buffer (device thread); -1 when it cannot be made.
int32_t CreateSegment(RoadShared& shared) {
    RenderDevice* rd = RenderDevice::Get();
    D3D9::IVertexBuffer* buffer = nullptr;
    if (!rd || !rd->IsDeviceThread() ||
        !rd->CreateDefaultVertexBuffer(buffer, kRoadVertexCount * kRoadStride, 0, D3D9::Pool::Managed, "trRoadSystem",
                                       __LINE__) ||
        !buffer) {
        // A call from another thread only gets -1; the log entry and the resource failure are kept
        // for a creation that failed on the device thread.
        if (rd && rd->IsDeviceThread()) {
            rd->SetResourceFailure();
            QAR_LOG_ERROR(QAR::Cat::ZQ, "Road System: unable to allocate %d-th vertex buffer for road segment",
                          int(shared.segments.size()));
        }
        return -1;
    }
    auto handle = std::make_unique<VertexBuffer>(kVertexBufferName);
    handle->Attach(buffer, 0, kRoadVertexCount, kRoadStride);
    (void)buffer->Release();  // the handle holds it now
    // The new number is not put on the free stack: it belongs to the caller. InitRoadRendering
    // fills the stack itself afterwards.
    shared.segments.push_back(std::move(handle));
    return int32_t(shared.segments.size() - 1);
}

// ---- mesh build -----------------------------------------------------------------------------

struct EndData {
    // How many rows are bent towards the neighbour: 0 without one, 1 for another piece, 3 for a
    // crossroad. BuildPiece also reads 3 as "left and right are filled".
    int32_t blendRows = 0;
    V3 direction;
    V3 left, right;  // a crossroad's corners on this side, metres
};

// The tangent of a piece at one of its end points: P1 - P0 at P0, else P2 - P3.
QAR::Point EndTangentAt(const RoadRecordView& piece, const QAR::Point& at) {
    // Both differences point from the end point into the piece. A point that is not P0 is taken to
    // be P3 without a check.
    const QAR::Point* p = piece.points;
    QAR::Point d = p[0].Equal2D(at) ? p[1] - p[0] : p[2] - p[3];
    d.z = 0;
    return d;
}

// A direction without ground length becomes +x, so callers get a unit vector and no division by
// zero.
V3 FlatUnit(V3 d) {
    d.z = 0;
    const float len = Len2D(d);
    return len > 0 ? d * (1.0f / len) : V3{1.0f, 0.0f, 0.0f};
}

QAR::Spline SplineOf(const RoadRecordView& r) {
    QAR::Spline s;
    std::copy(r.points, r.points + 4, s.p);
    return s;
}

// Works out how row 0 (e = 0) or the last row (e = 1) must meet its neighbour. The direction runs
// from P0 towards P3 at both ends; an absent neighbour leaves blendRows at 0 and the end unbent.
EndData EndOf(const RoadMeshInput& in, int e) {
    EndData end;
    const RoadRecordView& self = in.self;
    const RoadRecordView& n = in.ends[e];
    if (!n.present) return end;
    const QAR::Point at = self.points[e == 0 ? 0 : 3];
    // Points into the piece at either end, so at e = 1 it runs against the direction of travel;
    // the swap and the negation for e == 1 below make up for that.
    const QAR::Point t = e == 0 ? self.points[1] - self.points[0] : self.points[2] - self.points[3];
    if (n.IsCrossroad()) {
        end.blendRows = 3;
        const QAR::Point d = SplineOf(self).GetDirection(self.endParam[e]);
        end.direction = FlatUnit(Metres({d.x, d.y, 0}));
        // The two corners on this arm's side: nearest and second nearest to a probe half the
        // crossroad's width out along the piece.
        QAR::Point probeDir{t.x, t.y, 0};
        probeDir.SetLen(n.sizeWidth / 2);
        const QAR::Point probe{n.position.x + probeDir.x, n.position.y + probeDir.y, 0};
        int order[4] = {0, 1, 2, 3};
        // The sort is stable, so corners equally far from the probe keep their index order and the
        // choice is the same on every build.
        std::stable_sort(order, order + 4, [&](int a, int b) {
            return n.points[a].Dist2DSquared(probe) < n.points[b].Dist2DSquared(probe);
        });
        QAR::Point a = n.points[order[0]], b = n.points[order[1]];
        // A cross product test for which side of t the corner lies on, in 64 bits because products
        // of game units can pass 32. With t = (1, 0) and a corner at y = +5 from the centre, lhs
        // is 0 and rhs 5: a stays, being the left one. On or right of t, the two corners change
        // places.
        const int64_t lhs = int64_t(t.y) * (int64_t(a.x) - n.position.x);
        const int64_t rhs = (int64_t(a.y) - n.position.y) * int64_t(t.x);
        if (lhs >= rhs) std::swap(a, b);
        // At the far end t points backwards, so its left is the road's right.
        if (e == 1) std::swap(a, b);
        end.left = Metres(a);
        end.right = Metres(b);
    } else {
        end.blendRows = 1;
        // Each tangent points into its own piece, so their difference runs through the joint. With
        // (100, 0) here and (-100, 0) in the neighbour it is (200, 0). The neighbour computes the
        // same line from its side, which makes the edge rows of both pieces line up.
        QAR::Point d = EndTangentAt(self, at) - EndTangentAt(n, at);
        if (e == 1) d.Negate();
        end.direction = FlatUnit(Metres({d.x, d.y, 0}));
    }
    return end;
}

// Seeds the box with a real point; growing from the zeroed box would always take in the origin.
void InitBounds(RoadMesh& out, V3 p) {
    out.boundsMin[0] = out.boundsMax[0] = p.x;
    out.boundsMin[1] = out.boundsMax[1] = p.y;
    out.boundsMin[2] = out.boundsMax[2] = p.z;
}
void GrowBounds(RoadMesh& out, V3 p) {
    const float v[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
        out.boundsMin[i] = std::min(out.boundsMin[i], v[i]);
        out.boundsMax[i] = std::max(out.boundsMax[i], v[i]);
    }
}

// Metres relative to the origin go in as centimetres, 1.5 m as 150; RoadWorldMatrix scales them
// back by 0.01.
void SetPosition(RoadVertex& v, V3 p, bool& clamped) {
    v.x = ToShort(p.x * 100.0f, clamped);
    v.y = ToShort(p.y * 100.0f, clamped);
    v.z = ToShort(p.z * 100.0f, clamped);
    v.w = 1;
}

// The cast truncates, so 0.1 is added to absorb float error: 229.99998 is then read at 230 and not
// at 229.
float TerrainMetres(const IRoadRecords& records, float x, float y) {
    return float(records.SampleTerrainHeight(int32_t(x * 100.0f + 0.1f), int32_t(y * 100.0f + 0.1f))) * 0.01f;
}

// Lays a flat-sided 3 x 3 grid over the four corners: r runs from corner 0 to 1, col from corner 0
// to 3. Only the first nine vertices of the mesh are filled.
void BuildCrossroad(const RoadMeshInput& in, const IRoadRecords& records, RoadMesh& out) {
    QAR::Point c[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = in.self.points[i];
        // The height in the record is replaced by the terrain's. The other five grid points get
        // theirs by interpolation between corners, not from the terrain.
        c[i].z = records.SampleTerrainHeight(c[i].x, c[i].y);
    }
    const V3 o{out.origin[0], out.origin[1], out.origin[2]};
    const V3 du = FlatUnit(Metres(c[1] - c[0])), dv = FlatUnit(Metres(c[3] - c[0]));
    // Directions keep their slope: the 2D length divides all three components.
    const V3 a = Metres(c[1] - c[0]), b = Metres(c[3] - c[0]);
    const V3 along = Len2D(a) > 0 ? a * (1.0f / Len2D(a)) : du;
    const V3 across = Len2D(b) > 0 ? b * (1.0f / Len2D(b)) : dv;
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t col = 0; col < 3; ++col) {
            // Multiplying by r before halving keeps r = 2 exactly on the corner: a span of 5 gives
            // 5 * 2 / 2 = 5, where halving first would give 4.
            const QAR::Point L = c[0] + (c[1] - c[0]) * r / 2;
            const QAR::Point R = c[3] + (c[2] - c[3]) * r / 2;
            const QAR::Point P = L + (R - L) * col / 2;
            const V3 p = Metres(P) - o;
            RoadVertex& v = out.vertices[3 * r + col];
            SetPosition(v, p, out.clamped);
            // Texture coordinates are in thousandths of a tile, so 0, 500 and 1000 spread one tile
            // over the crossroad.
            v.u = int16_t(500 * r);
            v.v = int16_t(500 * col);
            v.along = PackRoadDirection(along.x, along.y, along.z);
            v.across = PackRoadDirection(across.x, across.y, across.z);
        }
    // A crossroad is culled by a sphere of 7 m round its origin whatever its size; its box is the
    // one round that sphere, so what a box test keeps and what the sphere test keeps agree.
    out.radius = kCrossroadRadius;
    for (int i = 0; i < 3; ++i) {
        out.boundsMin[i] = -kCrossroadRadius;
        out.boundsMax[i] = kCrossroadRadius;
    }
}

// Samples the curve into kRoadRows rows of three vertices each. Every row gets a direction, two
// edge points at half the width and terrain heights under them; rows near a neighbour are first
// blended towards what EndOf found there.
void BuildPiece(const RoadMeshInput& in, const IRoadRecords& records, RoadMesh& out) {
    std::vector<QAR::Point> samples;
    SplineOf(in.self).Sample(int32_t(kRoadRows), in.self.endParam[0], in.self.endParam[1], samples);
    EndData start = EndOf(in, 0), end = EndOf(in, 1);
    const float W = float(in.self.sizeWidth) * 0.01f, T = float(in.self.sizeHeight) * 0.01f;
    float length = 0;
    for (size_t i = 1; i < samples.size(); ++i) length += Len3D(Metres(samples[i]) - Metres(samples[i - 1]));
    // A tile length of 0 or less has no finite repeat count: the texture is laid once.
    const float repeats = T > 0 ? std::max(std::floor(length / T + 0.5f), 1.0f) : 1.0f;
    // Tiles per metre, from a whole number of repeats that is at least 1. A 23 m piece with 5 m
    // tiles gets floor(4.6 + 0.5) = 5 repeats, so about 0.217 tiles per metre.
    const float rate = length > 0 ? repeats / length : 0.0f;
    // A transition piece runs from the idle road into the other kind: built from its end when the
    // idle side lies there.
    const bool reversed = in.self.stateTransition && ((in.ends[0].present && in.ends[0].stateIdle) ||
                                                      (!in.ends[0].present && in.ends[1].present && !in.ends[1].stateIdle));
    // The condition holds when entry 0 is idle, or when it is absent and entry 1 is present but
    // not idle. After the reversal an idle neighbour from entry 0 meets the last row, just as an
    // idle entry 1 does in a piece that is not reversed.
    if (reversed) {
        std::reverse(samples.begin(), samples.end());
        std::swap(start, end);
        // Seen from the other end, travel runs the opposite way and left and right trade places;
        // without this the blended rows would twist. The directions have no z to negate.
        for (EndData* d : {&start, &end}) {
            d->direction.x = -d->direction.x;
            d->direction.y = -d->direction.y;
            std::swap(d->left, d->right);
        }
    }
    const V3 o{out.origin[0], out.origin[1], out.origin[2]};
    std::vector<int32_t> heights(samples.size());
    // Slopes come from the terrain under the samples, not from the height stored in the curve.
    for (size_t i = 0; i < samples.size(); ++i) heights[i] = records.SampleTerrainHeight(samples[i].x, samples[i].y);
    V3 previous{1.0f, 0.0f, 0.0f};
    float v = 0;
    const int32_t last = int32_t(kRoadRows) - 1;
    for (int32_t i = 0; i < int32_t(kRoadRows) && size_t(i) < samples.size(); ++i) {
        // Row 0 has no row before it and uses the step to row 1; the others use the step that
        // leads to them.
        const size_t a = i == 0 ? 0 : size_t(i - 1), b = i == 0 ? 1 : size_t(i);
        V3 tangent = Metres(samples[b]) - Metres(samples[a]);
        tangent.z = float(heights[b] - heights[a]) * 0.01f;
        const float seg = Len3D(tangent);
        const float flat = Len2D(tangent);
        // Divided by the ground length only, so the slope survives: 4 m across and 1 m up gives 1
        // across and 0.25 up.
        const V3 unit = flat > 0 ? tangent * (1.0f / flat) : previous;
        V3 dir = tangent;
        float f = 1.0f;
        const EndData* blend = nullptr;
        if (i < start.blendRows) {
            blend = &start;
            // At a crossroad rows 0, 1 and 2 get f = 0, 1/3 and 2/3, and row 3 is free. At another
            // piece only row 0 blends, with f = 0, so it takes the shared direction whole.
            f = float(i) / float(start.blendRows);
        } else if (last - i < end.blendRows) {
            blend = &end;
            f = float(last - i) / float(end.blendRows);
        }
        if (blend) dir = Lerp(blend->direction, unit, f);
        // A direction without length across the ground keeps the row before's.
        const float dirFlat = Len2D(dir);
        // Scaled to ground length 1 again, because a blend of two unit vectors is shorter and the
        // edge offsets below rely on that length.
        dir = dirFlat > 0 ? dir * (1.0f / dirFlat) : previous;
        previous = dir;
        const V3 c = Metres(samples[size_t(i)]);
        // Left is the direction turned a quarter counterclockwise: for (1, 0) and an 8 m road it
        // lies 4 m up in y. EndOf picks crossroad corners by the same convention.
        V3 left{c.x - dir.y * W / 2, c.y + dir.x * W / 2, c.z};
        V3 right{c.x + dir.y * W / 2, c.y - dir.x * W / 2, c.z};
        // At f = 0 the edges sit on the crossroad's own corners, closing the joint, and over the
        // next rows they move out to the road's normal width.
        if (blend && blend->blendRows == 3) {
            left = Lerp(blend->left, left, f);
            right = Lerp(blend->right, right, f);
        }
        // Has to follow the corner blend, which moves the points. The middle vertex is not
        // sampled; its height is halfway between the edges.
        left.z = TerrainMetres(records, left.x, left.y);
        right.z = TerrainMetres(records, right.x, right.y);
        left = left - o;
        right = right - o;
        if (i == 0) InitBounds(out, left);
        GrowBounds(out, left);
        GrowBounds(out, right);
        const V3 span = right - left;
        const float spanLen = Len3D(span);
        // Falls back to the right-hand side of +x, the partner of the default direction, when a
        // road has no width.
        const V3 across = spanLen > 0 ? span * (1.0f / spanLen) : V3{0.0f, -1.0f, 0.0f};
        const uint32_t packedDir = PackRoadDirection(dir.x, dir.y, dir.z);
        const uint32_t packedAcross = PackRoadDirection(across.x, across.y, across.z);
        // Clamped before the cast, so coordinates stop at 32.767 tiles and do not wrap to negative
        // values.
        const int16_t tv = int16_t(std::clamp(v * 1000.0f, -32768.0f, 32767.0f));
        for (int k = 0; k < 3; ++k) {
            RoadVertex& vertex = out.vertices[3 * i + k];
            SetPosition(vertex, left + span * (float(k) / 2.0f), out.clamped);
            vertex.u = tv;
            vertex.v = int16_t(std::min(500 * k, 1000));
            vertex.along = packedDir;
            vertex.across = packedAcross;
        }
        v += rate * seg;
    }
    const V3 diagonal{out.boundsMax[0] - out.boundsMin[0], out.boundsMax[1] - out.boundsMin[1],
                      out.boundsMax[2] - out.boundsMin[2]};
    // Half the box's diagonal plus 3 m: a flat 30 x 40 m box gives 25 + 3 = 28 m.
    out.radius = Len3D(diagonal) / 2.0f + 3.0f;
}

}  // namespace

// ---- public helpers ---------------------------------------------------------------------------

uint32_t PackRoadDirection(float x, float y, float z) {
    // A steep direction scaled by its length across the ground may pass 1: it is kept in its byte.
    auto channel = [](float c) { return uint32_t(std::clamp(std::nearbyint((c + 1.0f) * 127.5f), 0.0f, 255.0f)); };
    // Each component goes from -1..1 to a byte: -1 gives 0, 0 gives 128, 1 gives 255. The x byte
    // lands in the red channel, y in green, z in blue, and alpha stays 0.
    return (channel(x) << 16) | (channel(y) << 8) | channel(z);
}

// Two quads of two triangles between neighbouring rows of three vertices, so 12 indices per gap: 3
// rows give 24. The first quad is 0, 1, 3 and 1, 4, 3. Fewer than two rows give an empty list, and
// 3 * rows must fit in 16 bits.
void BuildRoadIndices(uint32_t rows, std::vector<uint16_t>& out) {
    out.clear();
    for (uint32_t i = 0; i + 1 < rows; ++i)
        for (uint32_t c = 0; c < 2; ++c) {
            const uint16_t v = uint16_t(3 * i + c);
            const uint16_t tri[6] = {v, uint16_t(v + 1), uint16_t(v + 3), uint16_t(v + 1), uint16_t(v + 4),
                                     uint16_t(v + 3)};
            out.insert(out.end(), tri, tri + 6);
        }
}

void BuildRoadGeometry(const RoadMeshInput& in, const IRoadRecords& records, RoadMesh& out) {
    out = RoadMesh{};
    const V3 origin = Metres(in.self.visualPos);
    out.origin[0] = origin.x;
    out.origin[1] = origin.y;
    // The origin must be set before either build, as both subtract it. With z at 0 a crossroad's
    // vertices carry the full terrain height.
    out.origin[2] = in.self.IsCrossroad() ? 0.0f : origin.z;
    if (in.self.IsCrossroad())
        BuildCrossroad(in, records, out);
    else
        BuildPiece(in, records, out);
    if (out.clamped) ReportClampOnce();
}

bool InitRoadRendering() {
    RoadShared& shared = Shared();
    std::lock_guard<QAR::CriticalSection> guard(RoadLock());
    // A declaration without the ready flag means an earlier attempt stopped at the index buffers.
    // It is answered with false and not repeated until ReleaseRoadRendering clears the
    // declaration.
    if (shared.ready.load() || shared.declaration) return shared.ready.load();
    if (!CreateDeclaration(shared)) {
        QAR_LOG_ERROR(QAR::Cat::ZQ, "Road System: unable to create vertex declaration");
        return false;
    }
    if (!FillIndexBuffer(shared.roadIndices, kRoadRows, "Road System: unable to create index buffer") ||
        !FillIndexBuffer(shared.crossroadIndices, 3, "Road System: unable to create crossroad index buffer"))
        return false;
    const int32_t wanted = std::max(Vars::zq_MaxRoadElements.Get(), 0);
    shared.segments.reserve(size_t(wanted));
    // Running short is no failure: the pool keeps what could be made. CreateSegment works only on
    // the device thread, so this call belongs there.
    for (int32_t i = 0; i < wanted; ++i)
        if (CreateSegment(shared) < 0) break;
    shared.freeSegments.clear();
    // The highest number ends on top of the stack and is handed out first.
    for (size_t i = 0; i < shared.segments.size(); ++i) shared.freeSegments.push_back(int32_t(i));
    MarkTransitionMaterial();
    shared.ready.store(true);
    return true;
}

void ReleaseRoadRendering() {
    RoadShared& shared = Shared();
    std::lock_guard<QAR::CriticalSection> guard(RoadLock());
    shared.ready.store(false);
    shared.roadMaterial.store(nullptr);  // the materials go with the engine
    shared.freeSegments.clear();
    // Render objects that are still alive keep their numbers; against the emptied list the range
    // checks in BuildMesh, GetVertexBuffer and ReleaseRoadSegment turn them away.
    shared.segments.clear();
    shared.roadIndices.Release();
    shared.crossroadIndices.Release();
    if (shared.declaration) (void)shared.declaration->Release();  // the device keeps its own count
    shared.declaration = nullptr;
}

bool IsRoadRenderingReady() { return Shared().ready.load(); }

// To be set before InitRoadRendering, the only place where the transition material is marked.
void SetRoadStateMaterialSource(RoadStateMaterialSource source) { Shared().materialSource.store(source); }
Material* GetRoadMaterial() { return Shared().roadMaterial.load(); }

// Scales centimetres to metres and then moves by the origin, which sits in the fourth row: a
// vertex at x = 150 with its origin at 20 m lands at 21.5 m.
D3D9::Matrix RoadWorldMatrix(const float origin[3]) {
    D3D9::Matrix world = D3D9::MatrixIdentity();
    world.m[0][0] = world.m[1][1] = world.m[2][2] = 0.01f;
    world.m[3][0] = origin[0];
    world.m[3][1] = origin[1];
    world.m[3][2] = origin[2];
    return world;
}

// Reuses the segment given back last. With none free it makes a new one, which needs the device
// thread; -1 when the pool's size equals zq_MaxRoadElements or creation fails.
int32_t AcquireRoadSegment() {
    RoadShared& shared = Shared();
    std::lock_guard<QAR::CriticalSection> guard(RoadLock());
    if (!shared.freeSegments.empty()) {
        const int32_t segment = shared.freeSegments.back();
        shared.freeSegments.pop_back();
        return segment;
    }
    if (int64_t(shared.segments.size()) == int64_t(Vars::zq_MaxRoadElements.Get())) return -1;
    return CreateSegment(shared);
}

// Give each number back once: duplicates are not detected, and a number on the stack twice would
// go to two objects.
void ReleaseRoadSegment(int32_t segment) {
    RoadShared& shared = Shared();
    std::lock_guard<QAR::CriticalSection> guard(RoadLock());
    if (segment >= 0 && size_t(segment) < shared.segments.size()) shared.freeSegments.push_back(segment);
}

size_t GetRoadSegmentCount() { return Shared().segments.size(); }
size_t GetFreeRoadSegmentCount() { return Shared().freeSegments.size(); }

// Holds the road lock from the read to the finished mesh, so the record cannot change in between;
// the nested calls lock it again, which its recursion allows. Null when rendering is not ready,
// the record no longer holds the object or no segment is left.
IRenderObj* CreateRoadRenderObj(IRoadRecords& records, const VYK::GameObject* object, int32_t index) {
    std::lock_guard<QAR::CriticalSection> guard(RoadLock());
    if (!IsRoadRenderingReady()) return nullptr;
    RoadMeshInput record;
    if (!records.ReadRecord(index, object, true, record)) return nullptr;
    const int32_t segment = AcquireRoadSegment();
    if (segment < 0) return nullptr;
    auto* made = new RoadRenderObj(records, object, index, segment, record);
    made->BuildMesh(record);
    return made;
}

// Waits for the road lock, so no Update or build is still reading the records when they are let
// go.
void DetachRoadRenderObjs(const IRoadRecords& records) {
    std::lock_guard<QAR::CriticalSection> road(RoadLock());
    RoadShared& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.objectsLock);
    for (RoadRenderObj* renderObj : shared.objects) renderObj->DetachFrom(records);
}

// Switches every road to its latest built origin in one step. Until then a road rebuilt at x = 120
// m after 100 m is still placed at 100.
void CommitRoadRenderOrigins() {
    RoadShared& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.objectsLock);
    for (RoadRenderObj* road : shared.objects) road->CommitOrigin();
}

size_t GetRoadRenderObjCount() {
    RoadShared& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.objectsLock);
    return shared.objects.size();
}

// ---- the render object ------------------------------------------------------------------------

RoadRenderObj::RoadRenderObj(IRoadRecords& records, const VYK::GameObject* object, int32_t index, int32_t segment,
                             const RoadMeshInput& record)
    : m_records(&records), m_object(object), m_index(index), m_segment(segment) {
    // Read once here, while Update does not refresh it, and GetGeometry picks the index buffer by
    // it. A record that turns from piece to crossroad therefore needs a new render object.
    m_crossroad = record.self.IsCrossroad();
    records.SetRecordRenderObj(index, this);
    // The parts add up to distinct keys from 0 to 13: a crossroad of class RoadBase without the
    // permanent flag gets 10 + 2 + 1 = 13, a permanent piece of another class 0.
    uint64_t key = 0;
    if (record.self.roadBase) key += 10;
    if (!record.self.permanent) key += 2;
    if (m_crossroad) key += 1;
    SetSortKey(key);
    SetCallback(this);
    RoadShared& shared = Shared();
    if (!shared.roadMaterial.load()) shared.roadMaterial.store(RoadStateMaterial("idle"));
    std::lock_guard<std::mutex> guard(shared.objectsLock);
    shared.objects.push_back(this);
}

RoadRenderObj::~RoadRenderObj() {
    std::lock_guard<QAR::CriticalSection> guard(RoadLock());
    // Cleared only while the record still names this object, so a successor already registered
    // there is left alone.
    if (m_records && m_records->GetRecordRenderObj(m_index) == this) m_records->SetRecordRenderObj(m_index, nullptr);
    ReleaseRoadSegment(m_segment);
    RoadShared& shared = Shared();
    std::lock_guard<std::mutex> objects(shared.objectsLock);
    shared.objects.erase(std::remove(shared.objects.begin(), shared.objects.end(), this), shared.objects.end());
}

// Under the road lock.
void RoadRenderObj::DetachFrom(const IRoadRecords& records) {
    // The address is compared because objects of several road systems share one list. With
    // m_records null, Update and BuildMesh return early and the last mesh stays.
    if (m_records == &records) m_records = nullptr;
}

// Under the road lock: the records may go with their road system otherwise.
void RoadRenderObj::BuildMesh(const RoadMeshInput& record) {
    std::lock_guard<QAR::CriticalSection> road(RoadLock());
    RoadShared& shared = Shared();
    if (m_segment < 0 || size_t(m_segment) >= shared.segments.size() || !m_records) return;
    auto mesh = std::make_unique<RoadMesh>();
    BuildRoadGeometry(record, *m_records, *mesh);
    VertexBuffer* buffer = shared.segments[size_t(m_segment)].get();
    const bool onDevice = IsDeviceThread();
    // On the device thread the buffer is written at once. Elsewhere the fill is queued with its
    // own copy, because the mesh is freed when this method returns.
    if (onDevice) {
        if (void* out = buffer->Lock(0, kRoadVertexCount, LockMode::NoOverwrite)) {
            std::memcpy(out, mesh->vertices, sizeof(mesh->vertices));
            buffer->Unlock();
        }
    } else if (!QueueVertexBufferFill(buffer, kRoadVertexCount, mesh->vertices, FillOwnership::Copy, false)) {
        return;  // no memory for the copy: the mesh stays as it was and is built again when dirty
    }
    // Taken only to publish the results, after the slow build, so readers of origin and bounds
    // wait briefly.
    std::lock_guard<std::mutex> guard(shared.objectsLock);
    std::copy(mesh->origin, mesh->origin + 3, m_builtOrigin);
    std::copy(mesh->boundsMin, mesh->boundsMin + 3, m_bounds);
    std::copy(mesh->boundsMax, mesh->boundsMax + 3, m_bounds + 3);
    m_sphere[0] = m_sphere[1] = m_sphere[2] = 0.0f;
    m_sphere[3] = mesh->radius;
    // The first build has no older vertices to stay in step with, so its origin is drawn at once;
    // later ones wait for CommitOrigin.
    if (!m_built) {
        std::copy(m_builtOrigin, m_builtOrigin + 3, m_drawnOrigin);
        m_built = true;
    }
}

void RoadRenderObj::Update(uint32_t) {
    // Trying keeps a frame from stalling behind a script. The lock is recursive, so a thread that
    // already holds it gets through, which is why IsLockPending is asked as well.
    std::unique_lock<QAR::CriticalSection> lock(RoadLock(), std::try_to_lock);
    // A script editing the roads holds the lock: the mesh stays dirty for a later frame.
    if (!lock.owns_lock() || !m_records || m_records->IsLockPending() || !m_records->IsMeshDirty(m_index)) return;
    RoadMeshInput record;
    // The build reads the terrain through the records: the lock stays until it is done.
    if (m_records->ReadRecord(m_index, m_object, true, record)) BuildMesh(record);
}

void RoadRenderObj::SetMaterials(Material* material) {
    IRenderOp::SetMaterial(material, this, material);
    // The bit is cleared in the other case, including a null material, so nothing lingers from the
    // material before.
    if (material && (material->flags & 0x400))
        m_renderFlags |= 0x10;
    else
        m_renderFlags &= ~0x10u;
}

bool RoadRenderObj::AddToQueue(IRenderQueue* queue) {
    if (Vars::zq_RenderRoads.Get() != 0 && IsBuilt() && queue) (void)queue->Add(this, false);  // a refused op is not drawn
    return true;
}

// This and the getters below take the objects' lock because a build may be publishing these values
// on another thread.
bool RoadRenderObj::IsBuilt() const {
    std::lock_guard<std::mutex> guard(Shared().objectsLock);
    return m_built;
}

void RoadRenderObj::GetLocalSphere(float out[4]) const {
    std::lock_guard<std::mutex> guard(Shared().objectsLock);
    std::copy(m_sphere, m_sphere + 4, out);
}

void RoadRenderObj::GetLocalBox(float out[6]) const {
    std::lock_guard<std::mutex> guard(Shared().objectsLock);
    std::copy(m_bounds, m_bounds + 6, out);
}

void RoadRenderObj::GetDrawnOrigin(float out[3]) const {
    std::lock_guard<std::mutex> guard(Shared().objectsLock);
    std::copy(m_drawnOrigin, m_drawnOrigin + 3, out);
}

void RoadRenderObj::GetBuiltOrigin(float out[3]) const {
    std::lock_guard<std::mutex> guard(Shared().objectsLock);
    std::copy(m_builtOrigin, m_builtOrigin + 3, out);
}

// Called with the objects' lock held.
void RoadRenderObj::CommitOrigin() { std::copy(m_builtOrigin, m_builtOrigin + 3, m_drawnOrigin); }

void RoadRenderObj::Render(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    float origin[3];
    GetDrawnOrigin(origin);
    const D3D9::Matrix world = RoadWorldMatrix(origin);
    Material* roadMaterial = GetRoadMaterial();
    // Pass 1 draws with the shared idle material when there is one; otherwise the object's own is
    // used.
    Material* material = queuePass == 1 && roadMaterial ? roadMaterial : GetMaterial();
    shader->SetObjectParams(world, material, GetInstanceData(), GetInstanceDataCount(), GetRenderFlags(),
                            uint32_t(std::clamp(queuePass, 0, 3)));
}

void RoadRenderObj::GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex,
                                uint32_t& indexCount, D3D9::PrimitiveType& type) {
    RoadShared& shared = Shared();
    // A crossroad has a full-size segment too and draws only the vertices at its front.
    vertexCount = m_crossroad ? kCrossroadVertexCount : kRoadVertexCount;
    indices = m_crossroad ? &shared.crossroadIndices : &shared.roadIndices;
    startIndex = 0;
    indexCount = m_crossroad ? kCrossroadIndexCount : kRoadIndexCount;
    type = D3D9::PrimitiveType::TriangleList;
}

void RoadRenderObj::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    RoadShared& shared = Shared();
    // Null once the segment list has been emptied, so the caller must be ready for no buffer.
    buffer = m_segment >= 0 && size_t(m_segment) < shared.segments.size() ? shared.segments[size_t(m_segment)].get()
                                                                          : nullptr;
    baseVertex = 0;
}

D3D9::IVertexDeclaration* RoadRenderObj::GetVertexDecl(int32_t, bool) { return Shared().declaration; }

}  // namespace ZQ
