// The shader parameter block: dirty marks, derived matrices and vectors against a double-precision
// reference, the light projection's kind and the camera copied from a view.
#include <gtest/gtest.h>

#include <cmath>

#include "ZQ/Device/MathsExpect.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Shader/reShaderParams.h"

using namespace ZQ;
using D3D9::Matrix;
using D3D9::Vec3;
using D3D9::Vec4;
using ZQTest::ExpectMatrixNear;

namespace {

using DMatrix = std::array<std::array<double, 4>, 4>;

// Widening a float to double is exact, so the reference starts from the very values the parameter
// block was given.
DMatrix ToDouble(const Matrix& m) {
    DMatrix d{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) d[r][c] = m.m[r][c];
    return d;
}

// The sums build on the zeros of the empty initialiser. Vectors are rows here, so in DMul(w, v)
// World applies first and View second; swapping the arguments gives another matrix.
DMatrix DMul(const DMatrix& a, const DMatrix& b) {
    DMatrix out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) out[r][c] += a[r][k] * b[k][c];
    return out;
}

// Called on a finished product, so the reference is rounded once instead of after each
// multiplication.
Matrix ToFloat(const DMatrix& d) {
    Matrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = float(d[r][c]);
    return m;
}

// A scaled rotation with a translation: the kind of World matrix objects have.
Matrix Placement(float angle, float scale, const Vec3& at) {
    // The rotation comes first and the translation second, which leaves the position unrotated in
    // the fourth row.
    Matrix m = D3D9::MatrixMultiply(D3D9::MatrixRotationAxis({0.3f, -0.5f, 0.8f}, angle),
                                    D3D9::MatrixTranslation(at.x, at.y, at.z));
    // Only the upper 3x3 block is scaled, so the object still stands exactly at the given point
    // whatever its scale.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] *= scale;
    return m;
}

Matrix Projection() { return D3D9::MatrixPerspectiveFovLH(1.2f, 1.5f, 1.0f, 500.0f); }

void ExpectVec4Near(const Vec4& a, const Vec4& b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
    EXPECT_NEAR(a.w, b.w, tolerance);
}

// A new block has all 32 matrix marks set, so a first read cannot return a matrix that was never
// worked out.
TEST(ShaderParams, InitialState) {
    ShaderParams p;
    EXPECT_EQ(p.GetMatrixDirtyMask(), 0xFFFFFFFFu);
    for (uint32_t i = 0; i < ShaderVector::Count; ++i) EXPECT_TRUE(p.IsVectorDirty(i));
    EXPECT_EQ(p.GetShadowProjectionKind(), 1);
    EXPECT_EQ(p.GetEnvMap(), -1);
    EXPECT_FALSE(p.GetViewTransform().IsPlaced());
    EXPECT_STREQ(kShaderMatrixNames[ShaderMatrix::LightWorldViewProjectionPersp], "LightWorldViewProjectionPersp");
    EXPECT_STREQ(kShaderFloatNames[ShaderFloat::WindPower], "WindPower");
    EXPECT_STREQ(kShaderVectorNames[ShaderVector::DebugConst], "DebugConst");
}

// Each mask holds the matrices that go stale when one base matrix is set. 0xB4A2 & 0xE8 & 0xC0
// leaves 0x80, the one mark shared by World, View and Projection, as a product of all three must
// follow each of them.
TEST(ShaderParams, EachBaseMatrixMarksItsDependants) {
    struct Case {
        uint32_t index, marks;
    };
    const Case cases[] = {{ShaderMatrix::World, 0xB4A2}, {ShaderMatrix::View, 0xE8}, {ShaderMatrix::Projection, 0xC0},
                          {ShaderMatrix::LightView, 0x7C00}, {ShaderMatrix::LightProjection, 0x7800}};
    for (const Case& c : cases) {
        ShaderParams p;
        // Reading a matrix brings it up to date and clears its mark. Without this pass the marks
        // of a new block would hide those made by SetMatrix.
        for (uint32_t i = 0; i < ShaderMatrix::Count; ++i) p.GetMatrix(i);
        // The mask starts as 0xFFFFFFFF, so the upper half is cut off before comparing.
        EXPECT_EQ(p.GetMatrixDirtyMask() & 0xFFFF, 0u);
        p.SetMatrix(c.index, D3D9::MatrixIdentity());
        p.SetMatrix(c.index, D3D9::MatrixIdentity());  // twice: still one set of marks
        EXPECT_EQ(p.GetMatrixDirtyMask() & 0xFFFF, c.marks) << c.index;
    }
}

TEST(ShaderParams, DerivedMatricesMatchADoubleReference) {
    ShaderParams p;
    // World carries a scale of 2.5 while View has none, so the inverse check on World also covers
    // undoing a scale.
    const Matrix world = Placement(0.7f, 2.5f, {3, -4, 12});
    const Matrix view = Placement(-1.1f, 1.0f, {-20, 5, 7});
    const Matrix lightView = Placement(2.0f, 1.0f, {1, 2, 3});
    const Matrix lightProj = D3D9::MatrixPerspectiveFovLH(0.5f, 1.0f, 2.0f, 100.0f);
    p.SetMatrix(ShaderMatrix::World, world);
    p.SetMatrix(ShaderMatrix::View, view);
    p.SetMatrix(ShaderMatrix::Projection, Projection());
    p.SetMatrix(ShaderMatrix::LightView, lightView);
    p.SetMatrix(ShaderMatrix::LightProjection, lightProj);

    const DMatrix w = ToDouble(world), v = ToDouble(view), pr = ToDouble(Projection());
    // The scale and bias matrix comes from ShaderParams itself. The reference therefore checks
    // that it is applied last, after the light projection, and not the numbers in it.
    const DMatrix lv = ToDouble(lightView), lp = ToDouble(lightProj), sb = ToDouble(ShaderParams::ScaleBias());
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::WorldView), ToFloat(DMul(w, v)), 1e-4f);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::ViewProjection), ToFloat(DMul(v, pr)), 1e-4f);
    // Products of more matrices gather more float error, hence 1e-3 here against 1e-4 for a
    // product of two.
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::WorldViewProjection), ToFloat(DMul(DMul(w, v), pr)), 1e-3f);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::LightWorldView), ToFloat(DMul(w, lv)), 1e-4f);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::LightViewProjectionPersp), ToFloat(DMul(DMul(lv, lp), sb)), 1e-4f);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::LightWorldViewProjectionPersp),
                     ToFloat(DMul(DMul(DMul(w, lv), lp), sb)), 1e-3f);
    // The inverses undo their matrices.
    ExpectMatrixNear(D3D9::MatrixMultiply(world, p.GetMatrix(ShaderMatrix::WorldIT)), D3D9::MatrixIdentity(), 1e-5f);
    ExpectMatrixNear(D3D9::MatrixMultiply(view, p.GetMatrix(ShaderMatrix::ViewIT)), D3D9::MatrixIdentity(), 1e-5f);

    // A changed View is seen by the next read of the product.
    const Matrix view2 = Placement(0.2f, 1.0f, {9, 9, 9});
    // The reads above cleared the mark of WorldViewProjection, so only this call can make it stale
    // again. World and Projection keep their earlier values.
    p.SetMatrix(ShaderMatrix::View, view2);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::WorldViewProjection),
                     ToFloat(DMul(DMul(w, ToDouble(view2)), pr)), 1e-3f);
    // So is a changed World, through the light products too.
    const Matrix world2 = Placement(-0.4f, 0.5f, {0, 1, 0});
    p.SetMatrix(ShaderMatrix::World, world2);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::LightWorldViewProjectionPersp),
                     ToFloat(DMul(DMul(DMul(ToDouble(world2), lv), lp), sb)), 1e-3f);
}

// The kind follows the upper-left 2x2 block (x and y of the first two rows) alone: each matrix
// below has the other kind in the block of rows and columns 1 and 2.
TEST(ShaderParams, LightProjectionKind) {
    // One block is used for all the cases, so each new projection must replace the kind left by
    // the one before.
    ShaderParams p;
    p.SetMatrix(ShaderMatrix::LightProjection, D3D9::MatrixPerspectiveFovLH(0.5f, 1.0f, 2.0f, 100.0f));
    EXPECT_EQ(p.GetShadowProjectionKind(), ShadowProjection::Perspective);
    struct Case {
        float m00, m11, m22;
        int32_t kind;
    };
    // The diagonal products show the rule. The first row has 1 * 1 = 1 in the upper-left block and
    // passes; the second has -1 and fails. The third has 0.000001, which is positive yet still
    // counts as degenerate, although its other block gives 0.1.
    const Case cases[] = {
        {1, 1, 0.000001f, ShadowProjection::Perspective},  // flat in depth only
        {-1, 1, 1, ShadowProjection::Degenerate},          // mirrored in x
        {1, 0.000001f, 100000, ShadowProjection::Degenerate},
        {1, -1, -1, ShadowProjection::Degenerate},
    };
    for (const Case& c : cases) {
        Matrix m = D3D9::MatrixIdentity();
        m.m[0][0] = c.m00;
        m.m[1][1] = c.m11;
        m.m[2][2] = c.m22;
        p.SetMatrix(ShaderMatrix::LightProjection, m);
        EXPECT_EQ(p.GetShadowProjectionKind(), c.kind) << c.m00 << " " << c.m11 << " " << c.m22;
        // The free function must agree with the kind that SetMatrix stored for the same matrix.
        EXPECT_EQ(ShadowProjectionKindOf(m), c.kind);
    }
}

TEST(ShaderParams, DerivedVectors) {
    ShaderParams p;
    const Matrix world = Placement(0.9f, 3.0f, {5, 6, 7});
    const Matrix view = Placement(-0.3f, 1.0f, {1, 2, 3});
    p.SetMatrix(ShaderMatrix::World, world);
    p.SetMatrix(ShaderMatrix::View, view);
    const Vec3 sun = D3D9::Vec3Normalize({0.2f, -0.6f, -0.7f});
    p.SetVector3(ShaderVector::SunDirWorld, sun);

    // The sun in model space: World's rotation undone, unit length.
    const Vec3 model = D3D9::Vec3Normalize(D3D9::Vec3TransformNormal(sun, D3D9::MatrixTranspose(world)));
    // The transpose of World is its inverse rotation times the scale of 3, and normalising removes
    // that factor. The w is 1 here but 0 in the camera-space copy.
    ExpectVec4Near(p.GetVector(ShaderVector::SunDirModel), {model.x, model.y, model.z, 1.0f}, 2e-3f);
    // View has no scale, so the turned direction keeps its unit length and needs no normalising.
    const Vec3 camera = D3D9::Vec3TransformNormal(sun, view);
    ExpectVec4Near(p.GetVector(ShaderVector::SunDirCamera), {camera.x, camera.y, camera.z, 0.0f});

    p.SetVector(ShaderVector::EyePosWorld, {10, 20, 30, 1});
    Matrix inverse;
    // The eye is a point, so it needs the full inverse with translation and scale; the transpose
    // is enough only for a direction.
    ASSERT_TRUE(D3D9::MatrixInverse(inverse, world));
    const Vec3 eye = D3D9::Vec3TransformCoord({10, 20, 30}, inverse);
    ExpectVec4Near(p.GetVector(ShaderVector::EyePosModel), {eye.x, eye.y, eye.z, 1.0f});
    // A new World moves the eye in model space.
    p.SetMatrix(ShaderMatrix::World, D3D9::MatrixIdentity());
    // EyePosWorld is not set again, so the change of World alone must mark the model-space eye
    // stale.
    ExpectVec4Near(p.GetVector(ShaderVector::EyePosModel), {10, 20, 30, 1});

    // A new sun direction reaches the camera-space and model-space copies.
    p.SetVector3(ShaderVector::SunDirWorld, {0, 0, -1});
    ExpectVec4Near(p.GetVector(ShaderVector::SunDirModel), {0, 0, -1, 1}, 2e-3f);
    const Vec3 camera2 = D3D9::Vec3TransformNormal({0, 0, -1}, view);
    ExpectVec4Near(p.GetVector(ShaderVector::SunDirCamera), {camera2.x, camera2.y, camera2.z, 0.0f});
    // The environment turn of a sun straight down is none.
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::SpecEnvmapTransform), D3D9::MatrixIdentity());

    // Each fog range becomes a slope and an offset: -1 / (end - start) and end / (end - start).
    // The range 10 to 110 gives -0.01 and 1.1, so distance 10 yields 1 and distance 110 yields 0.
    // The range 0 to 50 gives -0.02 and 1.
    p.SetFloat(ShaderFloat::FogStart, 10);
    p.SetFloat(ShaderFloat::FogEnd, 110);
    p.SetFloat(ShaderFloat::FogStart2, 0);
    p.SetFloat(ShaderFloat::FogEnd2, 50);
    ExpectVec4Near(p.GetVector(ShaderVector::FogCoef), {-0.01f, 1.1f, -0.02f, 1.0f}, 1e-6f);
    // With a start of 0 the offset stays 25 / 25 = 1 and only the slope moves, to -1 / 25 = -0.04.
    p.SetFloat(ShaderFloat::FogEnd2, 25);
    EXPECT_NEAR(p.GetVector(ShaderVector::FogCoef).w, 1.0f, 1e-6f);
    EXPECT_NEAR(p.GetVector(ShaderVector::FogCoef).z, -0.04f, 1e-6f);

    // The colour is packed as alpha, red, green, blue from the top byte down, while the vector
    // holds red first and alpha last: 0x80 ends up in w as 128 / 255.
    p.SetColor(0x80FF4000, ShaderVector::FogColor);
    ExpectVec4Near(p.GetVector(ShaderVector::FogColor), {1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f}, 1e-6f);
}

TEST(ShaderParams, ViewAndShadowmap) {
    View view;
    // The point looked at comes first and the eye second, as the values expected below show: the
    // eye is at the origin and its direction is (0, 10, 0) brought to unit length.
    view.placement.LookAt({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    view.zNear = 2;
    view.zFar = 900;
    view.UpdateMatrices();
    ShaderParams p;
    for (uint32_t i = 0; i < ShaderMatrix::Count; ++i) p.GetMatrix(i);
    p.SetView(view);
    EXPECT_TRUE(p.GetViewTransform().IsPlaced());
    // SetView replaces both View and Projection, but the 0xC0 of Projection lies within the 0xE8
    // of View, so the union is still 0xE8.
    EXPECT_EQ(p.GetMatrixDirtyMask() & 0xFFFF, 0xE8u);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::View), view.viewMatrix);
    ExpectMatrixNear(p.GetMatrix(ShaderMatrix::Projection), view.projectionMatrix);
    // SetView writes the world-space eye directly, so it is current at once, while the model-space
    // one is left to be derived on its next read.
    EXPECT_FALSE(p.IsVectorDirty(ShaderVector::EyePosWorld));
    EXPECT_TRUE(p.IsVectorDirty(ShaderVector::EyePosModel));
    ExpectVec4Near(p.GetVector(ShaderVector::EyePosWorld), {0, 0, 0, 1});
    ExpectVec4Near(p.GetVector(ShaderVector::EyeAt), {0, 1, 0, 1});
    EXPECT_EQ(p.GetFloat(ShaderFloat::NearZ), 2.0f);
    EXPECT_EQ(p.GetFloat(ShaderFloat::FarZ), 900.0f);

    // The resolution and its inverse are stored even when the texture is null.
    p.SetShadowmap(nullptr, 2048);
    EXPECT_EQ(p.GetShadowmapResolution(), 2048);
    // 1/2048 is a power of two and exact in a float, so plain equality holds.
    EXPECT_EQ(p.GetFloat(ShaderFloat::ShadowmapInvRes), 1.0f / 2048);

    SetCurrentShaderParams(&p);
    EXPECT_EQ(GetCurrentShaderParams(), &p);
    // The current block is a bare pointer to a local; left set, it would dangle once this test
    // returns.
    SetCurrentShaderParams(nullptr);
}

}  // namespace
