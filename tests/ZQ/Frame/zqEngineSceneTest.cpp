// The realm's scene parameters reaching the frame: the shader parameter table at a fixed time, the
// clear colour, the camera's projection, the environment-map change and the sun's pulse.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/FakeWorld.h"
#include "ZQ/Device/reMaths.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"

namespace {

namespace SV = ZQ::ShaderVector;
namespace SF = ZQ::ShaderFloat;
using ZQ::Vars::zq_ShadowSoftBS;

// Feeds scene values through a fake world into ApplySceneParams and reads them back from the
// engine's shader parameters. The world's clock stands at 5000 unless a test moves it.
class SceneParamsApply : public ZQTest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        world.clocks.realTime = 5000;
    }
    // Colours and directions come out of divisions and sines, so they are compared with a small
    // tolerance. The slot is printed because many checks share these four lines.
    void ExpectVector(uint32_t slot, const D3D9::Vec4& expected) {
        const D3D9::Vec4 v = engine->GetShaderParams().GetVector(slot);
        EXPECT_NEAR(v.x, expected.x, 1e-5f) << slot;
        EXPECT_NEAR(v.y, expected.y, 1e-5f) << slot;
        EXPECT_NEAR(v.z, expected.z, 1e-5f) << slot;
        EXPECT_NEAR(v.w, expected.w, 1e-5f) << slot;
    }
    float Float(uint32_t slot) { return engine->GetShaderParams().GetFloat(slot); }

    ZQTest::FakeWorld world;
    ZQTest::FakeTerrain terrain;
    // At 0 the camera's angles add nothing to the sun's direction, so the tests need not place a
    // camera for it. The test on camera angles sets its own scale.
    ZQTest::ScopedVar<QAR::LuaInt> soft{zq_ShadowSoftBS, 0};
};

TEST_F(SceneParamsApply, EveryRowOfTheTableAtAFixedTime) {
    // The shader is expected to get 1.0 for this 150, not 1.5.
    ZQTest::ScopedVar wind(ZQ::Vars::zq_WindPower, 150);
    terrain.walkHeight = 20000;
    // The four numbers are the start value, the end value, the start time and the end time. At
    // 5000 the result is 100 + (200 - 100) x 1000 / 2000 = 150, which reaches the shader as a fog
    // start of 1.5.
    world.params->values[0] = {100, 200, 4000, 6000};  // halfway at 5000
    // Pairs of a value's number and its raw integer; the divisor depends on the row. Number 4 is
    // divided by 100 (80000 gives 800), the sun's angles by 1000 (45000 gives 45 degrees) and the
    // bloom colour by 255 (51 gives 0.2). Numbers 21 to 24 mix two divisors: 300 gives 3.0 where
    // 4000 gives 4.0.
    const int32_t values[][2] = {{1, 250},   {2, 350},   {3, 450},   {4, 80000}, {5, 30},  {6, 10000}, {7, 45000},
                                 {8, 20000}, {9, 60000}, {12, 3},    {13, 50},   {14, 60}, {15, 70},   {16, 80},
                                 {21, 1000}, {22, 2000}, {23, 300},  {24, 4000}, {25, 10}, {26, 20},   {27, 30},
                                 {28, 40},   {29, 50},   {30, 60},   {31, 70},   {32, 80}, {33, 51},   {34, 102},
                                 {35, 153},  {36, 204},  {37, 1500}, {38, -500}, {39, 0},  {40, 2000}};
    for (const auto& v : values) world.Value(v[0], v[1]);
    world.Colour(0, 0xFF336699);
    world.Colour(1, 0x80112233);
    world.Colour(3, 0xFF0A141E);
    world.Colour(5, 0xFF3366CC);
    engine->ApplySceneParams();

    EXPECT_FLOAT_EQ(Float(SF::FogStart), 1.5f);
    EXPECT_FLOAT_EQ(Float(SF::FogEnd), 2.5f);
    EXPECT_FLOAT_EQ(Float(SF::FogStart2), 3.5f);
    EXPECT_FLOAT_EQ(Float(SF::FogEnd2), 4.5f);
    EXPECT_FLOAT_EQ(Float(SF::FarZ), 800.0f);
    EXPECT_FLOAT_EQ(Float(SF::ShadowDarkness), 0.3f);
    EXPECT_FLOAT_EQ(Float(SF::ShadowmapRange), ZQ::Vars::zq_ShadowRange.Get());
    // The clock goes to the shader as a fraction of a span of 8192, and 5000 is still inside the
    // first span.
    EXPECT_FLOAT_EQ(Float(SF::Time), 5000.0f / 8192.0f);
    EXPECT_FLOAT_EQ(Float(SF::WindPower), 1.0f);
    // The walk's 20000 cm become an alpha of 100.
    ExpectVector(SV::FogColor, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 100 / 255.0f});
    // Unlike the first fog colour, whose own alpha of 0xFF is replaced by the walk's, the second
    // keeps the 0x80 it was given.
    ExpectVector(SV::FogColor2, {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x80 / 255.0f});
    ExpectVector(SV::HeightFog, {0.2f, 0.4f, 0.8f, 0.25f});
    ExpectVector(SV::SunDirWorld, ZQ::DirectionFromAngles(10.0f, 45.0f));
    ExpectVector(SV::SunBeamsDirWorld, ZQ::DirectionFromAngles(20.0f, 60.0f));
    ExpectVector(SV::SunBackColor, {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f});
    ExpectVector(SV::PostProcBloom, {0.1f, 0.2f, 0.3f, 0.4f});
    ExpectVector(SV::PostProcBloomScene, {0.5f, 0.6f, 0.7f, 0.8f});
    ExpectVector(SV::PostProcBloomColor, {0.2f, 0.4f, 0.6f, 0.8f});
    ExpectVector(SV::PostProcSSAOParams, {1.0f, 2.0f, 3.0f, 4.0f});
    ExpectVector(SV::DiffuseDesat, {0.5f, 0.6f, 0.7f, 0.8f});
    ExpectVector(SV::DebugConst, {1.5f, -0.5f, 0.0f, 2.0f});
    // The clear colour, black with the alpha V29 x 255 / 100, reaches the device with the frame.
    PlaceCamera();
    // Value 29 is 50, and 50 x 255 / 100 is cut down to 127, the 0x7F checked below. The same
    // value is also the first bloom number of the scene, 0.5. The frame must be built before
    // Render can carry the colour to the device.
    BuildOnOtherThread();
    engine->Render();
    EXPECT_EQ(engine->GetDevice()->GetClearColour(), 0x7F000000u);
}

TEST_F(SceneParamsApply, TimeKeepsTheSignOfANegativeClockAndEqualTimesGiveTheStartValue) {
    // Start and end time are equal, so blending between them would divide by zero. The start value
    // of 300 has to come out before, at and after that time.
    world.params->values[0] = {300, 900, 7000, 7000};
    for (int32_t t : {-10000, 0, 7000, 20000}) {
        world.clocks.realTime = t;
        engine->ApplySceneParams();
        EXPECT_FLOAT_EQ(Float(SF::FogStart), 3.0f) << t;
        // The remainder takes the sign of the clock in C++. 20000 leaves 3616.
        EXPECT_FLOAT_EQ(Float(SF::Time), float(t % 8192) / 8192.0f) << t;
    }
    world.clocks.realTime = -10000;
    engine->ApplySceneParams();
    // The loop computes its expectation with the same remainder as the rule it checks, so this
    // line pins one result as a plain number: -10000 + 8192 = -1808.
    EXPECT_FLOAT_EQ(Float(SF::Time), -1808.0f / 8192.0f);
}

TEST_F(SceneParamsApply, SunSkyAndTheirSwitches) {
    // With a strength above 0 the sun's colour could move with the clock, and the exact values
    // below would not hold.
    ZQTest::ScopedVar pulse(ZQ::Vars::zq_SunPulseStrength, 0);
    world.Colour(2, 0xFF646464);  // 100
    world.Colour(3, 0xFF282828);  // 40
    world.Colour(4, 0xFF323232);  // 50
    const float sun = 100 / 255.0f, back = 40 / 255.0f, sky = 50 / 255.0f;
    engine->ApplySceneParams();
    // Without a pulse the sun is C2 exactly (its alpha byte 0).
    ExpectVector(SV::SunColor, {sun, sun, sun, 0.0f});
    ExpectVector(SV::SkyColor, {sky, sky, sky, 1.0f});
    // Twice the sun less the sky: 200 - 50 = 150, over 255. The alpha follows the same sum, 2 x 0
    // - 1 = -1, so the result is not clamped to the range of a colour.
    ExpectVector(SV::SunRealColor, {2 * sun - sky, 2 * sun - sky, 2 * sun - sky, -1.0f});
    // The back colour less the sky is 40 - 50 = -10, over 255, and it too stays negative. The
    // alphas are both 1 and cancel out.
    ExpectVector(SV::SunRealBackColor, {back - sky, back - sky, back - sky, 0.0f});

    // The switches take effect at the next ApplySceneParams and add up from here on, as each scope
    // lasts to the end of the test. A sky of zero, alpha included, leaves the real sun at exactly
    // twice the sun colour.
    ZQTest::ScopedVar noSky(ZQ::Vars::zq_DisableSkyColor, 1);
    engine->ApplySceneParams();
    ExpectVector(SV::SkyColor, {0, 0, 0, 0});
    ExpectVector(SV::SunRealColor, {2 * sun, 2 * sun, 2 * sun, 0.0f});
    ZQTest::ScopedVar noSun(ZQ::Vars::zq_DisableSunColor, 1);
    ZQTest::ScopedVar noBack(ZQ::Vars::zq_DisableBackColor, 1);
    engine->ApplySceneParams();
    ExpectVector(SV::SunColor, {0, 0, 0, 0});
    ExpectVector(SV::SunBackColor, {0, 0, 0, 0});
    ExpectVector(SV::SunRealBackColor, {0, 0, 0, 0});
}

TEST_F(SceneParamsApply, CameraAnglesEnterTheSunDirectionScaled) {
    // Heading 90 x 2 plus the scene's 5 degrees gives 185. The elevation is 0 x 2 + 30 = 30, so a
    // level camera leaves it as the scene set it.
    ZQTest::ScopedVar scale(zq_ShadowSoftBS, 2);
    world.Value(6, 5000);
    world.Value(7, 30000);
    // A camera looking along +y, level: heading 90 degrees, elevation 0.
    ZQ::View view;
    view.placement.rows[0] = {-1, 0, 0};
    view.placement.rows[2] = {0, 1, 0};
    view.placement.position = {0, 0, 10};
    // The view has to be in place first, because ApplySceneParams takes the angles from it.
    engine->SetCameraView(view);
    engine->ApplySceneParams();
    ExpectVector(SV::SunDirWorld, ZQ::DirectionFromAngles(90.0f * 2 + 5.0f, 30.0f));
}

TEST_F(SceneParamsApply, FarNearFieldOfViewAndAspectReachTheCamera) {
    ZQTest::ScopedVar nearZ(ZQ::Vars::zq_NearZ, 2.5f);
    ZQTest::ScopedVar fov(ZQ::Vars::zq_FovAngle, 60.0f);
    // 123400 is divided by 100 and becomes a far plane of 1234.
    world.Value(4, 123400);
    engine->ApplySceneParams();
    const ZQ::View& camera = engine->GetCameraView();
    EXPECT_FLOAT_EQ(camera.zFar, 1234.0f);
    EXPECT_FLOAT_EQ(camera.zNear, 2.5f);
    const float fovX = 60.0f * 3.14159265358979f / 180.0f;
    EXPECT_NEAR(camera.fovX, fovX, 1e-6f);
    EXPECT_FLOAT_EQ(camera.aspect, 2.0f);  // the 64 x 32 back buffer
    // The vertical angle follows from the horizontal one through the tangents, not by halving it:
    // tan 30 degrees is 0.577, half of that is 0.289, and twice its arc tangent is about 32.2
    // degrees.
    EXPECT_NEAR(camera.fovY, 2 * std::atan(std::tan(fovX / 2) / 2.0f), 1e-6f);
    // The matrices are worked out again on a copy. They match only if the camera's own were
    // updated after the last of its fields had been set.
    ZQ::View expected = camera;
    expected.UpdateMatrices();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(camera.projectionMatrix.m[r][c], expected.projectionMatrix.m[r][c]);
}

TEST_F(SceneParamsApply, AnEnvironmentMapDueAt60000IsAppliedOnce) {
    world.params->cubemap = "Textures/Sky/cube.dds";
    world.params->cubemapDueTime = 60000;
    ZQ::ShaderParams& block = engine->GetShaderParams();
    // One tick early nothing may happen: the block has no map and the due time stays. At exactly
    // 60000 the change is due.
    world.clocks.realTime = 59999;
    engine->ApplySceneParams();
    EXPECT_EQ(block.GetEnvMap(), -1);
    EXPECT_EQ(world.params->cubemapDueTime, 60000);
    world.clocks.realTime = 60000;
    engine->ApplySceneParams();
    const int32_t applied = block.GetEnvMap();
    EXPECT_NE(applied, -1);
    // Applying the map sets the due time to -1, and that is what makes it happen once. A new name
    // alone, even at a later time, is then ignored until a due time is set again.
    EXPECT_EQ(world.params->cubemapDueTime, -1);
    world.params->cubemap = "Textures/Sky/other.dds";
    world.clocks.realTime = 90000;
    engine->ApplySceneParams();
    EXPECT_EQ(block.GetEnvMap(), applied);
}

TEST_F(SceneParamsApply, WithoutARealmNothingChanges) {
    world.inSession = false;
    // An unlikely colour, so that a frame which wrote a scene colour after all would show. The
    // world's clock still says 5000 and the engine's must stay at 0.
    engine->GetDevice()->SetClearColour(0x12345678);
    PlaceCamera();
    BuildOnOtherThread();
    engine->Render();
    EXPECT_EQ(engine->GetDevice()->GetClearColour(), 0x12345678u);
    EXPECT_EQ(engine->GetSessionClocks().realTime, 0);
}

// PulseColour takes the base colour, the second colour, the tick, the period and the strength. The
// base's alpha of 0xFF comes back as 0 even without a pulse. In the clamped case red runs up from
// 0 to 255 and blue down from 255 to 0.
TEST(SunPulse, MovesTowardsTheSecondColourClampedWithAlphaZero) {
    // Tick 0: every sine is 0, so no pulse at any strength.
    EXPECT_EQ(ZQ::PulseColour(0xFF102030, 0x00FFFFFF, 0, 1000, 5000), 0x00102030u);
    EXPECT_EQ(ZQ::PulseColour(0xFF102030, 0x00FFFFFF, 1000, 1000, 0), 0x00102030u);
    // A strength far past 1000 overshoots both ways and is clamped, the products in 64 bits.
    EXPECT_EQ(ZQ::PulseColour(0x000000FF, 0x00FF0000, 1000, 1000, INT_MAX), 0x00FF0000u);
    // A period below 10 counts as 10 (tick 10 then matches tick 1000 of period 1000).
    EXPECT_EQ(ZQ::PulseColour(0x00000000, 0x00FFFFFF, 10, 1, 1000), ZQ::PulseColour(0, 0x00FFFFFF, 1000, 1000, 1000));
}

}  // namespace
