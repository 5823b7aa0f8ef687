// Views: matrices, LOD scale, frustum planes, culling with its margins and masks, and the
// conversions between game points and screen pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QAR/crTerminal.h"
#include "ZQ/Device/reView.h"

using namespace ZQ;
using D3D9::Plane;
using D3D9::Vec3;

namespace {

void ExpectPlaneNear(const Plane& actual, const Plane& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.a, expected.a, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.c, expected.c, tolerance);
    EXPECT_NEAR(actual.d, expected.d, tolerance);
}

PlaneSet OnePlane(const Plane& p) {
    PlaneSet set;
    set.planes[0] = p;
    set.count = 1;
    return set;
}

// The terminal's screen size for the test; the earlier size is put back.
class ScreenScope {
public:
    ScreenScope(int32_t width, int32_t height)
        : m_full(QAR::Terminal::IsFullScreen()),
          m_width(QAR::Terminal::GetScreenWidth()),
          m_height(QAR::Terminal::GetScreenHeight()) {
        QAR::SetWindowSize(width, height, false);
    }
    ~ScreenScope() { QAR::SetWindowSize(m_width, m_height, m_full); }

private:
    bool m_full;
    int32_t m_width, m_height;
};

// An 800 x 600 view from eye (metres) looking along +y, up +z; its right axis is -x.
View LookingNorth(const Vec3& eye) {
    View v;
    v.aspect = 800.0f / 600.0f;
    v.placement.LookAt({eye.x, eye.y + 10, eye.z}, eye, {0, 0, 1});
    v.UpdateMatrices();
    return v;
}

TEST(View, DefaultsAndAnUnplacedViewMatrix) {
    const View v;
    EXPECT_FALSE(v.placement.IsPlaced());
    EXPECT_FLOAT_EQ(v.fovY, 1.287f);
    EXPECT_FLOAT_EQ(v.fovX, 1.5707964f);
    EXPECT_EQ(v.zFar, 2047.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(v.viewMatrix.m[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(v.viewMatrix.m[3][c])) << c;
    EXPECT_EQ(v.viewMatrix.m[3][3], 1.0f);
}

TEST(View, LodScaleGrowsAsTheViewLooksDown) {
    struct Case {
        Vec3 forward;
        float scale;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // A degenerate row (no length, not finite) scales like a level view instead of giving NaN.
    for (const Case& c : {Case{{1, 0, 0}, 1.0f}, Case{{0, 0, -1}, 11.0f}, Case{{0, 3, 0}, 1.0f}, Case{{0, 0, 0}, 1.0f},
                          Case{{0, 0, inf}, 1.0f}, Case{{nan, 0, 1}, 1.0f}, Case{{0, 0, 1e-30f}, 11.0f}}) {
        View v;
        v.placement.rows[2] = c.forward;
        v.UpdateLodScale();
        EXPECT_NEAR(v.lodScale, c.scale, 1e-5f);
    }
}

TEST(View, RotationMatrixIsTheTransposedRotationAlone) {
    View v = LookingNorth({3, 4, 5});
    v.placement.SetScale(2);
    v.UpdateMatrices();
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(v.rotationMatrix.m[3][r], 0.0f);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v.rotationMatrix.m[r][c], v.viewMatrix.m[r][c] * 2) << r << c;
    }
    EXPECT_EQ(v.rotationMatrix.m[3][3], 1.0f);
    // The projection's offset is a shift after the perspective.
    v.offsetX = 0.25f;
    v.UpdateMatrices();
    EXPECT_EQ(v.projectionMatrix.m[2][0], 0.25f);
    EXPECT_EQ(v.projectionMatrix.m[3][0], 0.0f);
}

TEST(View, FrustumPlanesInTableOrder) {
    View v;
    v.placement.SetPosition(0, 0, 0);
    v.UpdateMatrices();
    PlaneSet set;
    v.BuildFrustum(set);
    EXPECT_EQ(set.count, 6u);
    EXPECT_TRUE(set.valid);
    const float ch = std::cos(v.fovX / 2), sh = std::sin(v.fovX / 2);
    const float cv = std::cos(v.fovY / 2), sv = std::sin(v.fovY / 2);
    ExpectPlaneNear(set.planes[FrustumPlane::Near], {0, 0, 1, -1});
    ExpectPlaneNear(set.planes[FrustumPlane::Left], {ch, 0, sh, 0});
    ExpectPlaneNear(set.planes[FrustumPlane::Right], {-ch, 0, sh, 0});
    ExpectPlaneNear(set.planes[FrustumPlane::Bottom], {0, cv, sv, 0});
    ExpectPlaneNear(set.planes[FrustumPlane::Top], {0, -cv, sv, 0});
    ExpectPlaneNear(set.planes[FrustumPlane::Far], {0, 0, -1, 2047});

    // Placed elsewhere: the planes follow into world space.
    const View north = LookingNorth({100, 50, 7});
    north.BuildFrustum(set);
    ExpectPlaneNear(set.planes[FrustumPlane::Near], {0, 1, 0, -51});
    ExpectPlaneNear(set.planes[FrustumPlane::Far], {0, -1, 0, 2047 + 50});
    const struct {
        Vec3 p;
        uint32_t outside;  // the plane the point is outside of, or 6 for none
    } points[] = {{{100, 60, 7}, 6},  {{100, 50.5f, 7}, 0}, {{80, 60, 7}, 2},    {{120, 60, 7}, 1},
                  {{100, 60, -20}, 3}, {{100, 60, 30}, 4},  {{100, 2200, 7}, 5}};
    for (const auto& c : points) {
        for (uint32_t i = 0; i < 6; ++i) {
            const Plane& q = set.planes[i];
            const bool inside = q.a * c.p.x + q.b * c.p.y + q.c * c.p.z + q.d >= 0;
            EXPECT_EQ(inside, i != c.outside) << "point " << c.p.x << "," << c.p.y << "," << c.p.z << " plane " << i;
        }
    }
}

TEST(View, SelectPlanesCopiesTheMaskedOnes) {
    PlaneSet set, near, none;
    LookingNorth({0, 0, 0}).BuildFrustum(set);
    View::SelectPlanes(near, set, 0b100001 | 0x80000000u);  // bits past the count are ignored
    EXPECT_EQ(near.count, 2u);
    EXPECT_FALSE(near.valid);
    ExpectPlaneNear(near.planes[0], set.planes[FrustumPlane::Near], 0);
    ExpectPlaneNear(near.planes[1], set.planes[FrustumPlane::Far], 0);
    View::SelectPlanes(none, set, 0);
    EXPECT_EQ(none.count, 0u);
    near.Clear();
    EXPECT_EQ(near.count, 0u);
    EXPECT_EQ(near.planes[0].d, 0.0f);
}

TEST(View, SphereCullsKeepAThousandthMargin) {
    const PlaneSet up = OnePlane({0, 0, 1, 0});  // inside where z >= 0
    struct Case {
        float z;
        uint32_t plain, masked;
    };
    // Radius 1: inside beyond 1.001, outside below -1.001, crossing between.
    for (const Case& c : {Case{5, 0, 0}, Case{1.002f, 0, 0}, Case{1.0005f, 0, 1}, Case{0, 0, 1}, Case{-1.0005f, 0, 1},
                          Case{-1.002f, kCullOutside, kCullOutside}, Case{-50, kCullOutside, kCullOutside}}) {
        const Sphere s{0, 0, c.z, 1};
        EXPECT_EQ(View::CullSphere(s, up), c.plain) << c.z;
        EXPECT_EQ(View::CullSphereMasked(up, s, 1), c.masked) << c.z;
        EXPECT_EQ(View::CullSphereMasked(up, s, 0), 0u) << c.z;  // no plane tested
    }
    EXPECT_EQ(View::CullSphere({0, 0, -100, 1}, PlaneSet{}), 0u);
}

TEST(View, SphereAndBoxCullsAgainstAFrustum) {
    PlaneSet set;
    LookingNorth({0, 0, 0}).BuildFrustum(set);
    const uint32_t all = 0x3F;
    EXPECT_EQ(View::CullSphereMasked(set, {0, 100, 0, 1}, all), 0u);
    EXPECT_EQ(View::CullSphereMasked(set, {0, 1, 0, 0.5f}, all), 1u << FrustumPlane::Near);
    EXPECT_EQ(View::CullSphereMasked(set, {0, -10, 0, 1}, all), kCullOutside);
    EXPECT_EQ(View::CullSphere({0, -10, 0, 1}, set), kCullOutside);

    const AABox inside{{-1, 99, -1}, {1, 101, 1}};
    const AABox acrossNear{{-0.1f, 0.5f, -0.1f}, {0.1f, 1.5f, 0.1f}};
    const AABox behind{{-1, -20, -1}, {1, -10, 1}};
    const AABox nan{{NAN, NAN, NAN}, {NAN, NAN, NAN}};
    EXPECT_EQ(View::CullBox(set, nan, 0), 0u);  // no plane, no look at the box
    EXPECT_EQ(View::CullBox(set, inside, all), 0u);
    EXPECT_EQ(View::CullBox(set, acrossNear, all), 1u << FrustumPlane::Near);
    EXPECT_EQ(View::CullBox(set, behind, all), kCullOutside);
    // Outside the near plane alone: found even when it is the only plane tested, missed when not.
    EXPECT_EQ(View::CullBox(set, behind, 1u << FrustumPlane::Near), kCullOutside);
    EXPECT_EQ(View::CullBox(set, behind, 1u << FrustumPlane::Far), 0u);
    // A parent's crossing mask narrows the tests of a child.
    const uint32_t parent = View::CullBox(set, AABox{{-0.1f, 0.5f, -0.1f}, {0.1f, 200, 0.1f}}, all);
    EXPECT_EQ(parent, 1u << FrustumPlane::Near);
    EXPECT_EQ(View::CullBox(set, inside, parent), 0u);
}

TEST(View, BoxPlaneSidesWithTheirMargins) {
    const Plane up{0, 0, 1, 0}, down{0, 0, -1, 0};
    struct Case {
        float minZ, maxZ;
        int upSide, downSide;
    };
    // Within 0.001 of the plane counts as the side the rest of the box is on.
    for (const Case& c : {Case{1, 2, 1, -1}, Case{-0.0005f, 2, 1, -1}, Case{-2, 0.0005f, -1, 1}, Case{-0.01f, 0.01f, 0, 0},
                          Case{-2, 2, 0, 0}, Case{-2, -1, -1, 1}}) {
        const AABox box{{-1, -1, c.minZ}, {1, 1, c.maxZ}};
        EXPECT_EQ(BoxPlaneSide(box, up), c.upSide) << c.minZ << ".." << c.maxZ;
        EXPECT_EQ(BoxPlaneSide(box, down), c.downSide) << c.minZ << ".." << c.maxZ;
    }
}

TEST(View, GameToScreenAndTheEyeAndNearPlanes) {
    ScreenScope screen(800, 600);
    const View v = LookingNorth({0, 0, 0});
    const D3D9::Viewport vp = v.GetViewport();
    EXPECT_EQ(vp.width, 800u);
    EXPECT_EQ(vp.height, 600u);
    EXPECT_EQ(vp.minZ, 1.0f);
    EXPECT_EQ(vp.maxZ, 2047.0f);

    ScreenPoint out{-7, -7};
    EXPECT_TRUE(v.GameToScreen({0, 1000, 0}, out));
    EXPECT_EQ(out.x, 400);
    EXPECT_EQ(out.y, 300);
    EXPECT_TRUE(v.GameToScreen({-100, 1000, 100}, out));
    EXPECT_GT(out.x, 400);  // right and up
    EXPECT_LT(out.y, 300);
    // Between the eye and the near plane: the pixel, but false.
    out = {-7, -7};
    EXPECT_FALSE(v.GameToScreen({0, 50, 0}, out));
    EXPECT_EQ(out.x, 400);
    // Behind, or 0.00005 m in front of the eye plane: false and nothing written.
    const View shifted = LookingNorth({0, -0.00005f, 0});
    for (const View* view : {&v, &shifted}) {
        out = {-7, -7};
        EXPECT_FALSE(view->GameToScreen({0, view == &v ? -100 : 0, 0}, out));
        EXPECT_EQ(out.x, -7);
    }
    // Far off to the side: the pixel is clamped to 32 bits.
    EXPECT_TRUE(v.GameToScreen({INT32_MIN, 200, 0}, out));
    EXPECT_EQ(out.x, INT32_MAX);
    EXPECT_TRUE(v.GameToScreen({INT32_MAX, 200, 0}, out));
    EXPECT_EQ(out.x, INT32_MIN);
    // A view never placed projects nothing.
    out = {-7, -7};
    EXPECT_FALSE(View{}.GameToScreen({0, 0, 1000}, out));
    EXPECT_EQ(out.x, -7);
}

TEST(View, GameToCameraSeesFromAnotherEye) {
    ScreenScope screen(800, 600);
    const View v = LookingNorth({50, 50, 50});  // its own eye does not matter
    ScreenPoint out;
    EXPECT_TRUE(v.GameToCamera({0, 0, 0}, {0, 1000, 0}, out));
    EXPECT_EQ(out.x, 400);
    EXPECT_EQ(out.y, 300);
    ScreenPoint direct;
    ASSERT_TRUE(LookingNorth({0, 0, 0}).GameToScreen({300, 2000, -100}, direct));
    EXPECT_TRUE(v.GameToCamera({0, 0, 0}, {300, 2000, -100}, out));
    EXPECT_NEAR(out.x, direct.x, 1);
    EXPECT_NEAR(out.y, direct.y, 1);
    EXPECT_FALSE(v.GameToCamera({0, 0, 0}, {0, -1000, 0}, out));
    EXPECT_FALSE(v.GameToCamera({0, 0, 0}, {0, 50, 0}, out));  // before the near plane
    EXPECT_TRUE(v.GameToCamera({0, 0, 0}, {INT32_MIN, 200, 0}, out));
    EXPECT_EQ(out.x, INT32_MAX);
}

TEST(View, ScreenToGameFindsThePickingRay) {
    ScreenScope screen(800, 600);
    const View v = LookingNorth({10, 20, 30});
    Vec3 world;
    ASSERT_TRUE(v.ScreenToGame({400, 300}, world));
    EXPECT_NEAR(world.x, 10, 1e-3f);
    EXPECT_NEAR(world.z, 30, 1e-3f);
    EXPECT_GT(world.y, 21.0f);  // beyond the near plane
    // The pixel of the point found is the pixel asked for.
    ScreenPoint back;
    ASSERT_TRUE(v.ScreenToGame({123, 456}, world));
    ASSERT_TRUE(v.GameToScreen({int32_t(world.x * 100), int32_t(world.y * 100), int32_t(world.z * 100)}, back));
    EXPECT_NEAR(back.x, 123, 1);
    EXPECT_NEAR(back.y, 456, 1);
    Vec3 units;
    ASSERT_TRUE(v.ScreenToGameUnits({123, 456}, units));
    EXPECT_NEAR(units.x, world.x * 100, 1e-2f);
}

TEST(View, ScreenToGameIntRoundsClampsAndSurvivesNaN) {
    ScreenScope screen(800, 600);
    struct Case {
        Vec3 eye;
        int32_t x, z;
    };
    // The centre pixel unprojects to the eye's x and z.
    for (const Case& c : {Case{{1.2345f, 0, -0.0105f}, 123, 0}, Case{{-0.0105f, 0, 1.2345f}, 0, 123},
                          Case{{1e30f, 0, -1e30f}, INT32_MAX, INT32_MIN}}) {
        QAR::Point p;
        ASSERT_TRUE(LookingNorth(c.eye).ScreenToGameInt({400, 300}, p));
        EXPECT_EQ(p.x, c.x) << c.eye.x;
        EXPECT_EQ(p.z, c.z) << c.eye.z;
    }
    QAR::Point p{5, 5, 5};
    EXPECT_TRUE(View{}.ScreenToGameInt({400, 300}, p));  // unplaced: no number
    EXPECT_EQ(p.x, 0);
}

TEST(View, CursorWithoutARenderWindowIsPixelZero) {
    ScreenScope screen(800, 600);
    ASSERT_EQ(QAR::Terminal::GetWindowHandle(), nullptr);
    const View v = LookingNorth({1, 2, 3});
    Vec3 cursor, corner;
    EXPECT_TRUE(v.CursorToGame(cursor));
    ASSERT_TRUE(v.ScreenToGameUnits({0, 0}, corner));
    EXPECT_EQ(cursor.x, corner.x);
    EXPECT_EQ(cursor.y, corner.y);
    EXPECT_EQ(cursor.z, corner.z);
}

TEST(View, EyePlaneAndVectorHelpers) {
    EXPECT_TRUE(IsBehindEyePlane({0, 1, 0}, {0, 0, 0}, {5, 0.00005f, 0}));
    EXPECT_FALSE(IsBehindEyePlane({0, 1, 0}, {0, 0, 0}, {5, 0.001f, 0}));
    Vec3 v{3, 0, 4};
    EXPECT_FLOAT_EQ(ZQ::Vec3Normalize(v), 5.0f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    Vec3 tiny{0.000001f, 0, 0};
    EXPECT_EQ(ZQ::Vec3Normalize(tiny), 0.0f);
    EXPECT_EQ(tiny.x, 0.0f);
    const Vec3 metres = Vec3FromGameUnits({150, -20, 1});
    EXPECT_FLOAT_EQ(metres.x, 1.5f);
    EXPECT_FLOAT_EQ(metres.y, -0.2f);
    EXPECT_FLOAT_EQ(metres.z, 0.01f);
}

}  // namespace
