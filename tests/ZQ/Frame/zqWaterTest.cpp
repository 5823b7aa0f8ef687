// Water reflection and refraction: the target sizes, their making, re-making and release, the
// mirrored reflection view with its clip plane, the pass's frame skipping and the three blur
// passes.
#include "ZQ/Frame/zqWater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/FakeWorld.h"
#include "ZQ/Device/MathsExpect.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reRenderHooks.h"
#include "support/NativeRoot.h"

namespace {

using ZQ::Vars::zq_WaterReflection;
using ZQ::Vars::zq_WaterRefraction;

// Both sizes start from the truncated percentage: 33 % of 1024 x 768 is 337 x 253. Refraction
// keeps that, while reflection goes up to the next multiple of 4, giving 340 x 256, so that its
// quarter-size targets divide evenly. A percentage of zero or below gives 0 x 0.
TEST(WaterTargets, SizesFollowThePercentOfTheScreen) {
    const struct {
        uint32_t width, height;
        int32_t percent;
        uint32_t reflectionW, reflectionH, refractionW, refractionH;
    } cases[] = {{1024, 768, 50, 512, 384, 512, 384},
                 {1024, 768, 33, 340, 256, 337, 253},
                 {1024, 768, 0, 0, 0, 0, 0},
                 {1024, 768, -20, 0, 0, 0, 0},
                 {64, 32, 100, 64, 32, 64, 32}};
    for (const auto& c : cases) {
        uint32_t w = 0, h = 0;
        ZQ::ReflectionTargetSize(c.width, c.height, c.percent, w, h);
        EXPECT_EQ(w, c.reflectionW) << c.percent;
        EXPECT_EQ(h, c.reflectionH) << c.percent;
        ZQ::RefractionTargetSize(c.width, c.height, c.percent, w, h);
        EXPECT_EQ(w, c.refractionW) << c.percent;
        EXPECT_EQ(h, c.refractionH) << c.percent;
    }
    // The blurred targets are a quarter in each direction: 128 x 96 at 50 %, 85 x 64 at 33 %.
    uint32_t w = 0, h = 0;
    ZQ::ReflectionTargetSize(1024, 768, 33, w, h);
    EXPECT_EQ(w / 4, 85u);
    EXPECT_EQ(h / 4, 64u);
}

class Water : public ZQTest::EngineTest {
protected:
    ZQ::WaterReflection& W() { return engine->GetWater(); }
    // The assertion inside leaves only this helper when it fails, so the calling test goes on to
    // its next check. The index is streamed into each message to tell the targets apart.
    void ExpectSize(int32_t index, uint32_t width, uint32_t height) {
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(engine->GetDevice()->GetRenderTargetSize(index, w, h)) << index;
        EXPECT_EQ(w, width) << index;
        EXPECT_EQ(h, height) << index;
    }
    ZQTest::FakeTerrain terrain;
    // Both switches are members, so they are already 1 when any SetUp runs and stay in place until
    // after TearDown.
    ZQTest::ScopedVar<QAR::LuaInt> reflectionOn{zq_WaterReflection, 1};
    ZQTest::ScopedVar<QAR::LuaInt> refractionOn{zq_WaterRefraction, 1};
};

TEST_F(Water, TargetsAreMadeRemadeOnAnotherSizeAndReleasedWhenOff) {
    ZQTest::ScopedVar size(ZQ::Vars::zq_ReflectionRenderTargetSize, 50);
    ZQTest::ScopedVar refraction(ZQ::Vars::zq_RefractionRenderTargetSize, 50);
    W().EnsureReflectionTargets();
    W().EnsureRefractionTarget();
    ExpectSize(W().GetReflectionTarget(), 32, 16);  // the 64 x 32 screen
    ExpectSize(W().GetSmallReflectionTarget(), 8, 4);
    ExpectSize(W().GetTemporaryTarget(), 8, 4);
    ExpectSize(W().GetRefractionTarget(), 32, 16);
    // A second call with nothing changed must leave the existing target alone, so the index has to
    // stay the same.
    const int32_t kept = W().GetRefractionTarget();
    W().EnsureRefractionTarget();
    EXPECT_EQ(W().GetRefractionTarget(), kept);

    // The new percentages are picked up by the next Ensure call without ApplyChangedOptions. At
    // 100 % the reflection is the full 64 x 32 and its quarter 16 x 8; at 25 % the refraction is
    // 16 x 8.
    ZQ::Vars::zq_ReflectionRenderTargetSize.Set(100);
    ZQ::Vars::zq_RefractionRenderTargetSize.Set(25);
    W().EnsureReflectionTargets();
    W().EnsureRefractionTarget();
    ExpectSize(W().GetReflectionTarget(), 64, 32);
    ExpectSize(W().GetSmallReflectionTarget(), 16, 8);
    ExpectSize(W().GetRefractionTarget(), 16, 8);

    zq_WaterReflection.Set(0);
    zq_WaterRefraction.Set(0);
    engine->ApplyChangedOptions();  // the frame's copies
    // The index is saved before the release, because the getter answers -1 afterwards. Asking the
    // device for it at the end shows that the target itself is gone and not merely forgotten by
    // the water code.
    const int32_t old = W().GetReflectionTarget();
    W().EnsureReflectionTargets();
    W().EnsureRefractionTarget();
    EXPECT_EQ(W().GetReflectionTarget(), -1);
    EXPECT_EQ(W().GetSmallReflectionTarget(), -1);
    EXPECT_EQ(W().GetTemporaryTarget(), -1);
    EXPECT_EQ(W().GetRefractionTarget(), -1);
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(engine->GetDevice()->GetRenderTargetSize(old, w, h));
}

TEST_F(Water, APartialSetIsReleasedAndMadeAgainNextFrame) {
    // Each round makes a different one of the first four creations fail, so the set breaks off at
    // a different point. Whatever had been made by then must be given up, leaving all three
    // indices at -1.
    for (uint32_t nth = 1; nth <= 4; ++nth) {
        control->FailNthCreate(nth, D3D9::Result::OutOfVideoMemory);
        W().EnsureReflectionTargets();
        // Zero turns the forced failure off, so the next Ensure call can make the whole set.
        control->FailNthCreate(0, D3D9::Result::OutOfVideoMemory);
        EXPECT_EQ(W().GetReflectionTarget(), -1) << nth;
        EXPECT_EQ(W().GetSmallReflectionTarget(), -1) << nth;
        EXPECT_EQ(W().GetTemporaryTarget(), -1) << nth;
        W().EnsureReflectionTargets();
        EXPECT_GT(W().GetTemporaryTarget(), 0) << nth;
        // The complete set is released before the next round. Otherwise Ensure would find targets
        // of the right size, create nothing, and the next forced failure would never be met.
        zq_WaterReflection.Set(0);
        engine->ApplyChangedOptions();
        W().EnsureReflectionTargets();
        zq_WaterReflection.Set(1);
        engine->ApplyChangedOptions();
    }
}

class ReflectionView : public Water {
protected:
    void SetUp() override {
        Water::SetUp();
        // The camera stands at (0, 0, 30), the second argument, and looks towards (0, 50, 0), so
        // its view is tilted down and the mirrored rows differ visibly from the originals.
        main.view.placement.LookAt({0, 50, 0}, {0, 0, 30}, {0, 0, 1});
        // A sideways offset is set on purpose, so that a test can tell whether the reflection's
        // projection has dropped it.
        main.view.offsetX = 0.25f;
        main.view.UpdateMatrices();
        engine->GetShaderParams().SetView(main.view);
        terrain.waterHeight = 4.5f;  // the plane at 5 m
    }
    ZQ::SceneView main, reflection;
};

TEST_F(ReflectionView, TheCameraIsMirroredInTheWaterPlaneWithItsClipPlane) {
    W().FillReflectionView(reflection, main);
    EXPECT_TRUE(main.waterVisible);
    EXPECT_TRUE(main.reflectionUsed);
    EXPECT_TRUE(reflection.enabled && reflection.prepared && reflection.built && reflection.reflection);
    EXPECT_FALSE(reflection.building);
    const ZQ::Transform& mirrored = reflection.view.placement;
    // Mirroring height 30 in the plane at 5 gives 2 * 5 - 30 = -20; x and y do not change.
    EXPECT_NEAR(mirrored.position.z, -20.0f, 1e-4f);
    EXPECT_NEAR(mirrored.position.y, 0.0f, 1e-4f);
    // A mirror in a horizontal plane negates only the z part of each axis. This also turns the
    // handedness of the view round, so the mirrored placement is not a plain rotation of the
    // camera.
    for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(mirrored.rows[row].x, main.view.placement.rows[row].x, 1e-5f);
        EXPECT_NEAR(mirrored.rows[row].y, main.view.placement.rows[row].y, 1e-5f);
        EXPECT_NEAR(mirrored.rows[row].z, -main.view.placement.rows[row].z, 1e-5f);
    }
    // The previous position keeps the real camera's height of 30, while the current one holds the
    // mirrored height of -20.
    EXPECT_FLOAT_EQ(reflection.previousCameraPos[2], 30.0f);
    EXPECT_NEAR(reflection.cameraPos[2], -20.0f, 1e-4f);
    EXPECT_TRUE(reflection.planesA.valid);

    // In clip space the plane still measures height above the water plane.
    const D3D9::Matrix toClip = D3D9::MatrixMultiply(reflection.view.viewMatrix, reflection.view.projectionMatrix);
    // The three heights lie on, above and below the plane and must measure 0, 2 and -3. The sign
    // matters: geometry with a negative distance is what a clip plane cuts away.
    for (float z : {5.0f, 7.0f, 2.0f}) {
        // The point is left undivided by w. Only then does its product with the transformed plane
        // equal the distance in world units.
        const D3D9::Vec4 p = D3D9::Vec3Transform({3.0f, 40.0f, z}, toClip);
        const float* c = reflection.clipPlane;
        EXPECT_NEAR(c[0] * p.x + c[1] * p.y + c[2] * p.z + c[3] * p.w, z - 5.0f, 1e-3f) << z;
    }
    // The block's view is the mirrored one and its projection has lost the camera's offset.
    ZQTest::ExpectMatrixNear(reflection.params->GetMatrix(ZQ::ShaderMatrix::View), reflection.view.viewMatrix);
    // The expected projection comes from a copy of the main view with the offset cleared.
    // UpdateMatrices has to follow, since the copy still carries the matrices built with the
    // offset.
    ZQ::View plain = main.view;
    plain.offsetX = 0;
    plain.UpdateMatrices();
    ZQTest::ExpectMatrixNear(reflection.params->GetMatrix(ZQ::ShaderMatrix::Projection), plain.projectionMatrix);
}

TEST_F(ReflectionView, TheClipPlaneOffsetMovesThePlane) {
    ZQTest::ScopedVar offset(ZQ::Vars::zq_WaterClipPlaneOffset, 1.0f);
    W().FillReflectionView(reflection, main);
    // With the offset at 1.0 a point at height 4 lies on the clip plane, where the test above
    // found the plane at height 5. The offset therefore lowers the plane.
    const D3D9::Vec4 p = D3D9::Vec3Transform({0.0f, 30.0f, 4.0f},
                                             D3D9::MatrixMultiply(reflection.view.viewMatrix, reflection.view.projectionMatrix));
    const float* c = reflection.clipPlane;
    EXPECT_NEAR(c[0] * p.x + c[1] * p.y + c[2] * p.z + c[3] * p.w, 0.0f, 1e-3f);
}

TEST_F(ReflectionView, NoWaterOrNoReflectionDisablesTheView) {
    // A water height of zero counts as no water. The reflection view is then disabled but still
    // marked prepared and built.
    terrain.waterHeight = 0.0f;
    W().FillReflectionView(reflection, main);
    EXPECT_FALSE(main.waterVisible);
    EXPECT_FALSE(main.reflectionUsed);
    EXPECT_FALSE(reflection.enabled);
    EXPECT_TRUE(reflection.prepared && reflection.built);

    terrain.waterHeight = 4.5f;
    // Either switch alone is enough to disable the reflection. The water itself stays marked
    // visible, because that flag follows the terrain and not these options.
    for (auto* off : {&zq_WaterReflection, &ZQ::Vars::zq_RenderWater}) {
        ZQTest::ScopedVar none(*off, 0);
        engine->ApplyChangedOptions();
        // A new view is used in each round, so flags left by an earlier fill cannot satisfy the
        // checks.
        ZQ::SceneView other;
        W().FillReflectionView(other, main);
        EXPECT_TRUE(main.waterVisible);
        EXPECT_FALSE(main.reflectionUsed);
        EXPECT_FALSE(other.enabled);
    }
}

TEST_F(Water, APassWithoutCameraViewOrTargetsOnlyMarksTheViewDrawn) {
    RecordEvents();
    ZQ::SceneView view;
    view.enabled = 1;
    // The view is enabled and the targets exist, so the NaN position, which stands for a missing
    // camera, is the only reason left for the pass to draw nothing.
    view.cameraPos[0] = std::numeric_limits<float>::quiet_NaN();
    W().EnsureReflectionTargets();
    W().DrawReflectionView(view);
    EXPECT_TRUE(view.drawn);
    // Now the camera is valid and the view is disabled; the last case below enables the view again
    // but has the targets released. The drawn flag is cleared each time to show that the call sets
    // it.
    view.cameraPos[0] = 1.0f;
    view.enabled = 0;
    view.drawn = 0;
    W().DrawReflectionView(view);
    EXPECT_TRUE(view.drawn);
    zq_WaterReflection.Set(0);
    engine->ApplyChangedOptions();
    W().EnsureReflectionTargets();
    view.enabled = 1;
    view.drawn = 0;
    W().DrawReflectionView(view);
    EXPECT_TRUE(view.drawn);
    // None of the three calls counts as a drawn pass, so the skip counter has not moved and no
    // event was raised.
    EXPECT_EQ(W().GetSkipCounter(), 0);
    EXPECT_TRUE(events->Take().empty());
}

TEST_F(Water, ThePassDrawsTheSceneThenBlursItInThreePasses) {
    TestSupport::ScopedNativeRoot root;
    // The passes may be empty, because the test looks at the targets and the kind of each draw and
    // not at pixels.
    root.dir.Write(ZQ::kReflectionBlurShader,
                   "float4 data;\ntexture tex0;\n"
                   "technique T { pass down_4x { } pass vgauss { } pass hgauss { } }\n");
    W().EnsureReflectionTargets();
    RecordEvents();
    ZQ::SceneView view;
    view.enabled = 1;
    view.reflection = 1;
    ZQ::RenderDevice& device = *engine->GetDevice();
    device.BeginScene();
    control->SetLogging(true);
    control->ClearDraws();
    W().DrawReflectionView(view);
    device.EndScene();
    EXPECT_TRUE(view.drawn);
    EXPECT_FALSE(view.drawing);
    const std::vector<int32_t> expected = {ZQ::RenderEvent::ReflectionBegin, ZQ::RenderEvent::SceneCleared,
                                           ZQ::RenderEvent::SceneOpaque, ZQ::RenderEvent::SceneTranslucent,
                                           ZQ::RenderEvent::ReflectionEnd};
    EXPECT_EQ(events->Take(), expected);
    EXPECT_TRUE(device.HasValidRenderTargetContent(W().GetReflectionTarget()));

    // TakeColourSurface hands over a reference that must be released here. The id is read first,
    // while the surface is certain to be alive.
    auto surfaceId = [&](int32_t index) {
        D3D9::ISurface* surface = device.GetRenderTarget(index)->TakeColourSurface();
        const uint32_t id = control->IdOf(surface);
        if (surface) (void)surface->Release();
        return id;
    };
    const auto& draws = control->Draws();
    ASSERT_EQ(draws.size(), 3u);
    const uint32_t small = surfaceId(W().GetSmallReflectionTarget()), temp = surfaceId(W().GetTemporaryTarget());
    // The blur goes into the small target, then the temporary one, then back into the small one. A
    // pass cannot read the target it is writing, hence the second texture; the finished result
    // ends in the small target.
    EXPECT_EQ(draws[0].targets[0], small);
    EXPECT_EQ(draws[1].targets[0], temp);
    EXPECT_EQ(draws[2].targets[0], small);
    for (const auto& d : draws) {
        EXPECT_EQ(d.kind, D3D9::DrawKind::PrimitiveFromMemory);
        EXPECT_EQ(d.type, D3D9::PrimitiveType::TriangleStrip);
    }
    control->SetLogging(false);
}

// Whole frames: with water in sight and a camera, the reflection's begin event counts its draws.
class ReflectionFrames : public Water {
protected:
    void SetUp() override {
        Water::SetUp();
        terrain.waterHeight = 2.0f;
        PlaceCamera(10.0f);
        RecordEvents();
    }
    // Counts the reflection passes in n frames. Every Render needs its own build first, and the
    // events are taken after each frame so that none is counted twice.
    int Frames(int n) {
        int drawn = 0;
        for (int i = 0; i < n; ++i) {
            BuildOnOtherThread();
            engine->Render();
            for (int32_t e : events->Take()) drawn += e == ZQ::RenderEvent::ReflectionBegin;
        }
        return drawn;
    }
};

TEST_F(ReflectionFrames, SkipZeroDrawsEveryFrame) { EXPECT_EQ(Frames(5), 5); }

TEST_F(ReflectionFrames, SkipFourDrawsEveryFourthUnlessTheCameraJumps) {
    ZQTest::ScopedVar skip(ZQ::Vars::zq_ReflectionSkipFrames, 4);
    // The first pass and the next (whose probe falls back from the first pass's long step) draw.
    EXPECT_EQ(Frames(2), 2);
    // Of the frames in this test, numbers 1, 2, 6 and 10 draw, which is every fourth once the
    // start is over.
    EXPECT_EQ(W().GetSkipCounter(), 1);
    EXPECT_EQ(Frames(3), 0);
    EXPECT_EQ(Frames(1), 1);
    EXPECT_EQ(Frames(3), 0);
    EXPECT_EQ(Frames(1), 1);
    EXPECT_EQ(Frames(1), 0);
    // The next regular pass would come at frame 14. The jump forces one at frame 12, and frame 13
    // is skipped again because that pass restarts the count.
    PlaceCamera(500.0f);
    EXPECT_EQ(Frames(1), 1);
    EXPECT_EQ(Frames(1), 0);
}

// Shadows that raise their pass's two events where the shadow map does: once its target is
// current and cleared, and once the casters are drawn.
class ShadowPassEvents final : public ZQ::ShadowPart {
public:
    // The object installs itself for its lifetime and leaves no shadow part behind, so it must
    // live until the last frame that needs it has been rendered.
    ShadowPassEvents() { ZQ::SetShadowPart(this); }
    ~ShadowPassEvents() override { ZQ::SetShadowPart(nullptr); }
    bool ShadowsOn() const override { return true; }
    void ApplyShadowBias(ZQ::ShaderParams&, bool) override {}
    void BeginShadowView(ZQ::SceneView&) override {}
    void FitShadowView() override {}
    void LoadShadowMatrices(ZQ::ShaderParams&) override {}
    void GetShadowCasterPlanes(ZQ::PlaneSet&) override {}
    void InitShadowmap(bool) override {}
    void RenderShadowPass(ZQ::SceneView&) override {
        ZQ::RunRenderHooks(ZQ::RenderEvent::ShadowBegin);
        ZQ::RunRenderHooks(ZQ::RenderEvent::ShadowEnd);
    }
    void BindShadowmapForSampling() override {}
};

// With the reflection and shadows a frame raises all 13 events: the reflection pass around its
// own scene, the shadow pass, the main scene, post-processing and the interface.
TEST_F(ReflectionFrames, AFrameWithReflectionAndShadowsRaisesThirteenEvents) {
    ShadowPassEvents shadows;
    BuildOnOtherThread();
    engine->Render();
    // The sequence 1, 5, 6, 7, 2 is the reflection pass around its scene, 3 and 4 are the shadow
    // pass, and the second 5, 6, 7 is the main scene. Plain numbers also pin the values of the
    // events.
    EXPECT_EQ(events->Take(), (std::vector<int32_t>{0, 1, 5, 6, 7, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Presents(), 1u);
}

TEST_F(ReflectionFrames, WithoutCameraNothingIsDrawn) {
    // An unfilled camera record replaces the camera placed by SetUp, while the water stays in
    // sight.
    ZQ::CameraRecord none = ZQ::MakeCameraRecord();
    engine->UpdateView(none);
    EXPECT_EQ(Frames(3), 0);
}

}  // namespace
