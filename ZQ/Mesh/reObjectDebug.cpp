// The per-object debug shapes: the request lists, the surface colours and the drawing.
#include "ZQ/Mesh/reObjectDebug.h"

#include <atomic>
#include <bit>
#include <vector>

#include "QAR/crSync.h"
#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reGameObjects.h"

namespace ZQ {

namespace {

// One lock guards both halves. The lowest bit of the debug queue index picks the half being
// filled, and the flush takes the other one, so with index 5 requests go into lists[1] while
// lists[0] is drained.
struct ObjectDebugLists {
    QAR::CriticalSection lock;
    std::vector<ObjectDebugEntry> lists[2];
};

// Device thread writes, any thread reads.
std::atomic<uint64_t> g_requestsDrawn{0}, g_spheresQueued{0}, g_boxesQueued{0};

// Built on the first call, which C++ makes once even when several threads arrive together, so a
// request may come before anything here was set up.
ObjectDebugLists& Lists() {
    static ObjectDebugLists lists;
    return lists;
}

// Game coordinates are hundredths of a metre: an x of 250 becomes 2.5.
D3D9::Vec3 MetresOfUnits(const QAR::Point& p) {
    return D3D9::Vec3{float(p.x) / 100.0f, float(p.y) / 100.0f, float(p.z) / 100.0f};
}

// Render states are 32-bit words, so the floats go in by their bit pattern and not by conversion:
// a slope of 1.0 is passed as 0x3F800000.
void SetDepthBias(float bias, float slope) {
    RenderDevice* rd = RenderDevice::Get();
    if (!rd) return;
    rd->SetRenderState(D3D9::RenderState::DepthBias, std::bit_cast<uint32_t>(bias));
    rd->SetRenderState(D3D9::RenderState::SlopeScaleDepthBias, std::bit_cast<uint32_t>(slope));
}

}  // namespace

// Kinds without a case of their own, 3 among them, come out white.
uint32_t SurfaceKindColour(int32_t surfaceKind) {
    switch (surfaceKind) {
    case 0: return 0xFFFF00FFu;
    case 1: return 0xFFFF0000u;
    case 2: return 0xFFFF5050u;
    case 4: return 0xFF00FF00u;
    case 5: return 0xFFFFFF00u;
    case 9: return 0xFF5050FFu;
    case 10: return 0xFF50FF50u;
    case 15: return 0xFF0000FFu;
    case 16: return 0xFF00FFFFu;
    default: return 0xFFFFFFFFu;
    }
}

// A filled kind that is not listed takes its colour from the object's address, which tells
// neighbouring objects of one kind apart.
bool SurfaceKindFillsInOwnColour(int32_t surfaceKind) { return surfaceKind == 2 || surfaceKind == 9 || surfaceKind == 10; }

// Each product wraps at 32 bits and gives its top byte, scaled by 3/4, so a channel is at most 255
// * 3 / 4 = 191 and stays darker than white. Alpha is always full, and a null address gives plain
// black.
uint32_t ObjectHashColour(const void* object) {
    const uint32_t a = uint32_t(reinterpret_cast<uintptr_t>(object));
    const auto channel = [a](uint32_t k) { return ((a * k) >> 24) * 3 / 4; };
    return 0xFF000000u | (channel(0x3705BDB3u) << 16) | (channel(0x1F16268Cu) << 8) | channel(0x5B76FC6Au);
}

void QueueObjectDebugShape(const ObjectDebugEntry& entry) {
    ObjectDebugLists& lists = Lists();
    QAR::ScopedLock lock(lists.lock);
    lists.lists[GetDebugQueueIndex() & 1].push_back(entry);
}

size_t ObjectDebugPendingCount() {
    ObjectDebugLists& lists = Lists();
    QAR::ScopedLock lock(lists.lock);
    return lists.lists[0].size() + lists.lists[1].size();
}

// Searches both halves, since the request may have been queued for the frame being built or for
// the one about to be drawn. Requests that name only a game object are left alone.
void ForgetObjectDebugShapes(const GameRenderObj* renderObj) {
    if (!renderObj) return;
    ObjectDebugLists& lists = Lists();
    QAR::ScopedLock lock(lists.lock);
    for (std::vector<ObjectDebugEntry>& list : lists.lists)
        std::erase_if(list, [renderObj](const ObjectDebugEntry& e) { return e.renderObj == renderObj; });
}

// The three values are loaded one after another without a lock, so they may come from slightly
// different moments.
ObjectDebugCounts GetObjectDebugCounts() {
    return {g_requestsDrawn.load(std::memory_order_relaxed), g_spheresQueued.load(std::memory_order_relaxed),
            g_boxesQueued.load(std::memory_order_relaxed)};
}

// Drains one half of the requests, turns them into immediate drawing or debug records, then
// renders those records itself and counts what reached the frame.
void FlushObjectDebugShapes() {
    std::vector<ObjectDebugEntry> entries;
    {
        ObjectDebugLists& lists = Lists();
        QAR::ScopedLock lock(lists.lock);
        // The swap leaves an empty list behind and keeps the lock short: the drawing below runs
        // without it, so threads that queue requests don't wait for the device.
        entries.swap(lists.lists[(GetDebugQueueIndex() & 1) ^ 1]);
    }
    g_requestsDrawn.fetch_add(entries.size(), std::memory_order_relaxed);
    // The debug layer was drawn before this: on the device thread the records go into the half it
    // has drawn, which the next set-up empties. They are drawn here, over the frame they were
    // asked for, and only what is drawn counts.
    DelayedRenderer& shapes = GetDelayedRenderer();
    // Remembers how many records the queue already held, so that RenderFrom below draws just those
    // appended by this loop and not the earlier ones again.
    const size_t first = shapes.CurrentCount();
    size_t spheres = 0, boxes = 0;
    for (const ObjectDebugEntry& e : entries) {
        switch (e.kind) {
        case ObjectDebugEntry::Wireframe: DrawObjectDebugShapes(e.object, e.surfaceKind, false, true); break;
        case ObjectDebugEntry::Filled: DrawObjectDebugShapes(e.object, e.surfaceKind, true, e.depthTest); break;
        case ObjectDebugEntry::RenderObject:
            if (!e.renderObj || !e.renderObj->GetEntity()) break;
            spheres += DrawCollisionSpheres(*e.renderObj);
            boxes += DrawCollisionBoxes(*e.renderObj);
            DrawObjectDebugShapes(e.renderObj->GetObject(), 1, false, true);
            break;
        default: break;  // other kinds are ignored
        }
    }
    // Off the device thread the records wait in the other half: none of them reaches this frame.
    if (spheres + boxes == 0 || !IsDeviceThread()) return;
    ImResetState();
    ImResetWorld();
    const size_t drawn = shapes.RenderFrom(first);
    ImResetState();
    // When fewer records were drawn than queued, none is counted, as the total does not tell
    // spheres from boxes.
    if (drawn < spheres + boxes) return;
    g_spheresQueued.fetch_add(spheres, std::memory_order_relaxed);
    g_boxesQueued.fetch_add(boxes, std::memory_order_relaxed);
}

// Asks the world for the object's triangles and draws them in immediate mode. Without an object,
// an installed world, a description or a triangle it returns before touching any device state.
void DrawObjectDebugShapes(VYK::GameObject* object, int32_t surfaceKind, bool filled, bool depthTest) {
    IObjectDebugWorld* world = GetObjectDebugWorld();
    int32_t visualKind = VisualKind::None;
    bool hasSurfaces = false;
    if (!object || !world || !world->DescribeDebugObject(object, visualKind, hasSurfaces)) return;
    // Roads draw their pieces' surfaces without an entity.
    if (visualKind != VisualKind::Road && !hasSurfaces) return;
    std::vector<DebugSurfaceTriangle> surfaces;
    world->GetDebugSurfaces(object, surfaceKind, surfaces);
    if (surfaces.empty()) return;
    ImResetState();
    ImSetDepthTest(depthTest);
    if (filled) {
        // The bias applies to the filled triangles only and is set back to zero after ImEnd, so
        // that later drawing does not inherit it.
        SetDepthBias(0.000003f, 1.0f);
        ImBegin(ImAttr::Color | ImAttr::TexCoord, 0, ImKind::TriangleList);
        ImColor(SurfaceKindFillsInOwnColour(surfaceKind) ? SurfaceKindColour(surfaceKind) : ObjectHashColour(object));
        for (const DebugSurfaceTriangle& t : surfaces)
            for (int i = 0; i < 3; ++i) {
                // Corners 0, 1 and 2 get the texture coordinates (0,0), (1,0) and (0,1).
                ImTexCoord(float(i & 1), float((i & 2) / 2));
                const D3D9::Vec3 p = MetresOfUnits(t.corners[i]);
                ImVertex(p.x, p.y, p.z);
            }
        ImEnd();
        SetDepthBias(0.0f, 0.0f);
        return;
    }
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    ImColor(SurfaceKindColour(surfaceKind));
    for (const DebugSurfaceTriangle& t : surfaces)
        for (int i = 0; i < 3; ++i) {
            // The modulo closes the outline: the edges run 0-1, 1-2 and 2-0, six line vertices for
            // each triangle.
            const D3D9::Vec3 a = MetresOfUnits(t.corners[i]), b = MetresOfUnits(t.corners[(i + 1) % 3]);
            ImVertex(a.x, a.y, a.z);
            ImVertex(b.x, b.y, b.z);
        }
    ImEnd();
}

size_t DrawCollisionSpheres(const GameRenderObj& renderObj) {
    IObjectDebugWorld* world = GetObjectDebugWorld();
    if (!world || !renderObj.GetEntity()) return 0;
    std::vector<DebugCollisionSphere> spheres;
    world->GetCollisionSpheres(renderObj.GetEntity(), renderObj.GetState(), spheres);
    const D3D9::Matrix m = renderObj.GetTransform().ToMatrix();
    const float scale = renderObj.GetTransform().scale;
    for (const DebugCollisionSphere& s : spheres) {
        // The matrix moves only the centre, so the radius has to be scaled by hand: 50 units at a
        // scale of 2 give 1 metre.
        const D3D9::Vec3 c = D3D9::Vec3TransformCoord(MetresOfUnits(QAR::Point{s.x, s.y, s.z}), m);
        DebugDrawPosition(c.x, c.y, c.z, float(s.radius) * scale / 100.0f);
    }
    return spheres.size();
}

size_t DrawCollisionBoxes(const GameRenderObj& renderObj) {
    IObjectDebugWorld* world = GetObjectDebugWorld();
    if (!world || !renderObj.GetEntity()) return 0;
    std::vector<DebugCollisionBox> boxes;
    world->GetCollisionBoxes(renderObj.GetEntity(), renderObj.GetState(), boxes);
    const D3D9::Matrix m = renderObj.GetTransform().ToMatrix();
    for (const DebugCollisionBox& b : boxes) {
        // Builds a matrix that stretches a unit cube into the box: rows 0 to 2 are the axes, row 3
        // the centre with a w of 1. The cube runs from -0.5 to 0.5, so an axis counts with its
        // full length: (200, 0, 0) makes a box 2 metres wide.
        D3D9::Matrix box = D3D9::MatrixIdentity();
        const QAR::Point* rows[4] = {&b.axis1, &b.axis2, &b.axis3, &b.centre};
        for (int r = 0; r < 4; ++r) {
            const D3D9::Vec3 v = MetresOfUnits(*rows[r]);
            box.m[r][0] = v.x;
            box.m[r][1] = v.y;
            box.m[r][2] = v.z;
            box.m[r][3] = r == 3 ? 1.0f : 0.0f;
        }
        // The box matrix comes first in the product, so the cube is shaped in the object's space
        // and then carried into the world by the object's transform.
        QueueDebugOrientedBox(D3D9::Vec3{0.5f, 0.5f, 0.5f}, D3D9::Vec3{-0.5f, -0.5f, -0.5f}, D3D9::MatrixMultiply(box, m));
    }
    return boxes.size();
}

}  // namespace ZQ
