// The horizon buffer of object culling: terrain blocks and large opaque objects are drawn into a
// 1D array of 2048 columns as projected segments (the highest projected height per column), and an
// object whose outline projects below the horizon everywhere is hidden. Only for views that look
// less than 45 degrees downwards, where a horizon can hide anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dMath.h"

namespace ZQ {

class OcclusionBuffer {
public:
    static constexpr int32_t kColumns = 2048;
    static constexpr float kEmpty = -10000000.0f;

    enum Result : int32_t { Hidden = 0, Visible = 1, Outside = 3 };

    OcclusionBuffer() { Clear(); }
    void Clear();
    // The projected segment against the columns: with insert, raises every column below it
    // (Visible when one rose, else Hidden); without, Visible at the first column below it.
    // x from -1.5 to 1.5 covers the columns.
    Result TestSegment(float x0, float x1, float y0, float y1, bool insert);
    float GetColumn(int32_t i) const { return m_columns[size_t(i)]; }
    uint32_t GetTests() const { return m_tests; }
    uint32_t GetInserts() const { return m_inserts; }

private:
    std::vector<float> m_columns = std::vector<float>(size_t(kColumns), kEmpty);
    uint32_t m_tests = 0, m_inserts = 0;
};

class OcclusionProjector {
public:
    OcclusionProjector();
    // Clears the buffer and prepares this frame's projection; false when the camera looks down
    // more than 45 degrees (the sweep is skipped). parallel: project from a levelled camera.
    bool Setup(const D3D9::Matrix& view, const D3D9::Matrix& projection, bool parallel);
    // A world segment (metres) to the buffer.
    OcclusionBuffer::Result ProjectSegment(const D3D9::Vec3& p0, const D3D9::Vec3& p1, bool insert);
    // Hidden when every segment is hidden and none is outside.
    bool IsPolylineHidden(const D3D9::Vec3* points, int32_t count);
    OcclusionBuffer& GetBuffer() { return m_buffer; }
    const D3D9::Vec3& GetCamera() const { return m_camera; }
    int32_t GetSetups() const { return m_setups; }

private:
    OcclusionBuffer m_buffer;
    D3D9::Matrix m_projectionView;
    D3D9::Matrix m_viewProjection;
    float m_xScale = 1, m_yScale = 1, m_near = 1;
    D3D9::Vec3 m_camera;
    int32_t m_setups = 0;
};

// The top face of a box (corners in order), tested as the polyline of its three edges that face
// the eye; true when hidden.
bool IsTopFaceHidden(OcclusionProjector& projector, const D3D9::Vec3 corners[4], const D3D9::Vec3& eye);
// The upper half of the hexagon circumscribed about a sphere's outline, facing the eye.
bool IsHexagonHidden(OcclusionProjector& projector, const D3D9::Vec3& centre, float radius, const D3D9::Vec3& eye);

// The fade test of one object, all lengths in units: radius the fade radius (<= 0: no fade), tilt
// the view's tilt factor (both x 100), blockDistance the block's distance. Passing gives the
// squared distance x 0.01 in distanceOut.
struct DistanceTestInput {
    int64_t radius = 0;
    double tilt = 100;
    int64_t eyeX = 0, eyeY = 0, eyeZ = 0;
    int64_t objectX = 0, objectY = 0, objectZ = 0;
    bool onGround = false;
    int64_t groundHeight = 0;
    double blockDistance = 0;
};
bool ObjectDistanceTest(const DistanceTestInput& in, double& distanceOut);

// From occluder triangles (points in units, object space, three per triangle) the one point of
// each the horizon keeps, at most kMaxOccluderPoints; an odd last point is dropped.
constexpr int32_t kMaxOccluderPoints = 20;
int32_t ChooseOccluderPoints(const D3D9::Vec3* triangles, int32_t triangleCount, D3D9::Vec3 out[kMaxOccluderPoints]);

// The view's tilt factor 1.1 / (sqrt(1 - dz² / |d|²) + 0.1): about 1 looking level, 11 straight down.
float ViewTiltFactor(const D3D9::Vec3& direction);

}  // namespace ZQ
