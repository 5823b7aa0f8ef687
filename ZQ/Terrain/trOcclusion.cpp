/*
 * Tells whether an outline lies below a horizon kept as one highest projected height per screen
 * column. OcclusionProjector::Setup comes first for a view: it empties the columns and sets the
 * matrices and near distance that later calls read. Segments then pass through ProjectSegment,
 * which clips and projects them, into TestSegment, which raises or tests the columns. No depth is
 * stored, so occluders have to be inserted before the objects behind them are tested. The outline
 * helpers reduce a box top or a sphere to a short polyline for that test.
 */
#include "ZQ/Terrain/trOcclusion.h"

#include <algorithm>
#include <cmath>

#include "ZQ/Device/reMaths.h"

namespace ZQ {

void OcclusionBuffer::Clear() {
    std::fill(m_columns.begin(), m_columns.end(), kEmpty);
    m_tests = 0;
    m_inserts = 0;
}

// Maps x to a column by u = x / 3 + 0.5, so x = 0 falls in column 1024. A non-finite input gives
// Outside, which keeps IsPolylineHidden from hiding the object.
OcclusionBuffer::Result OcclusionBuffer::TestSegment(float x0, float x1, float y0, float y1, bool insert) {
    if (insert) ++m_inserts;
    else ++m_tests;
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return Outside;
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    double u0 = double(x0) / 3.0 + 0.5, u1 = double(x1) / 3.0 + 0.5;
    if (u1 < 0 || u0 > 1 || (y0 < -300 && y1 < -300)) return Outside;
    int64_t c0 = int64_t(kColumns * u0), c1 = int64_t(kColumns * u1);
    // A segment within one column is Hidden and raises nothing. The same check after clipping
    // keeps the step from dividing by zero.
    if (c0 == c1) return Hidden;
    double ya = y0, yb = y1;
    // Takes the height at the left edge: from u0 = -0.5, y0 = 0 to u1 = 0.5, y1 = 10 it is 5. The
    // right end is cut likewise at u = 1.
    if (c0 < 0) {
        ya = y0 + (double(y1) - y0) * (0 - u0) / (u1 - u0);
        c0 = 0;
    }
    if (c1 >= kColumns) {
        yb = y0 + (double(y1) - y0) * (1 - u0) / (u1 - u0);
        c1 = kColumns - 1;
    }
    if (c0 == c1) return Hidden;
    const double step = (yb - ya) / double(c1 - c0);
    bool raised = false;
    for (int64_t c = c0; c <= c1; ++c) {
        const float y = float(ya + double(c - c0) * step);
        float& column = m_columns[size_t(c)];
        if (column < y) {
            if (!insert) return Visible;
            column = y;
            raised = true;
        }
    }
    return raised ? Visible : Hidden;
}

OcclusionProjector::OcclusionProjector() {
    m_projectionView = D3D9::MatrixIdentity();
    m_viewProjection = D3D9::MatrixIdentity();
}

bool OcclusionProjector::Setup(const D3D9::Matrix& view, const D3D9::Matrix& projection, bool parallel) {
    m_buffer.Clear();
    ++m_setups;
    D3D9::Matrix frame;
    if (!D3D9::MatrixInverse(frame, view)) return false;
    const D3D9::Vec3 f{frame.m[2][0], frame.m[2][1], frame.m[2][2]};
    m_camera = D3D9::Vec3{frame.m[3][0], frame.m[3][1], frame.m[3][2]};
    const float flat = f.x * f.x + f.y * f.y;
    // Compares squared lengths: a pitch of 30 degrees leaves 0.75 of the whole and passes, 60
    // degrees leaves 0.25 and fails, upwards as well as downwards.
    const bool usable = flat > 0.5f * (flat + f.z * f.z);
    // Through the inverse, x and depth both shrink by sqrt(flat), so x / z is unchanged and y / z
    // grows by 1 / sqrt(flat). Inserts and tests share the matrix and stay comparable.
    if (parallel && flat > 0) {
        // A levelled camera at the same place; the horizontal axes are divided by their squared
        // length, not their length.
        D3D9::Matrix level = D3D9::MatrixIdentity();
        const D3D9::Vec3 right{-f.y / flat, f.x / flat, 0};
        const D3D9::Vec3 forward{f.x / flat, f.y / flat, 0};
        level.m[0][0] = right.x, level.m[0][1] = right.y, level.m[0][2] = 0;
        level.m[1][0] = 0, level.m[1][1] = 0, level.m[1][2] = 1;
        level.m[2][0] = forward.x, level.m[2][1] = forward.y, level.m[2][2] = 0;
        level.m[3][0] = m_camera.x, level.m[3][1] = m_camera.y, level.m[3][2] = m_camera.z;
        if (!D3D9::MatrixInverse(m_projectionView, level)) m_projectionView = view;
    } else {
        m_projectionView = view;
    }
    m_viewProjection = D3D9::MatrixMultiply(view, projection);
    m_xScale = projection.m[0][0];
    m_yScale = projection.m[1][1];
    m_near = projection.m[2][2] != 0 ? -projection.m[3][2] / projection.m[2][2] : 0;
    return usable;
}

OcclusionBuffer::Result OcclusionProjector::ProjectSegment(const D3D9::Vec3& p0, const D3D9::Vec3& p1, bool insert) {
    D3D9::Vec3 a = D3D9::Vec3TransformCoord(p0, m_projectionView);
    D3D9::Vec3 b = D3D9::Vec3TransformCoord(p1, m_projectionView);
    const bool aNear = a.z < m_near, bNear = b.z < m_near;
    if (aNear && bNear) return OcclusionBuffer::Outside;
    // Slides the end that is too close along the segment onto the near distance, since a depth of
    // zero or less cannot be projected.
    if (aNear || bNear) {
        D3D9::Vec3& moved = aNear ? a : b;
        const D3D9::Vec3& other = aNear ? b : a;
        const float t = (m_near - moved.z) / (other.z - moved.z);
        moved = D3D9::Vec3{moved.x + (other.x - moved.x) * t, moved.y + (other.y - moved.y) * t, m_near};
    }
    const float x0 = m_xScale * a.x / a.z, y0 = m_yScale * a.y / a.z;
    const float x1 = m_xScale * b.x / b.z, y1 = m_yScale * b.y / b.z;
    return m_buffer.TestSegment(x0, x1, y0, y1, insert);
}

// Stops at the first visible segment. Fewer than two points leave nothing to test and give true.
bool OcclusionProjector::IsPolylineHidden(const D3D9::Vec3* points, int32_t count) {
    bool outside = false;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const OcclusionBuffer::Result r = ProjectSegment(points[i], points[i + 1], false);
        if (r == OcclusionBuffer::Visible) return false;
        if (r == OcclusionBuffer::Outside) outside = true;
    }
    return !outside;
}

// Tests the two edges that form the upper outline: those meeting at the corner farthest from an
// eye above, or nearest to an eye below. An eye above, towards corners 1 and 3, gives idx 0 and
// start 3, so corners 3, 0, 1.
bool IsTopFaceHidden(OcclusionProjector& projector, const D3D9::Vec3 corners[4], const D3D9::Vec3& eye) {
    const D3D9::Vec3 mean{(corners[0].x + corners[1].x + corners[2].x + corners[3].x) * 0.25f,
                          (corners[0].y + corners[1].y + corners[2].y + corners[3].y) * 0.25f,
                          (corners[0].z + corners[1].z + corners[2].z + corners[3].z) * 0.25f};
    const D3D9::Vec3 d = Sub(eye, mean);
    const D3D9::Vec3 e1 = Sub(corners[1], corners[0]), e3 = Sub(corners[3], corners[0]);
    const int32_t idx = (d.z > 0 ? 0 : 4) + (d.x * e1.x + d.y * e1.y > 0 ? 0 : 1) + (d.x * e3.x + d.y * e3.y > 0 ? 0 : 2);
    static const int32_t kStart[8] = {3, 0, 2, 1, 1, 2, 0, 3};
    const int32_t start = kStart[idx];
    const D3D9::Vec3 line[3] = {corners[start], corners[(start + 1) % 4], corners[(start + 2) % 4]};
    return projector.IsPolylineHidden(line, 3);
}

bool IsHexagonHidden(OcclusionProjector& projector, const D3D9::Vec3& centre, float radius, const D3D9::Vec3& eye) {
    float ux = centre.x - eye.x, uy = centre.y - eye.y;
    const float len = std::sqrt(ux * ux + uy * uy);
    if (len > 0) ux /= len, uy /= len;
    const float px = -uy, py = ux;
    // Half-widths of a hexagon around the circle, 2 / sqrt(3) and 1 / sqrt(3) of the radius:
    // 11.547 and 5.7735 for radius 10.
    const float a = 1.1547f * radius, b = 0.57735f * radius;
    const D3D9::Vec3 line[4] = {{centre.x + a * px, centre.y + a * py, centre.z},
                                {centre.x + b * px, centre.y + b * py, centre.z + radius},
                                {centre.x - b * px, centre.y - b * py, centre.z + radius},
                                {centre.x - a * px, centre.y - a * py, centre.z}};
    return projector.IsPolylineHidden(line, 4);
}

bool ObjectDistanceTest(const DistanceTestInput& in, double& distanceOut) {
    const double dx = double(in.objectX - in.eyeX), dy = double(in.objectY - in.eyeY);
    if (in.radius > 0) {
        // Radius 5000 at tilt 100 gives l = 5000, so an object 3000 by 4000 away is exactly at the
        // limit and fails, leaving distanceOut untouched.
        const double l = in.tilt * double(in.radius) * 0.01;
        const double l2 = l * l;
        if (in.blockDistance > l || dx * dx >= l2 || dx * dx + dy * dy >= l2) return false;
        double d = dx * dx + dy * dy;
        if (in.onGround) {
            const double dz = double(in.eyeZ - in.groundHeight);
            d += dz * dz;
        }
        distanceOut = d * 0.01;
        return true;
    }
    const double dz = double(in.objectZ - in.eyeZ);
    distanceOut = (dx * dx + dy * dy + dz * dz) * 0.01;
    return true;
}

// Takes the higher end of edge a-b, unless another edge is shorter on the ground than a-b; c-a is
// checked last and wins over b-c. Triangles past the twentieth are not read.
int32_t ChooseOccluderPoints(const D3D9::Vec3* triangles, int32_t triangleCount, D3D9::Vec3 out[kMaxOccluderPoints]) {
    const auto higher = [](const D3D9::Vec3& p, const D3D9::Vec3& q) { return q.z > p.z ? q : p; };
    const auto flat = [](const D3D9::Vec3& p, const D3D9::Vec3& q) {
        return (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    };
    int32_t n = 0;
    for (int32_t t = 0; t < triangleCount && n < kMaxOccluderPoints; ++t) {
        const D3D9::Vec3& a = triangles[3 * t];
        const D3D9::Vec3& b = triangles[3 * t + 1];
        const D3D9::Vec3& c = triangles[3 * t + 2];
        const float e = flat(a, b);
        D3D9::Vec3 chosen = higher(a, b);
        if (flat(b, c) < e) chosen = higher(b, c);
        if (flat(c, a) < e) chosen = higher(a, c);
        out[n++] = chosen;
    }
    return n & ~1;  // segments are pairs of points
}

float ViewTiltFactor(const D3D9::Vec3& d) {
    // A zero or NaN direction gives 1. Looking 45 degrees down gives 1.1 / (0.7071 + 0.1), about
    // 1.36.
    const float len2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if (!(len2 > 0)) return 1.0f;
    return 1.1f / (std::sqrt(std::max(0.0f, 1.0f - d.z * d.z / len2)) + 0.1f);
}

}  // namespace ZQ
