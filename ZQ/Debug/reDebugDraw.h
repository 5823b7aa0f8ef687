// Debug drawing for developers and scripts: wireframe shape functions emitting immediate-mode
// lines on the device thread, a double-buffered queue of shapes that any thread may fill and the
// device thread flips every frame, and the persistent vector, spline and terrain-rectangle lists
// the scripts fill. Shape functions take renderer units (metres); the lists keep engine units
// (centimetres) and stand a no-height z on the terrain through a hook the game fills.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"
#include "QAR/crSpline.h"
#include "QAR/crSync.h"

namespace ZQ {

// Batch flags of the shape functions: continue the open batch instead of beginning one (a new
// batch is a line list with colours), and leave the batch open.
namespace DebugBatch {
constexpr uint32_t Continue = 0x1, KeepOpen = 0x2;
}

// Vertices each shape adds to its batch.
namespace DebugShapeVertices {
constexpr uint32_t Box = 24, Sphere = 384, Cross = 6, Axes = 6, Arrow = 10;
}

void DrawDebugBox(const D3D9::Vec3& a, const D3D9::Vec3& b, uint32_t colour, uint32_t batch = 0);
void DrawDebugOrientedBox(const D3D9::Vec3& a, const D3D9::Vec3& b, const D3D9::Matrix& m, uint32_t colour,
                          uint32_t batch = 0);
// Six latitude bands of 15 degrees each way from the equator, eight meridians 45 degrees apart.
void DrawDebugSphere(const D3D9::Vec3& centre, float radius, uint32_t colour, uint32_t batch = 0);
void DrawDebugCross(const D3D9::Vec3& point, float halfLength, uint32_t colour, uint32_t batch = 0);
// The matrix's x, y and z axes from its origin in red, green and blue.
void DrawDebugAxes(const D3D9::Matrix& m, float length, uint32_t batch = 0);
// A line with a four-line head at its tip; an arrow of length 0 draws nothing.
void DrawDebugArrow(const D3D9::Vec3& start, const D3D9::Vec3& offset, uint32_t colour, uint32_t batch = 0);
// The head's scale: 0.05 of the length, clamped to 0.05 .. 0.3.
float DebugArrowHeadScale(float length);
// A horizontal circle of 12 segments as its own line strip, depth test and write on.
void DebugDrawCircle12(const D3D9::Vec3& centre, float radius, uint32_t colour);
// Two rings of 10 segments (at height and at 0) joined by 10 vertical lines, as its own line list,
// transformed by the matrix when one is given, then moved to the centre.
void DebugDrawCircle(const D3D9::Vec3& centre, float radius, float height, uint32_t colour,
                     const D3D9::Matrix* m = nullptr);

// What the lists need of the game: the terrain height (engine units) at a point. Filled by the
// game at start; without it the ground is at 0.
struct DebugDrawHooks {
    int32_t (*terrainHeight)(int32_t x, int32_t y) = nullptr;
};
DebugDrawHooks& GetDebugDrawHooks();

class IDebugRenderable {
public:
    virtual ~IDebugRenderable() = default;
    // Device thread.
    virtual void Render() = 0;
};

// One queued shape.
struct DebugCommand {
    enum Type : uint8_t { Box = 0, Sphere = 1, OrientedBox = 2, Cross = 3, Axes = 4, Arrow = 5 };
    uint8_t type = Box;
    D3D9::Vec3 a;  // first corner, centre, point or start
    D3D9::Vec3 b;  // second corner or arrow offset
    float size = 0;  // radius, cross half length or axes length
    D3D9::Matrix matrix = D3D9::MatrixIdentity();
    uint32_t colour = 0xFFFFFFFFu;
    uint8_t depthWrite = 0, depthTest = 0;
};

// A batch holds fewer vertices than this.
constexpr uint32_t kDebugBatchVertices = 2048;

class DelayedRenderer final : public IDebugRenderable {
public:
    // On the device thread into the half drawn now, elsewhere into the half drawn after the flip.
    void Queue(const DebugCommand& command);
    // Empties the half just drawn and makes the other current.
    void Flip();
    // Draws the current half, consecutive commands of one type and depth flags in shared batches.
    void Render() override;
    // Draws the current half from its command `first` on (those queued on the device thread after
    // the half was drawn); the number drawn.
    size_t RenderFrom(size_t first);
    // Commands in the half drawn now and in the other.
    size_t CurrentCount();
    size_t NextCount();

private:
    QAR::CriticalSection m_lock;
    std::vector<DebugCommand> m_lists[2];
    int m_drawing = 0;
};

DelayedRenderer& GetDelayedRenderer();
// Queued shapes: boxes test depth without writing it; positions and oriented boxes are red with
// the immediate drawer's depth flags; axes write no depth.
void QueueDebugBox(const D3D9::Vec3& a, const D3D9::Vec3& b, uint32_t colour);
void DebugDrawPosition(float x, float y, float z, float radius);
void QueueDebugOrientedBox(const D3D9::Vec3& a, const D3D9::Vec3& b, const D3D9::Matrix& m);
void DebugDrawAxes(const D3D9::Matrix& m, float size, bool depthTest);
void FlipDebugDrawQueue();

// Arrows filled by the scripts, in engine units.
class DbgVectorsRenderable final : public IDebugRenderable {
public:
    struct Vector {
        QAR::Point start, offset;
        uint32_t colour = 0;
    };
    // A no-height z stands on the terrain; the origin is added to the start.
    void AddVector(int32_t x, int32_t y, int32_t z, int32_t dx, int32_t dy, int32_t dz, uint32_t colour);
    void SetOrigin(const QAR::Point& origin);
    void Clear();
    std::vector<Vector> Snapshot();
    void Render() override;

private:
    QAR::CriticalSection m_lock;
    std::vector<Vector> m_vectors;
    QAR::Point m_origin{0, 0, 0};
};

// Splines with an arrow at their end, in engine units.
class DbgSplineVectorsRenderable final : public IDebugRenderable {
public:
    struct Entry {
        QAR::Spline control;
        uint32_t colour = 0;
    };
    // No-height z values stand on the terrain.
    void AddSpline(const QAR::Point points[4], uint32_t colour);
    void SetOrigin(const QAR::Point& origin);
    void Clear();
    std::vector<Entry> Snapshot();
    void Render() override;

private:
    QAR::CriticalSection m_lock;
    std::vector<Entry> m_splines;
    QAR::Point m_origin{0, 0, 0};
};

// Terrain rectangles, in engine units, each at the height of its highest corner.
class DbgTerrainRectRenderable final : public IDebugRenderable {
public:
    struct Rect {
        int32_t x1 = 0, y1 = 0, z = 0, x2 = 0, y2 = 0, colour = 0;
    };
    void AddRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
    void Clear();
    std::vector<Rect> Snapshot();
    void Render() override;

private:
    QAR::CriticalSection m_lock;
    std::vector<Rect> m_rects;
};

DbgVectorsRenderable& GetDbgVectorsRenderable();
DbgSplineVectorsRenderable& GetDbgSplineVectorsRenderable();
DbgTerrainRectRenderable& GetDbgTerrainRectRenderable();
// Empties the three script lists.
void ClearDebugVectors();

// The spline drawing's parameter step: one segment per 200 units, 1..4096; 0 for length 0.
int32_t DebugSplineStep(int32_t length);

// The frame's debug layer, after the scene and before the interface: the queue, the three lists
// and the graphs.
void DrawDebugLayer();

}  // namespace ZQ
