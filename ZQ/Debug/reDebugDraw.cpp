// Debug shapes as immediate-mode lines, the delayed queue and the scripts' debug lists.
#include "ZQ/Debug/reDebugDraw.h"

#include <algorithm>
#include <cmath>

#include "ZQ/Debug/reDebugGraphs.h"
#include "ZQ/Debug/reImmediate.h"
#include "ZQ/Device/reMaths.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

using D3D9::Matrix;
using D3D9::Vec3;

namespace {

constexpr float kUnitsToMetres = 0.01f;
constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

float Length(const Vec3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Opens the shape's batch unless it continues one; every vertex carries the colour.
void BeginShape(uint32_t batch) {
    // A caller that draws several shapes in one batch passes KeepOpen for the first, Continue with
    // KeepOpen for the following ones, and ends the batch itself.
    if (!(batch & DebugBatch::Continue)) ImBegin(ImAttr::Color, 0, ImKind::LineList);
}
void EndShape(uint32_t batch) {
    if (!(batch & DebugBatch::KeepOpen)) ImEnd();
}
// The colour is set again for every line, so lines of different colours can share a batch.
void Line(const Vec3& a, const Vec3& b, uint32_t colour) {
    ImColor(colour);
    ImVertex(a.x, a.y, a.z);
    ImVertex(b.x, b.y, b.z);
}

// The 12 edges of a box given by its 8 corners (bit 0 x, bit 1 y, bit 2 z of the index).
void BoxEdges(const Vec3 corners[8], uint32_t colour) {
    // Each edge is drawn once, from the corner where its bit is clear: corner 5 (binary 101) only
    // draws the edge to corner 7. Eight corners with three edges, each shared by two, give 12.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit)) Line(corners[i], corners[i | bit], colour);
}

// The corners a and b need not be sorted, as the edges come out the same either way.
void BoxCorners(const Vec3& a, const Vec3& b, Vec3 out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = {(i & 1) ? b.x : a.x, (i & 2) ? b.y : a.y, (i & 4) ? b.z : a.z};
}

// The first three elements of a row. Matrices here work on row vectors, so rows 0 to 2 are the
// axes and row 3 is the translation.
Vec3 MatrixRow(const Matrix& m, int row) { return {m.m[row][0], m.m[row][1], m.m[row][2]}; }

// Engine units to renderer units; a no-height z stands on the terrain.
int32_t GroundOr(int32_t x, int32_t y, int32_t z) {
    // Without a terrain hook the ground is taken to be at 0.
    if (z != QAR::NoZ) return z;
    const DebugDrawHooks& hooks = GetDebugDrawHooks();
    return hooks.terrainHeight ? hooks.terrainHeight(x, y) : 0;
}
// Only the height can be missing; x and y are converted as given. A point at (250, 100, 50)
// becomes (2.5, 1, 0.5).
Vec3 ToMetres(const QAR::Point& p) {
    return {float(p.x) * kUnitsToMetres, float(p.y) * kUnitsToMetres, float(GroundOr(p.x, p.y, p.z)) * kUnitsToMetres};
}

// Draws one command as part of the open batch.
void DrawCommand(const DebugCommand& c, uint32_t batch) {
    // For an arrow, b is the offset from a and not its end point. Axes take no colour from the
    // command.
    switch (c.type) {
        case DebugCommand::Box: DrawDebugBox(c.a, c.b, c.colour, batch); break;
        case DebugCommand::Sphere: DrawDebugSphere(c.a, c.size, c.colour, batch); break;
        case DebugCommand::OrientedBox: DrawDebugOrientedBox(c.a, c.b, c.matrix, c.colour, batch); break;
        case DebugCommand::Cross: DrawDebugCross(c.a, c.size, c.colour, batch); break;
        case DebugCommand::Axes: DrawDebugAxes(c.matrix, c.size, batch); break;
        case DebugCommand::Arrow: DrawDebugArrow(c.a, c.b, c.colour, batch); break;
        default: break;
    }
}

uint32_t CommandVertices(uint8_t type) {
    // Indexed by the command type, so the order must follow the type values. RenderFrom uses the
    // count to judge whether another command still fits the batch.
    constexpr uint32_t kVertices[] = {DebugShapeVertices::Box,   DebugShapeVertices::Sphere, DebugShapeVertices::Box,
                                      DebugShapeVertices::Cross, DebugShapeVertices::Axes,   DebugShapeVertices::Arrow};
    return type < 6 ? kVertices[type] : 0;
}

}  // namespace

// ---- Shapes ----

void DrawDebugBox(const Vec3& a, const Vec3& b, uint32_t colour, uint32_t batch) {
    Vec3 corners[8];
    BoxCorners(a, b, corners);
    BeginShape(batch);
    BoxEdges(corners, colour);
    EndShape(batch);
}

void DrawDebugOrientedBox(const Vec3& a, const Vec3& b, const Matrix& m, uint32_t colour, uint32_t batch) {
    Vec3 corners[8];
    BoxCorners(a, b, corners);
    // The corners are transformed before the edges are drawn, so a rotated or skewed box still
    // takes the same 12 lines.
    for (Vec3& c : corners) c = D3D9::Vec3TransformCoord(c, m);
    BeginShape(batch);
    BoxEdges(corners, colour);
    EndShape(batch);
}

// Per band and meridian one ring piece and one meridian piece, mirrored below the equator.
void DrawDebugSphere(const Vec3& centre, float radius, uint32_t colour, uint32_t batch) {
    // Six bands of 15 degrees reach from the equator to the pole, and eight meridians stand 45
    // degrees apart. With two lines per piece and both halves, that is 6 x 8 x 2 x 2 = 192 lines.
    constexpr float kBand = kPi / 12, kMeridian = kPi / 4;
    const auto at = [&](float latitude, float longitude, float side) {
        const float ring = std::cos(latitude) * radius;
        return Vec3{centre.x + ring * std::cos(longitude), centre.y + ring * std::sin(longitude),
                    centre.z + side * std::sin(latitude) * radius};
    };
    BeginShape(batch);
    for (int band = 0; band < 6; ++band)
        for (int meridian = 0; meridian < 8; ++meridian)
            for (float side : {1.0f, -1.0f}) {
                const float lat = float(band) * kBand, lon = float(meridian) * kMeridian;
                Line(at(lat, lon, side), at(lat, lon + kMeridian, side), colour);
                Line(at(lat, lon, side), at(lat + kBand, lon, side), colour);
            }
    EndShape(batch);
}

// The size reaches to both sides of the point, so each line is twice halfLength long.
void DrawDebugCross(const Vec3& p, float halfLength, uint32_t colour, uint32_t batch) {
    BeginShape(batch);
    Line({p.x - halfLength, p.y, p.z}, {p.x + halfLength, p.y, p.z}, colour);
    Line({p.x, p.y - halfLength, p.z}, {p.x, p.y + halfLength, p.z}, colour);
    Line({p.x, p.y, p.z - halfLength}, {p.x, p.y, p.z + halfLength}, colour);
    EndShape(batch);
}

// The axes are not normalised, so a scale in the matrix lengthens or shortens the drawn lines.
void DrawDebugAxes(const Matrix& m, float length, uint32_t batch) {
    const Vec3 origin = MatrixRow(m, 3);
    BeginShape(batch);
    const uint32_t colours[3] = {kRed, kGreen, kBlue};
    for (int axis = 0; axis < 3; ++axis) Line(origin, Add(origin, Scale(MatrixRow(m, axis), length)), colours[axis]);
    EndShape(batch);
}

// Lengths up to 1 give the smallest head of 0.05, a length of 4 gives 0.2, and from 6 on the head
// stays at 0.3.
float DebugArrowHeadScale(float length) { return std::clamp(0.05f * length, 0.05f, 0.3f); }

// The head lines run back from the tip along two directions across the shaft.
void DrawDebugArrow(const Vec3& start, const Vec3& offset, uint32_t colour, uint32_t batch) {
    const float length = Length(offset);
    // Written as a negation so that a length that is not a number is turned away too.
    if (!(length > 0)) {
        // Nothing to point along: a continued batch stays as it is, an own one is never begun.
        return;
    }
    const Vec3 d = Scale(offset, 1 / length);
    // The helper axis must not be parallel to the shaft, or the cross product would vanish. A
    // shaft along x gets the y axis; one along y or z gets the x axis.
    const Vec3 helper = std::fabs(offset.y) < std::fabs(offset.x) ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const Vec3 u = D3D9::Vec3Normalize(Cross(d, helper));
    // Both factors have length 1 and stand at right angles, so v needs no normalising.
    const Vec3 v = Cross(d, u);
    const float s = DebugArrowHeadScale(length);
    const Vec3 tip = Add(start, offset);
    // The head is twice as long as it is wide to one side: an arrow of length 4 has lines ending
    // 0.4 behind the tip and 0.2 beside the shaft.
    const Vec3 back = Scale(d, -2 * s);
    BeginShape(batch);
    Line(start, tip, colour);
    for (const Vec3& side : {u, Scale(u, -1), v, Scale(v, -1)}) Line(tip, Add(tip, Add(Scale(side, s), back)), colour);
    EndShape(batch);
}

void DebugDrawCircle12(const Vec3& centre, float radius, uint32_t colour) {
    ImSetDepthTest(true);
    ImSetDepthWrite(true);
    ImBegin(ImAttr::Color, 0, ImKind::LineStrip);
    ImColor(colour);
    // The thirteenth point repeats the first and closes the strip.
    for (int i = 0; i <= 12; ++i) {
        const float a = float(i) * kPi / 6;
        ImVertex(centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), centre.z);
    }
    ImEnd();
}

// The matrix is applied before the centre is added, so it turns the shape about its own centre.
// The depth settings are left as the caller has them, unlike in DebugDrawCircle12.
void DebugDrawCircle(const Vec3& centre, float radius, float height, uint32_t colour, const Matrix* m) {
    const auto place = [&](float angle, float z) {
        Vec3 p{radius * std::cos(angle), radius * std::sin(angle), z};
        if (m) p = D3D9::Vec3TransformCoord(p, *m);
        return Add(p, centre);
    };
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    // Ten pieces of 36 degrees, each with a line of the upper ring, one of the lower ring and an
    // upright between them.
    for (int i = 0; i < 10; ++i) {
        const float a = float(i) * kPi / 5, b = float(i + 1) * kPi / 5;
        Line(place(a, height), place(b, height), colour);
        Line(place(a, 0), place(b, 0), colour);
        Line(place(a, 0), place(a, height), colour);
    }
    ImEnd();
}

// One set of hooks for the whole program. They are handed out by reference, so whoever supplies
// the terrain height fills them in here.
DebugDrawHooks& GetDebugDrawHooks() {
    static DebugDrawHooks hooks;
    return hooks;
}

// ---- The delayed queue ----

void DelayedRenderer::Queue(const DebugCommand& command) {
    QAR::ScopedLock hold(m_lock);
    // The device thread adds to the half being drawn, so its commands can still appear before the
    // next flip. Other threads add to the other half, which is drawn only after the flip.
    m_lists[IsDeviceThread() ? m_drawing : 1 - m_drawing].push_back(command);
}

void DelayedRenderer::Flip() {
    QAR::ScopedLock hold(m_lock);
    // The half already drawn is emptied before the roles change. In the reverse order the commands
    // waiting to be drawn would be lost.
    m_lists[m_drawing].clear();
    m_drawing = 1 - m_drawing;
}

void DelayedRenderer::Render() { (void)RenderFrom(0); }  // the layer draws whatever the half holds

// Draws the commands from index first on and returns how many there were. Nothing is removed, so a
// repeated call before the next flip draws them again. The lock is held throughout, so other
// threads wait to queue until the drawing is over.
size_t DelayedRenderer::RenderFrom(size_t first) {
    QAR::ScopedLock hold(m_lock);
    const std::vector<DebugCommand>& list = m_lists[m_drawing];
    const DebugCommand* open = nullptr;  // the first command of the open batch
    for (size_t i = first; i < list.size(); ++i) {
        const DebugCommand& c = list[i];
        // Neighbouring commands share a batch while type and depth flags agree and the new
        // vertices keep the total below the limit. Only neighbours are compared, so boxes and
        // spheres queued in turn get a batch each.
        const bool shares = open && open->type == c.type && open->depthTest == c.depthTest &&
                            open->depthWrite == c.depthWrite &&
                            ImVertexCount() + CommandVertices(c.type) < kDebugBatchVertices;
        if (!shares) {
            // The old batch is ended before the depth flags change, since the flags belong to a
            // whole batch.
            if (open) ImEnd();
            ImSetDepthTest(c.depthTest != 0);
            ImSetDepthWrite(c.depthWrite != 0);
            open = &c;
            DrawCommand(c, DebugBatch::KeepOpen);
        } else {
            DrawCommand(c, DebugBatch::Continue | DebugBatch::KeepOpen);
        }
    }
    if (open) ImEnd();
    // The comparison keeps the unsigned subtraction from wrapping when first lies past the end.
    return list.size() > first ? list.size() - first : 0;
}

size_t DelayedRenderer::CurrentCount() {
    QAR::ScopedLock hold(m_lock);
    return m_lists[m_drawing].size();
}

// Counts the half that other threads are filling, which becomes the current one at the next flip.
size_t DelayedRenderer::NextCount() {
    QAR::ScopedLock hold(m_lock);
    return m_lists[1 - m_drawing].size();
}

DelayedRenderer& GetDelayedRenderer() {
    static DelayedRenderer renderer;
    return renderer;
}

void QueueDebugBox(const Vec3& a, const Vec3& b, uint32_t colour) {
    DebugCommand c;
    c.type = DebugCommand::Box;
    c.a = a;
    c.b = b;
    c.colour = colour;
    // Depth testing is always on for these boxes, whatever the immediate drawer is set to; depth
    // writing keeps the command's default.
    c.depthTest = 1;
    GetDelayedRenderer().Queue(c);
}

namespace {
// A red command drawn with the immediate drawer's depth flags of the moment it is queued.
DebugCommand RedWithCurrentDepth(uint8_t type) {
    DebugCommand c;
    c.type = type;
    c.colour = kRed;
    // The flags are stored with the command because it is drawn later, when the immediate drawer
    // may be set differently.
    c.depthTest = ImGetDepthTest();
    c.depthWrite = ImGetDepthWrite();
    return c;
}
}  // namespace

void DebugDrawPosition(float x, float y, float z, float radius) {
    DebugCommand c = RedWithCurrentDepth(DebugCommand::Sphere);
    c.a = {x, y, z};
    c.size = radius;
    GetDelayedRenderer().Queue(c);
}

void QueueDebugOrientedBox(const Vec3& a, const Vec3& b, const Matrix& m) {
    DebugCommand c = RedWithCurrentDepth(DebugCommand::OrientedBox);
    c.a = a;
    c.b = b;
    c.matrix = m;
    GetDelayedRenderer().Queue(c);
}

// The colour stays unset because the three axes bring their own. The matrix is copied, so the
// caller's may change before the drawing.
void DebugDrawAxes(const Matrix& m, float size, bool depthTest) {
    DebugCommand c;
    c.type = DebugCommand::Axes;
    c.matrix = m;
    c.size = size;
    c.depthTest = depthTest;
    GetDelayedRenderer().Queue(c);
}

void FlipDebugDrawQueue() { GetDelayedRenderer().Flip(); }

// ---- Vectors ----

void DbgVectorsRenderable::AddVector(int32_t x, int32_t y, int32_t z, int32_t dx, int32_t dy, int32_t dz,
                                     uint32_t colour) {
    QAR::ScopedLock hold(m_lock);
    // The origin is added when the vector is stored, so a later SetOrigin leaves the vectors
    // already in the list where they are. The offset is a difference and takes no origin.
    const QAR::Point start{x + m_origin.x, y + m_origin.y, GroundOr(x, y, z) + m_origin.z};
    m_vectors.push_back({start, {dx, dy, dz}, colour});
}

void DbgVectorsRenderable::SetOrigin(const QAR::Point& origin) {
    QAR::ScopedLock hold(m_lock);
    m_origin = origin;
}

void DbgVectorsRenderable::Clear() {
    QAR::ScopedLock hold(m_lock);
    m_vectors.clear();
}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// adding.
std::vector<DbgVectorsRenderable::Vector> DbgVectorsRenderable::Snapshot() {
    QAR::ScopedLock hold(m_lock);
    return m_vectors;
}

// An empty list returns before any state is touched. All arrows share one batch, which is why they
// are drawn with both batch flags and the end comes after the loop.
void DbgVectorsRenderable::Render() {
    QAR::ScopedLock hold(m_lock);
    if (m_vectors.empty()) return;
    ImSetDepthTest(true);
    ImSetDepthWrite(true);
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    for (const Vector& v : m_vectors)
        DrawDebugArrow(ToMetres(v.start), Scale(Vec3{float(v.offset.x), float(v.offset.y), float(v.offset.z)}, kUnitsToMetres),
                       v.colour, DebugBatch::Continue | DebugBatch::KeepOpen);
    ImEnd();
}

// ---- Splines ----

int32_t DebugSplineStep(int32_t length) {
    // A step of 0 tells the caller that there is nothing to draw.
    if (length <= 0) return 0;
    // The curve parameter runs to 4096, and 819200 is 4096 x 200, so a length of 1000 gives a step
    // of 819, about a fifth of the curve. The lower bound keeps very long curves from a step of 0,
    // which would loop forever; the upper bound gives short ones a single step.
    return std::clamp(819200 / length, 1, 4096);
}

void DbgSplineVectorsRenderable::AddSpline(const QAR::Point points[4], uint32_t colour) {
    QAR::ScopedLock hold(m_lock);
    Entry e;
    e.colour = colour;
    for (int i = 0; i < 4; ++i) {
        const QAR::Point& p = points[i];
        const bool hasZ = p.z != QAR::NoZ;
        // The origin's height is added only when both heights are known, because the marker for no
        // height must not be used in sums. A point still without one then gets the terrain height
        // at its shifted position.
        e.control.p[i] = {p.x + m_origin.x, p.y + m_origin.y, hasZ && m_origin.z != QAR::NoZ ? p.z + m_origin.z : p.z};
        e.control.p[i].z = GroundOr(e.control.p[i].x, e.control.p[i].y, e.control.p[i].z);
    }
    m_splines.push_back(e);
}

void DbgSplineVectorsRenderable::SetOrigin(const QAR::Point& origin) {
    QAR::ScopedLock hold(m_lock);
    m_origin = origin;
}

void DbgSplineVectorsRenderable::Clear() {
    QAR::ScopedLock hold(m_lock);
    m_splines.clear();
}

std::vector<DbgSplineVectorsRenderable::Entry> DbgSplineVectorsRenderable::Snapshot() {
    QAR::ScopedLock hold(m_lock);
    return m_splines;
}

namespace {

// A line strip through the curve, one segment per 200 units, and an arrow over its last piece.
void DrawSpline(const QAR::Spline& control, uint32_t colour) {
    const int32_t step = DebugSplineStep(control.GetLength());
    // Leaving before the batch is opened keeps begin and end paired.
    if (!step) return;
    const QAR::Spline coef = QAR::Spline::FromControlPoints(control);
    const bool flat = control.p[0].z == QAR::NoZ;
    // A first control point without height makes the whole curve flat; its points then get their
    // height from the terrain in ToMetres.
    const auto at = [&](int32_t t) { return flat ? QAR::Spline::Eval2D(coef, t) : QAR::Spline::Eval(coef, t); };
    ImBegin(ImAttr::Color, 0, ImKind::LineStrip);
    ImColor(colour);
    for (int32_t t = 0; t < 4096; t += step) {
        const Vec3 p = ToMetres(at(t));
        ImVertex(p.x, p.y, p.z);
    }
    ImEnd();
    const QAR::Point from = at(4096 - 4096 % step), to = at(4096);
    // With a height missing at either end the difference would be meaningless, so the arrow is
    // drawn level.
    const bool noHeight = from.z == QAR::NoZ || to.z == QAR::NoZ;
    const Vec3 start = ToMetres(from);
    const Vec3 offset{float(to.x - from.x) * kUnitsToMetres, float(to.y - from.y) * kUnitsToMetres,
                      noHeight ? 0.0f : float(to.z - from.z) * kUnitsToMetres};
    DrawDebugArrow(start, offset, colour);
}

}  // namespace

void DbgSplineVectorsRenderable::Render() {
    QAR::ScopedLock hold(m_lock);
    for (const Entry& e : m_splines) DrawSpline(e.control, e.colour);
}

// ---- Terrain rectangles ----

void DbgTerrainRectRenderable::AddRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    // The rectangle is drawn level at the highest of its four corners: grounds of 100, 250, 180
    // and 90 give 250. The heights are sampled before the lock is taken, so the terrain hook does
    // not run under it, and later terrain changes do not move the rectangle.
    int32_t z = GroundOr(x1, y1, QAR::NoZ);
    for (const auto& [x, y] : {std::pair{x2, y1}, std::pair{x1, y2}, std::pair{x2, y2}}) z = std::max(z, GroundOr(x, y, QAR::NoZ));
    QAR::ScopedLock hold(m_lock);
    m_rects.push_back({x1, y1, z, x2, y2, int32_t(colour)});
}

void DbgTerrainRectRenderable::Clear() {
    QAR::ScopedLock hold(m_lock);
    m_rects.clear();
}

std::vector<DbgTerrainRectRenderable::Rect> DbgTerrainRectRenderable::Snapshot() {
    QAR::ScopedLock hold(m_lock);
    return m_rects;
}

void DbgTerrainRectRenderable::Render() {
    QAR::ScopedLock hold(m_lock);
    if (m_rects.empty()) return;
    ImSetDepthTest(true);
    ImSetDepthWrite(true);
    ImBegin(ImAttr::Color, 0, ImKind::LineList);
    for (const Rect& r : m_rects) {
        const float z = float(r.z) * kUnitsToMetres;
        // The corners go round the rectangle, so neighbouring entries share a side and the
        // remainder in the loop below joins the last to the first.
        const Vec3 c[4] = {{float(r.x1) * kUnitsToMetres, float(r.y1) * kUnitsToMetres, z},
                           {float(r.x2) * kUnitsToMetres, float(r.y1) * kUnitsToMetres, z},
                           {float(r.x2) * kUnitsToMetres, float(r.y2) * kUnitsToMetres, z},
                           {float(r.x1) * kUnitsToMetres, float(r.y2) * kUnitsToMetres, z}};
        for (int i = 0; i < 4; ++i) Line(c[i], c[(i + 1) % 4], uint32_t(r.colour));
    }
    ImEnd();
}

DbgVectorsRenderable& GetDbgVectorsRenderable() {
    static DbgVectorsRenderable list;
    return list;
}
DbgSplineVectorsRenderable& GetDbgSplineVectorsRenderable() {
    static DbgSplineVectorsRenderable list;
    return list;
}
DbgTerrainRectRenderable& GetDbgTerrainRectRenderable() {
    static DbgTerrainRectRenderable list;
    return list;
}

// Empties the three script lists only. The delayed queue keeps its commands, and the origins set
// for vectors and splines stay in force.
void ClearDebugVectors() {
    GetDbgVectorsRenderable().Clear();
    GetDbgSplineVectorsRenderable().Clear();
    GetDbgTerrainRectRenderable().Clear();
}

// The state and world transform are reset first so that settings left by earlier drawing do not
// reach the shapes. The spline list sets no depth flags itself and so draws with what the steps
// before it leave. The final reset keeps the layer's settings from leaking into what is drawn
// next.
void DrawDebugLayer() {
    ImResetState();
    ImResetWorld();
    GetDelayedRenderer().Render();
    GetDbgVectorsRenderable().Render();
    GetDbgSplineVectorsRenderable().Render();
    GetDbgTerrainRectRenderable().Render();
    DrawDebugGraphs();
    ImResetState();
}

}  // namespace ZQ
