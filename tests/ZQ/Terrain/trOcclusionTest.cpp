#include "ZQ/Terrain/trOcclusion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Platform/D3D9/d3dMath.h"

namespace {

using ZQ::OcclusionBuffer;
using ZQ::OcclusionProjector;

TEST(OcclusionBufferTest, SegmentsAreTestedAndInsertedColumnByColumn) {
    struct Case {
        float x0, x1, y0, y1;
        bool insert;
        OcclusionBuffer::Result result;
    };
    // Each row runs on the buffer the rows before it left.
    const Case cases[] = {
        {-2.0f, -1.6f, 0, 0, false, OcclusionBuffer::Outside},     // left of the columns
        {1.6f, 2.0f, 0, 0, false, OcclusionBuffer::Outside},       // right of them
        {-1, 1, -400, -301, false, OcclusionBuffer::Outside},      // both ends below -300
        {0.0f, 0.0001f, 5, 5, true, OcclusionBuffer::Hidden},      // one column: raises nothing
        {-0.5f, 0.5f, 1, 1, true, OcclusionBuffer::Visible},       // raises its columns
        {-0.4f, 0.4f, 0.5f, 0.5f, false, OcclusionBuffer::Hidden}, // below the horizon
        {-0.4f, 0.4f, 0.5f, 0.5f, true, OcclusionBuffer::Hidden},  // raises nothing
        {0.4f, -0.4f, 0.5f, 2.0f, false, OcclusionBuffer::Visible}, // ends in either order
        {-0.6f, 0.0f, 0.5f, 0.5f, false, OcclusionBuffer::Visible}, // pokes out left of the run
        {-3.0f, 3.0f, 2, 2, true, OcclusionBuffer::Visible},       // clipped to the buffer
        {-3.0f, 3.0f, 1.9f, 1.9f, false, OcclusionBuffer::Hidden},
    };
    OcclusionBuffer buffer;
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(buffer.TestSegment(c.x0, c.x1, c.y0, c.y1, c.insert), c.result) << "row " << row;
        ++row;
    }
    EXPECT_FLOAT_EQ(buffer.GetColumn(0), 2.0f);
    EXPECT_FLOAT_EQ(buffer.GetColumn(2047), 2.0f);
    buffer.Clear();
    EXPECT_FLOAT_EQ(buffer.GetColumn(1024), OcclusionBuffer::kEmpty);
    EXPECT_EQ(buffer.TestSegment(std::nanf(""), 0, 0, 0, false), OcclusionBuffer::Outside);
}

// A camera at (0, 0, 10) looking along +y (level) or tilted down.
D3D9::Matrix LookFrom(float pitchDown) {
    const D3D9::Vec3 eye{0, 0, 10};
    const D3D9::Vec3 at{0, std::cos(pitchDown), 10 - std::sin(pitchDown)};
    return D3D9::MatrixLookAtLH(eye, at, D3D9::Vec3{0, 0, 1});
}

TEST(OcclusionProjectorTest, SteepViewsSkipTheSweep) {
    OcclusionProjector projector;
    const D3D9::Matrix projection = D3D9::MatrixPerspectiveFovLH(1.0f, 1.0f, 1.0f, 1000.0f);
    EXPECT_TRUE(projector.Setup(LookFrom(0), projection, true));
    EXPECT_TRUE(projector.Setup(LookFrom(0.7f), projection, false));
    EXPECT_FALSE(projector.Setup(LookFrom(0.8f), projection, true));  // beyond 45 degrees down
    EXPECT_FALSE(projector.Setup(LookFrom(1.5f), projection, false));
    EXPECT_EQ(projector.GetSetups(), 4);
}

TEST(OcclusionProjectorTest, AWallHidesWhatStandsLowBehindIt) {
    OcclusionProjector projector;
    const D3D9::Matrix projection = D3D9::MatrixPerspectiveFovLH(1.0f, 1.0f, 1.0f, 1000.0f);
    ASSERT_TRUE(projector.Setup(LookFrom(0), projection, true));
    // A wall 20 m high, 50 m ahead, 100 m wide.
    EXPECT_EQ(projector.ProjectSegment({-50, 50, 20}, {50, 50, 20}, true), OcclusionBuffer::Visible);
    const D3D9::Vec3 eye{0, 0, 10};
    EXPECT_TRUE(ZQ::IsHexagonHidden(projector, {0, 200, 5}, 3, eye));
    EXPECT_FALSE(ZQ::IsHexagonHidden(projector, {0, 200, 60}, 3, eye));
    // The polyline rule: hidden and outside segments together are visible.
    const D3D9::Vec3 behind[4] = {{0, 200, 5}, {1, 200, 5}, {1, -5, 5}, {2, -5, 5}};  // last one behind the eye
    EXPECT_FALSE(projector.IsPolylineHidden(behind, 4));
    EXPECT_TRUE(projector.IsPolylineHidden(behind, 3));
    const D3D9::Vec3 hidden[3] = {{0, 200, 5}, {1, 200, 5}, {2, 210, 5}};
    EXPECT_TRUE(projector.IsPolylineHidden(hidden, 3));
    // A top face low behind the wall and one above it.
    const D3D9::Vec3 low[4] = {{-2, 198, 5}, {-2, 202, 5}, {2, 202, 5}, {2, 198, 5}};
    const D3D9::Vec3 high[4] = {{-2, 198, 80}, {-2, 202, 80}, {2, 202, 80}, {2, 198, 80}};
    EXPECT_TRUE(ZQ::IsTopFaceHidden(projector, low, eye));
    EXPECT_FALSE(ZQ::IsTopFaceHidden(projector, high, eye));
}

TEST(ObjectDistanceTest, FadeRadiusTiltAndBlockDistance) {
    ZQ::DistanceTestInput in;
    in.radius = 50 * 100;  // 50 m
    in.tilt = 100;
    in.objectY = 4999;
    double d = 0;
    EXPECT_TRUE(ZQ::ObjectDistanceTest(in, d));
    EXPECT_DOUBLE_EQ(d, 4999.0 * 4999.0 * 0.01);
    in.objectY = 5000;  // dropped from 50 m on
    EXPECT_FALSE(ZQ::ObjectDistanceTest(in, d));
    in.objectY = 3000, in.objectX = 5000;
    EXPECT_FALSE(ZQ::ObjectDistanceTest(in, d));
    in.objectX = 0, in.tilt = 200;  // a steeper view fades farther
    in.objectY = 9000;
    EXPECT_TRUE(ZQ::ObjectDistanceTest(in, d));
    in.blockDistance = 10001;  // the block itself lies beyond
    EXPECT_FALSE(ZQ::ObjectDistanceTest(in, d));
    // Without a fade radius (fade word 0) nothing is culled; the distance is 3D.
    ZQ::DistanceTestInput far;
    far.radius = 0;
    far.objectX = 1000000, far.objectZ = 300;
    EXPECT_TRUE(ZQ::ObjectDistanceTest(far, d));
    EXPECT_DOUBLE_EQ(d, (1e12 + 9e4) * 0.01);
    // On the ground the eye's height above its ground point counts.
    in.tilt = 100, in.blockDistance = 0, in.objectY = 300, in.onGround = true, in.eyeZ = 500, in.groundHeight = 100;
    EXPECT_TRUE(ZQ::ObjectDistanceTest(in, d));
    EXPECT_DOUBLE_EQ(d, (9e4 + 16e4) * 0.01);
}

TEST(OccluderPointsTest, OnePointPerTriangleAtMostTwentyAndPairsOnly) {
    // A triangle whose shortest side is BC keeps the higher of B and C.
    const D3D9::Vec3 one[3] = {{0, 0, 0}, {100, 0, 5}, {100, 10, 9}};
    D3D9::Vec3 out[ZQ::kMaxOccluderPoints];
    EXPECT_EQ(ZQ::ChooseOccluderPoints(one, 1, out), 0);  // an odd last point is dropped
    std::vector<D3D9::Vec3> many;
    for (int i = 0; i < 25; ++i) many.insert(many.end(), {one[0], one[1], one[2]});
    EXPECT_EQ(ZQ::ChooseOccluderPoints(many.data(), 25, out), 20);
    EXPECT_FLOAT_EQ(out[0].z, 9);
    EXPECT_FLOAT_EQ(out[19].y, 10);
    EXPECT_EQ(ZQ::ChooseOccluderPoints(many.data(), 3, out), 2);
}

TEST(ObjectDistanceTest, TiltFactorGrowsLookingDown) {
    EXPECT_FLOAT_EQ(ZQ::ViewTiltFactor({1, 0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(ZQ::ViewTiltFactor({0, 0, -1}), 11.0f);
    EXPECT_FLOAT_EQ(ZQ::ViewTiltFactor({0, 0, 0}), 1.0f);
}

}  // namespace
