// Dynamic lights: slots made, reused and released, the refresh from the object, the animated
// colour of every mode, the area and box queries, the version, and the array used from two
// threads at once.
#include "ZQ/Scene/reDynLights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "ZQ/Device/FakeWorld.h"
#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Mesh/reGameRenderObj.h"

namespace {

constexpr uint32_t kVisible = 0x8, kTemplate = 0x80000;

// Intensities 100 % for both colours; mode word mode << 16 | boost.
ZQ::LightSourceFacts Lit(int32_t x, int32_t y, uint32_t outer, uint32_t inner = 0) {
    ZQ::LightSourceFacts f;
    f.enumFlags = kVisible;
    f.visualPos = {x, y, 0};
    f.outerRange = outer;
    f.innerRange = inner;
    f.intensities = 100u << 16 | 100u;
    f.color1 = 0x00FF0000;
    f.color2 = 0x000000FF;
    return f;
}

class DynamicLights : public testing::Test {
protected:
    void SetUp() override { ZQ::ResetDynamicLights(); }
    void TearDown() override { ZQ::ResetDynamicLights(); }

    // A light whose owner's object reads the facts.
    int32_t Make(ZQ::LightSourceFacts& facts) {
        owners.push_back(std::make_unique<ZQTest::FakeRenderObj>(0));
        owners.back()->gameObject = ZQTest::FakeWorld::Id(facts);
        return ZQ::AllocDynamicLight(owners.back().get());
    }
    static ZQ::DynamicLight Light(int32_t index) {
        ZQ::DynamicLight light;
        EXPECT_TRUE(ZQ::GetDynamicLight(index, light));
        return light;
    }
    static std::vector<int32_t> Area(float cx, float cy, int32_t max, float h, int32_t* moved = nullptr) {
        std::vector<int32_t> out;
        const int32_t m = ZQ::CollectLightsInArea(cx, cy, max, out, h);
        if (moved) *moved = m;
        return out;
    }

    ZQTest::FakeWorld world;
    std::vector<std::unique_ptr<ZQTest::FakeRenderObj>> owners;
};

TEST_F(DynamicLights, HidingAnObjectTurnsItsLightOffAndTheVersionGrowsBy101) {
    ZQ::LightSourceFacts facts = Lit(100, 200, 500);
    const int32_t index = Make(facts);
    EXPECT_EQ(ZQ::GetLightVersion(), 100u);
    EXPECT_EQ(Light(index).off, 0);
    EXPECT_EQ(ZQ::RefreshDynamicLights(0, 0), 0);
    EXPECT_EQ(ZQ::GetLightVersion(), 101u);

    facts.enumFlags = 0;
    EXPECT_EQ(ZQ::RefreshDynamicLights(0, 0), 1);
    EXPECT_EQ(ZQ::GetLightVersion(), 202u);
    EXPECT_EQ(Light(index).off, 1);
    EXPECT_FLOAT_EQ(Light(index).outerRange, 0.0001f);
    // A template is as dark as a hidden object; showing it again is one change more.
    facts.enumFlags = kVisible | kTemplate;
    EXPECT_EQ(ZQ::RefreshDynamicLights(0, 0), 0);
    facts.enumFlags = kVisible;
    EXPECT_EQ(ZQ::RefreshDynamicLights(0, 0), 1);
    EXPECT_EQ(Light(index).off, 0);
}

TEST_F(DynamicLights, RangesFalloffColoursAndShaderConstants) {
    const struct {
        uint32_t inner, outer;
        float falloff;
    } cases[] = {{500, 500, 100.0f}, {100, 600, 0.2f}, {100, 101, 100.0f}, {600, 100, 100.0f}};
    for (const auto& c : cases) {
        ZQ::LightSourceFacts facts = Lit(150, -250, c.outer, c.inner);
        facts.color1 = 0x00FF8000;
        facts.intensities = 50u << 16 | uint16_t(-100);
        const int32_t index = Make(facts);
        ZQ::RefreshDynamicLights(0, 0);
        EXPECT_NEAR(Light(index).falloff, c.falloff, 1e-5f) << c.inner << " " << c.outer;
        D3D9::Vec4 colour, position;
        ASSERT_TRUE(ZQ::GetLightShaderConstants(index, colour, position));
        EXPECT_FLOAT_EQ(position.x, 1.5f);
        EXPECT_FLOAT_EQ(position.y, -2.5f);
        EXPECT_NEAR(position.w, float(c.outer) * 0.01f * c.falloff, 1e-4f);
        EXPECT_NEAR(colour.x, 0.5f, 1e-6f);
        EXPECT_NEAR(colour.y, 128 * 50 / 25500.0f, 1e-6f);
        EXPECT_FLOAT_EQ(colour.w, -c.falloff);
        // The second colour at -100 % is a negative light, also through the gamma curve.
        EXPECT_NEAR(Light(index).color2[2], -1.0f, 1e-6f);
    }
    D3D9::Vec4 colour, position;
    EXPECT_FALSE(ZQ::GetLightShaderConstants(99, colour, position));
    ZQTest::ScopedVar linear(ZQ::Vars::zq_UseLinearColor, 1);
    ZQ::LightSourceFacts facts = Lit(0, 0, 100);
    facts.intensities = 50u << 16 | uint16_t(-100);
    const int32_t index = Make(facts);
    EXPECT_NEAR(Light(index).color1[0], std::pow(0.5f, 2.2f), 1e-6f);
    EXPECT_NEAR(Light(index).color2[2], -1.0f, 1e-6f);
}

// Ramp and flicker colours at the light's clock; the second colour is kept as the difference.
TEST_F(DynamicLights, RampAndFlickerFollowTheirWindow) {
    ZQ::BuildLightFlickerTable();
    ZQ::LightSourceFacts ramp = Lit(0, 0, 100);
    ramp.modeWord = uint32_t(ZQ::LightMode::Ramp) << 16;
    ramp.startTime = 1000;
    ramp.endTime = 2000;
    const int32_t r = Make(ramp);
    const struct {
        int32_t t;
        float red, blue;
    } rampCases[] = {{900, 1, 0}, {1500, 0.5f, 0.5f}, {2100, 0, 1}};
    for (const auto& c : rampCases) {
        ZQ::RefreshDynamicLights(c.t, -5);
        EXPECT_NEAR(Light(r).current[0], c.red, 1e-6f) << c.t;
        EXPECT_NEAR(Light(r).current[2], c.blue, 1e-6f) << c.t;
    }

    ZQ::LightSourceFacts flicker = ramp;
    flicker.modeWord = uint32_t(ZQ::LightMode::Flicker) << 16;
    flicker.realTimeAnim = true;  // runs on the real-time clock
    const int32_t f = Make(flicker);
    const float* table = ZQ::GetLightFlickerTable();
    auto redAt = [&](int32_t realClock) {
        ZQ::RefreshDynamicLights(77777, realClock);
        return Light(f).current[0];
    };
    EXPECT_NEAR(redAt(1000), 1 - table[0], 1e-6f);
    EXPECT_NEAR(redAt(4000), 1 - table[0], 1e-6f);  // the period is end - start
    EXPECT_NEAR(redAt(1250), redAt(3250), 1e-5f);
    EXPECT_NEAR(redAt(1250), 1 - table[32], 1e-5f);
    // Before the start the remainder's size counts: 250 ms early is 250 ms in.
    EXPECT_NEAR(redAt(750), 1 - table[32], 1e-5f);
}

TEST_F(DynamicLights, EnvironmentModesFollowTheirColourAndStayDarkWhenHidden) {
    const struct {
        int32_t mode;
        int colour;
        uint32_t argb;
        int channel;
    } cases[] = {{ZQ::LightMode::FirstEnvColour, 6, 0xFF7F0000, 0}, {ZQ::LightMode::SecondEnvColour, 7, 0xFF00007F, 2}};
    for (const auto& c : cases) {
        ZQ::ResetDynamicLights();
        ZQ::LightSourceFacts follow = Lit(0, 0, 100);
        follow.color1 = 0x00FFFFFF;
        follow.modeWord = uint32_t(c.mode) << 16;
        const int32_t index = Make(follow);
        // A new map's environment colours are black: none, the light is off.
        ZQ::RefreshDynamicLights(0, 0);
        EXPECT_EQ(Light(index).off, 1) << c.mode;
        world.Colour(c.colour, c.argb);
        ZQ::RefreshDynamicLights(0, 0);
        EXPECT_EQ(Light(index).off, 0) << c.mode;
        EXPECT_NEAR(Light(index).current[c.channel], 127 * 2 / 255.0f, 1e-6f) << c.mode;
        // Hidden, the environment colour does not bring it back.
        follow.enumFlags = 0;
        ZQ::RefreshDynamicLights(0, 0);
        EXPECT_EQ(Light(index).off, 1) << c.mode;
    }
    ZQ::DynamicLight released;
    released.mode = ZQ::LightMode::FirstEnvColour;
    released.released = true;
    ZQ::LightEnvColour s;
    s.rgb[0] = 1;
    ZQ::EvalLightColor(0, &s, released, &s, 0);
    EXPECT_EQ(released.off, 1);
}

TEST_F(DynamicLights, ReleasedSlotsAreDarkNeverChosenAndTheFirstIsReused) {
    std::vector<ZQ::LightSourceFacts> facts(3, Lit(0, 0, 100));
    facts[0].modeWord = 1;  // boost
    for (auto& f : facts) Make(f);
    ZQ::ReleaseDynamicLight(0);
    ZQ::ReleaseDynamicLight(1);
    EXPECT_EQ(ZQ::GetLightVersion(), 500u);
    // A boosted light released within 0.0001 m of the square is not chosen.
    EXPECT_EQ(Area(0, 0, 3, 1), std::vector<int32_t>{2});
    EXPECT_EQ(Light(0).releaseStamp, 300);
    // Releasing again, or outside the array, changes nothing.
    for (int32_t index : {0, -1, 3, 1000}) ZQ::ReleaseDynamicLight(index);
    EXPECT_EQ(ZQ::GetLightVersion(), 500u);
    EXPECT_EQ(ZQ::UpdateLightFromObject(0, {}), 0);
    EXPECT_EQ(ZQ::UpdateLightFromObject(7, {}), 0);

    ZQ::LightSourceFacts more = Lit(0, 0, 100);
    EXPECT_EQ(Make(more), 0);
    EXPECT_EQ(Make(more), 1);
    EXPECT_EQ(Make(more), 3);
    EXPECT_EQ(ZQ::GetDynamicLightCount(), 4);
}

TEST_F(DynamicLights, AllocationNearTheTopOfTheVersionNeitherStopsReusingNorStealsLights) {
    for (uint32_t start : {0x7FFFFFF0u, 0xFFFFFF80u}) {
        ZQ::ResetDynamicLights(start);
        std::vector<ZQ::LightSourceFacts> facts(4, Lit(0, 0, 100));
        const int32_t a = Make(facts[0]);
        const int32_t b = Make(facts[1]);
        ZQ::ReleaseDynamicLight(a);
        EXPECT_EQ(Make(facts[2]), a) << start;
        EXPECT_EQ(Make(facts[3]), 2) << start;  // b is in use and stays its object's
        EXPECT_EQ(Light(b).off, 0);
        EXPECT_EQ(ZQ::GetLightVersion(), start + 500u);
    }
}

TEST_F(DynamicLights, TheAreaQueryChoosesTheStrongestAndCountsTheMoved) {
    std::vector<ZQ::LightSourceFacts> facts = {Lit(0, 0, 300), Lit(100, 0, 500), Lit(0, 100, 200), Lit(-100, 0, 400),
                                               Lit(5000, 0, 300)};
    facts[2].modeWord = 1;  // boost: 1000 x 2 m
    for (auto& f : facts) Make(f);
    ZQ::RefreshDynamicLights(0, 0);  // nothing moved since the allocation
    facts[1].visualPos.x = 110;
    ZQ::RefreshDynamicLights(0, 0);
    int32_t moved = -1;
    EXPECT_EQ(Area(0, 0, 2, 1, &moved), (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(moved, 1);
    // More than the short run: the sorted path gives the same order.
    EXPECT_EQ(Area(0, 0, 20, 1, &moved), (std::vector<int32_t>{2, 1, 3, 0}));
    EXPECT_EQ(moved, 1);
    EXPECT_TRUE(Area(0, 0, 0, 1).empty());
    // A light exactly at the square's edge is at distance 0; the far one reaches only up close.
    EXPECT_EQ(Area(49.0f, 0, 3, 1.0f), std::vector<int32_t>{4});
    EXPECT_EQ(Area(47.0f, 0, 3, 0), std::vector<int32_t>{4});
    EXPECT_EQ(Area(46.0f, 0, 3, 1.0f), std::vector<int32_t>{4});
    EXPECT_TRUE(Area(40.0f, 0, 3, 1.0f).empty());
}

TEST_F(DynamicLights, BoxCentresRoundTowardZero) {
    // A boosted light of 1 cm at x = 101: inside the square only when the centre of -301 .. 100
    // is -100 (toward zero), not -101.
    ZQ::LightSourceFacts facts = Lit(101, 0, 1);
    facts.modeWord = 1;
    Make(facts);
    std::vector<int32_t> out;
    (void)ZQ::CollectLightsInBox(QAR::Box{{-301, -100, 0}, {100, 100, 0}}, 3, out);
    EXPECT_EQ(out, std::vector<int32_t>{0});
    (void)ZQ::CollectLightsInBox(QAR::Box{{-303, -100, 0}, {98, 100, 0}}, 3, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(DynamicLights, AGameRenderObjectReleasesItsLightWithItself) {
    std::vector<char> memory(size_t(16) * 1024);
    ZQ::CreateGameRenderObjPool(4, memory.data());
    ZQ::LightSourceFacts facts = Lit(0, 0, 100);
    auto* renderObj = new (ZQ::AllocGameRenderObj()) ZQ::GameRenderObj(ZQTest::FakeWorld::Id(facts), 0);
    renderObj->SetLightId(ZQ::AllocDynamicLight(renderObj));
    EXPECT_EQ(Light(0).off, 0);
    delete renderObj;
    EXPECT_TRUE(Light(0).released);
    EXPECT_EQ(Light(0).off, 1);
    ZQ::DestroyGameRenderObjPool();
}

TEST_F(DynamicLights, TheLateInitialisationBuildsTheFlickerTable) {
    ZQ::LightsPart parts;
    parts.InitLightFlickerTable();
    const float* table = ZQ::GetLightFlickerTable();
    float sum = 0;
    for (int i = 0; i < 128; ++i) {
        EXPECT_GE(table[i], 0.0f);
        EXPECT_LT(table[i], 1.0f);
        sum += table[i];
    }
    EXPECT_GT(sum, 10.0f);
}

// Render objects make and release lights while the frame builder refreshes and queries them.
TEST_F(DynamicLights, MakingAndReleasingWhileTheBuilderUpdatesAndQueries) {
    std::vector<ZQ::LightSourceFacts> facts(64, Lit(0, 0, 300));
    for (auto& f : facts) {
        owners.push_back(std::make_unique<ZQTest::FakeRenderObj>(0));
        owners.back()->gameObject = ZQTest::FakeWorld::Id(f);
    }
    std::thread maker([&] {
        for (int round = 0; round < 50; ++round) {
            std::vector<int32_t> made;
            for (auto& owner : owners) made.push_back(ZQ::AllocDynamicLight(owner.get()));
            for (int32_t index : made) ZQ::ReleaseDynamicLight(index);
        }
    });
    std::vector<int32_t> out;
    for (int round = 0; round < 200; ++round) {
        ZQ::RefreshDynamicLights(round, round);
        (void)ZQ::CollectLightsInArea(0, 0, 3, out, 1);
        EXPECT_LE(out.size(), 3u);
    }
    maker.join();
    EXPECT_TRUE(Area(0, 0, 3, 1).empty());
}

}  // namespace
