// Appearance and orientation behaviours: size, colour, alpha, rotation speed, texture frames,
// facing vectors, step flags and aligned emitters; seeded draws, a faked terrain.
#include <gtest/gtest.h>

#include "ParticleWorldFake.h"
#include "QAR/crString.h"
#include "ZQ/Particles/parAppearance.h"
#include "ZQ/Particles/parOrientation.h"

namespace ParticleTest {
namespace {

// Drives each behaviour by hand: a case fills its parameters, calls FinishLoad where values need
// preparing, lets OnBirth set up a particle, then sets the age itself and calls Update. Results
// are read straight from the particle's size, colour, spin, frame, facing or stepFlags. Most calls
// pass a null system or emitter; cases whose behaviour looks up an emitter build a small system
// instead. The last case goes through a file and the manager's clock.
class ParticleAppearance : public WorldFixture {
protected:
    // The particle rate is a global variable that the fade cases depend on, so it is put back to 8
    // whatever a case set.
    void TearDown() override {
        ZQ::Vars::zq_ParticlesFPS.Set(8);
        WorldFixture::TearDown();
    }
    // An emitter with a frame grid, owned by the case.
    PlainEmitter* Grid(int fx, int fy) {
        // Replacing the held emitter destroys the one from an earlier call, so a pointer that Grid
        // returned before must not be used after the next call.
        grid = std::make_unique<PlainEmitter>();
        grid->renderParams.texFramesX = fx;
        grid->renderParams.texFramesY = fy;
        return grid.get();
    }
    std::unique_ptr<PlainEmitter> grid;
};

TEST_F(ParticleAppearance, ResizeSwitchesToItsSecondSegmentAtTheMiddle) {
    Resize r;
    r.params.x = {2, 2, 4, 0.5f, 0};
    r.FinishLoad();
    Particle p = Fresh(false, 3);
    r.OnBirth(&p, none, nullptr);
    EXPECT_EQ(p.sizeX, 2.0f);
    EXPECT_EQ(p.sizeY, 2.0f) << "square: y follows x";
    std::vector<float> sizes;
    for (int age = 0; age <= 3; ++age) {
        p.age = age;
        r.Update(&p, nullptr);
        sizes.push_back(p.sizeX);
        EXPECT_EQ(p.sizeY, p.sizeX);
    }
    // m = trunc(1.5) = 1: age 0 is on the first segment, age 1 already on the second.
    EXPECT_FLOAT_EQ(sizes[0], 2);
    // The second segment runs from 4 to 0 over the 2 steps left after step 1, so age 2 gives 4 - 4
    // x 1/2 = 2 and age 3 gives 0.
    EXPECT_FLOAT_EQ(sizes[1], 4);
    EXPECT_FLOAT_EQ(sizes[2], 2);
    EXPECT_FLOAT_EQ(sizes[3], 0);

    const struct {
        float given, used;
    } clamps[] = {{0, 0.01f}, {1, 0.99f}, {-1, -1}, {-0.5f, 0.01f}};
    // Positions at or outside the ends are pulled inside to 0.01 or 0.99. Exactly -1 is left alone
    // because it marks a size without a middle, as the next case uses it; -0.5 is no such mark and
    // is clamped.
    for (const auto& c : clamps) {
        Resize k;
        k.params.x.midPos = c.given;
        k.FinishLoad();
        EXPECT_EQ(k.params.x.midPos, c.used) << c.given;
    }
}

TEST_F(ParticleAppearance, ResizeWithoutAMiddleAndNonSquareAxes) {
    Resize r;
    // With -1 as the middle position, each axis runs straight from start to end. Halfway through 4
    // steps x is 1 + 2 x 2/4 = 2 and y is 5 + 4 x 2/4 = 7.
    r.params.x = {1, 1, 0, -1, 3};
    r.params.y = {5, 5, 0, -1, 9};
    r.params.nonSquare = 1;
    Particle p = Fresh(false, 4);
    r.OnBirth(&p, none, nullptr);
    EXPECT_EQ(p.sizeY, 5.0f);
    p.age = 2;
    r.Update(&p, nullptr);
    EXPECT_FLOAT_EQ(p.sizeX, 2);
    EXPECT_FLOAT_EQ(p.sizeY, 7);
    // A lifetime of 0 means no end to grow towards, so the birth size stays at any age and nothing
    // is divided by the lifetime.
    Particle immortal = Fresh(false, 0);
    r.OnBirth(&immortal, none, nullptr);
    immortal.age = 50;
    r.Update(&immortal, nullptr);
    EXPECT_EQ(immortal.sizeX, 1.0f);
    r.params.nonSquare = -1;  // no axis changes
    // At age 4 an active x axis would reach 3; the 2 left from age 2 shows that Update wrote
    // nothing.
    p.age = 4;
    r.Update(&p, nullptr);
    EXPECT_FLOAT_EQ(p.sizeX, 2);
}

TEST_F(ParticleAppearance, ColorizeThroughItsMiddleReachesTheMiddleColourAtTheMiddle) {
    Colorize c;
    c.params.startMin = c.params.startMax = 0xFF000000u;
    c.params.mid = 0xFF804020u;
    c.params.end = 0xFFFFFFFFu;
    c.params.colorType = 2;
    c.params.midPos = 0.5f;
    c.FinishLoad();
    // The middle is kept as a share of 2048, so 0.5 becomes 1024. The particle's lifetime of 2048
    // makes its age the same number as its position on that scale.
    EXPECT_EQ(c.params.mid2048, 1024);
    Particle p = Fresh(false, 2048);
    // The particle's own alpha of 0x7F differs from the 0xFF in the parameters, so the checks
    // below show that only red, green and blue are replaced.
    p.colour = 0x7F000000u;
    c.OnBirth(&p, none, nullptr);
    EXPECT_EQ(p.baseColour, 0xFF000000u);
    p.age = 1023;
    c.Update(&p, nullptr);
    // Fractions are dropped per channel: red 128 x 1023 / 1024 = 127.9 gives 0x7F, green 63.9
    // gives 0x3F and blue 31.97 gives 0x1F.
    EXPECT_EQ(p.colour, 0x7F7F3F1Fu) << "first segment: (mid - base) x 1023 / 1024";
    p.age = 1024;
    c.Update(&p, nullptr);
    EXPECT_EQ(p.colour, 0x7F804020u) << "the middle colour exactly; the alpha stays";
    p.age = 2048;
    c.Update(&p, nullptr);
    EXPECT_EQ(p.colour, 0x7FFFFFFFu);

    c.params.colorType = 7;  // any other type restores the base colour
    c.FinishLoad();
    c.Update(&p, nullptr);
    EXPECT_EQ(p.colour, 0x7F000000u);
}

TEST_F(ParticleAppearance, ColorizeDrawsBetweenMinimumAndMaximumEitherWayRound) {
    Colorize c;
    c.params.startMin = 0xFFC81000u;  // red 200 above the maximum's 100
    c.params.startMax = 0xFF6420FFu;
    c.FinishLoad();
    for (int i = 0; i < 100; ++i) {
        Particle p = Fresh(false, 10);
        c.OnBirth(&p, none, nullptr);
        // Red is given with its ends reversed and green in order, so both ways round are covered
        // by the same draws. Both ends are allowed as results.
        const uint32_t red = (p.colour >> 16) & 0xFF, green = (p.colour >> 8) & 0xFF;
        EXPECT_GE(red, 100u);
        EXPECT_LE(red, 200u);
        EXPECT_GE(green, 0x10u);
        EXPECT_LE(green, 0x20u);
    }
}

TEST_F(ParticleAppearance, ColorizeHsbPacksAndConvertsItsColours) {
    EXPECT_EQ(ColorizeHsb::PackHsb(0, 0, 100), 1023u) << "white: value only";
    EXPECT_EQ(ColorizeHsb::PackHsb(360, 100, 100), (0u << 20) | (1023u << 10) | 1023u) << "360 degrees is 0";
    // Hue, saturation and brightness take ten bits each, hue on top. 359 degrees maps to the full
    // 1023, and the shift leaves the hue alone, so the out-of-range brightness of 200 must not
    // disturb it.
    EXPECT_EQ(ColorizeHsb::PackHsb(-1, 100, 200) >> 20, 359u * 1023 / 359) << "a negative hue goes round";
    ColorizeHsb c;
    c.params.startMin = c.params.startMax = ColorizeHsb::PackHsb(0, 100, 100);
    c.params.end = ColorizeHsb::PackHsb(0, 0, 100);
    c.params.colorType = 1;
    c.FinishLoad();
    Particle p = Fresh(false, 10);
    c.OnBirth(&p, none, nullptr);
    // Only birth and the last step are compared, where nothing is blended and the colour must
    // equal the converted parameter. The mask leaves the alpha out.
    EXPECT_EQ(p.colour & 0xFFFFFFu, QAR::PackedHsvToRgb(c.params.startMin));
    p.age = 10;
    c.Update(&p, nullptr);
    EXPECT_EQ(p.colour & 0xFFFFFFu, QAR::PackedHsvToRgb(c.params.end));
}

TEST_F(ParticleAppearance, FadeCountsItsStepsAtTheParticleRate) {
    ZQ::Vars::zq_ParticlesFPS.Set(8);
    FadeInOut f;
    f.params.inTime = 0.5f;
    f.params.outTime = 0.5f;
    f.params.inAlpha = 200;
    f.params.outAlpha = 100;
    f.FinishLoad();
    EXPECT_EQ(f.params.inSteps, 4) << "0.5 s at zq.ParticlesFPS 8, whatever the system's rate";
    EXPECT_EQ(f.params.outSteps, 4);
    Particle p = Fresh(false, 20);
    p.colour = 0xFF123456u;
    f.OnBirth(&p, none, nullptr);
    EXPECT_EQ(p.colour, 0x00123456u);
    // Ages 0 to 4 climb by 50 a step to 200. From step 4 to step 16 the alpha crosses to 100, so
    // age 5 is near 200 - 100/12, given as 192. The last 4 steps fall to 0: age 17 has 3 of them
    // left, 100 x 3/4 = 75.
    const int expected[] = {0, 50, 100, 150, 200, 192, 75, 0};
    const int ages[] = {0, 1, 2, 3, 4, 5, 17, 20};
    for (size_t i = 0; i < std::size(ages); ++i) EXPECT_EQ(f.AlphaAt(20, ages[i]), expected[i]) << ages[i];
    f.Update(&p, nullptr);
    EXPECT_EQ(p.colour & 0xFFFFFFu, 0x123456u);
    EXPECT_EQ(f.AlphaAt(0, 99), 200) << "immortal: the fade-in alpha";
}

TEST_F(ParticleAppearance, FadeWithoutFadeOutStepsHoldsTheFadeOutAlpha) {
    FadeInOut f;
    // One second is 8 steps only while the particle rate stands at 8. At another rate the lifetime
    // of 8 below would no longer equal the fade-in and the border case would be missed.
    f.params.inTime = 1;
    f.params.outTime = -3;  // below 0 becomes 0
    f.params.inAlpha = 255;
    f.params.outAlpha = 70;
    f.FinishLoad();
    ASSERT_EQ(f.params.outSteps, 0);
    EXPECT_EQ(f.AlphaAt(8, 8), 70) << "lifetime 8 = fade-in steps: no division by 0 fade-out steps";
    EXPECT_EQ(f.AlphaAt(20, 20), 70) << "a longer life crosses over to the fade-out alpha";
    // FinishLoad may run again after a parameter changes; it derives the alpha anew and holds 900
    // to the 255 that fits a colour byte.
    f.params.inAlpha = 900;
    f.FinishLoad();
    EXPECT_EQ(f.params.inA, 255);
}

TEST_F(ParticleAppearance, RotateChangesByStartMinusEndOverTheLife) {
    Rotate r;
    r.params = {10, 10, 0, 0};
    r.FinishLoad();
    Particle p = Fresh(false, 6);
    r.OnBirth(&p, none, nullptr);
    EXPECT_EQ(p.rotationSpeed, 60.0f) << "10 rpm is 60 degrees a second";
    // The age is not advanced here, because each Update adds a fixed amount to the speed already
    // in the particle: (60 - 0) / 6 = 10 degrees a second. Calling it more or less than once a
    // step would therefore change the result.
    for (int i = 0; i < 6; ++i) r.Update(&p, nullptr);
    EXPECT_NEAR(p.rotationSpeed, 120.0f, 1e-4f) << "grows by (start - end) / lifetime each step";
    // An end above the start slows the spin down by the difference.
    Rotate down;
    down.params = {10, 10, 30, 30};
    down.FinishLoad();
    Particle q = Fresh(false, 4);
    down.OnBirth(&q, none, nullptr);
    for (int i = 0; i < 4; ++i) down.Update(&q, nullptr);
    // Here a step adds (60 - 180) / 4 = -30, so four steps take the spin from 60 through rest to
    // -60, turning the other way.
    EXPECT_NEAR(q.rotationSpeed, 60.0f - 120.0f, 1e-4f);
}

TEST_F(ParticleAppearance, PickedFramesCycleAndPingPongInsideTheGrid) {
    // The place in the sequence lives in the behaviour, not in the particle: each newborn takes
    // the next frame, and a second behaviour starts again at 0.
    TexturePickFrame cycle;
    cycle.params.mode = ParseTextureMode("cycle");
    PlainEmitter* e = Grid(2, 2);
    std::vector<std::pair<int, int>> frames;
    for (int i = 0; i < 5; ++i) {
        Particle p = Fresh();
        cycle.OnBirth(&p, none, e);
        frames.emplace_back(p.frameColumn, p.frameRow);
    }
    // Columns run before rows, and the fifth particle wraps to the first of the 4 frames.
    EXPECT_EQ(frames, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}}));

    TexturePickFrame ping;
    ping.params.mode = ParseTextureMode("pingpong");
    std::vector<int> indexes;
    for (int i = 0; i < 8; ++i) {
        Particle p = Fresh();
        ping.OnBirth(&p, none, e);
        indexes.push_back(p.frameRow * 2 + p.frameColumn);
        EXPECT_LT(p.frameRow, 2) << "never a row past the grid";
    }
    // The end frames are not repeated at a turn, so the sequence over 4 frames has a length of 6:
    // 0 1 2 3 2 1, then 0 again.
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 2, 1, 0, 1}));

    EXPECT_EQ(ParseTextureMode("cycleonce"), kTexCycleOnce);
    EXPECT_EQ(ParseTextureMode("Cycle"), kTexRandom) << "any other text is random";
    TexturePickFrame random;
    Particle p = Fresh();
    random.OnBirth(&p, none, nullptr);  // no emitter: a grid of one
    EXPECT_EQ(p.frameColumn + p.frameRow, 0);
    PlainEmitter* unset = Grid(-1, 0);  // counts below 1 act as 1
    for (int i = 0; i < 5; ++i) {
        random.OnBirth(&p, none, unset);
        EXPECT_EQ(p.frameColumn + p.frameRow, 0);
    }
}

TEST_F(ParticleAppearance, AnimationAtTenFramesInATwentyStepSystemChangesEverySecondStep) {
    auto* emitter = new PlainEmitter();
    emitter->renderParams.texFramesX = 4;
    emitter->renderParams.texFramesY = 1;
    emitter->renderParams.simulFps = 20;
    auto* animate = new TextureAnimate();
    animate->params.mode = kTexCycle;
    animate->params.fps = 10;
    // The emitter goes in first and so gets index 0. Update is given the system and not the
    // emitter, so the particle's emitterIndex must name it for the grid and the step rate to be
    // found.
    Hold(emitter, 20);
    (void)system->AddBehavior(animate);
    Particle p = Fresh(false, 100);
    p.emitterIndex = 0;
    std::vector<int> columns;
    for (int age = 1; age <= 8; ++age) {
        p.age = age;
        animate->Update(&p, system.get());
        columns.push_back(p.frameColumn);
    }
    // The frame is age x 10 / 20 without its fraction: ages 2 and 3 give 1, and age 8 gives 4,
    // which wraps to 0 on a grid of 4.
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 1, 2, 2, 3, 3, 0}));

    // Cycling would show 20 mod 4 = 0 at this age, so a result of 3 tells holding from wrapping.
    animate->params.mode = kTexCycleOnce;
    p.age = 40;  // frame 20, held at the last
    animate->Update(&p, system.get());
    EXPECT_EQ(p.frameColumn, 3);
}

// ---- orientation --------------------------------------------------------------------------------

TEST_F(ParticleAppearance, FacingBehavioursSetTheVectorAndTheFlags) {
    Particle p = Fresh();
    p.velocity = {0, 3, 0};
    FaceMovement movement;
    movement.Update(&p, nullptr);
    EXPECT_TRUE(Near(p.facing, {0, 1, 0}));
    EXPECT_EQ(p.stepFlags, kFaceAlongFacing);
    // A zero velocity has no direction to normalise, so the earlier facing is left as it was.
    p.velocity = {0, 0, 0};
    movement.Update(&p, nullptr);
    EXPECT_TRUE(Near(p.facing, {0, 1, 0})) << "at rest it keeps its facing";

    FacePoint point;
    point.params.point = {0, 0, 10};
    point.Update(&p, nullptr);
    EXPECT_TRUE(Near(p.facing, {0, 0, 1}));

    FaceDirection direction;
    direction.params.direction = {3, 0, 0};
    direction.FinishLoad();
    FaceAlongMovement along;
    // The flags are cleared because the calls above already set one; a bit left over would hide a
    // behaviour that failed to set its own.
    p.stepFlags = 0;
    direction.Update(&p, nullptr);
    along.Update(&p, nullptr);
    EXPECT_TRUE(Near(p.facing, {1, 0, 0}));
    EXPECT_EQ(p.stepFlags, kFaceAlongFacing | kLongEdgeAlongMovement) << "both flags";
}

TEST_F(ParticleAppearance, FaceTerrainMovesLocalParticlesThroughTheSystem) {
    FaceTerrain t;
    const Matrix w = D3D9::MatrixTranslation(3, 0, 0);
    t.SetTransform(&w, &w);
    int32_t heightAt = 0;
    struct Recorder final : ZQ::IGroundHeights {
        int32_t* x;
        // Notes the sampled x, or -1 when the surface is not asked for, so one number checks both
        // place and flag. Positions arrive in hundredths of a metre: 4 m is 400. The normal has
        // length 1 already (0.36 + 0.64).
        bool SampleParticleNormal(bool surface, int32_t px, int32_t, ZQ::ParticleNormal& out) override {
            *x = surface ? px : -1;
            out = {0, 0.6f, 0.8f};
            return true;
        }
    } recorder;
    recorder.x = &heightAt;
    ZQ::SetGroundHeights(&recorder);
    Particle local = Fresh(false), global = Fresh(true);
    local.position = global.position = {1, 0, 0};
    t.Update(&local, nullptr);
    EXPECT_EQ(heightAt, 400) << "(1 + 3) m through the system's matrix, on the surface";
    EXPECT_TRUE(Near(local.facing, {0, 0.6f, 0.8f}));
    t.Update(&global, nullptr);
    EXPECT_EQ(heightAt, 100) << "a global particle is placed already";
    EXPECT_EQ(global.stepFlags, kFaceAlongFacing);
}

TEST_F(ParticleAppearance, AlongConstDirAlignsOnlyEmittersSharingABin) {
    auto* a = new PlainEmitter();
    a->bins = 1;
    auto* b = new PlainEmitter();
    b->bins = 2;
    auto* align = new FaceAlongConstDir();
    align->bins = 1;
    align->params.direction = {0, 0, 5};
    Hold(a, 20);
    (void)system->AddBehavior(b);
    (void)system->AddBehavior(align);
    align->FinishLoad();
    // Attaching writes the direction into the renderParams of emitters that share a bin, so it
    // comes after every behaviour has been added. Bins 1 and 1 overlap; 2 and 1 do not.
    system->AttachAll();
    EXPECT_TRUE(a->renderParams.alignToDirection);
    EXPECT_TRUE(Near(a->renderParams.alignDirection, {0, 0, 1}));
    EXPECT_FALSE(b->renderParams.alignToDirection) << "no shared bin: drawn unaligned";
    Particle p = Fresh();
    align->OnBirth(&p, none, a);
    EXPECT_EQ(p.stepFlags, 0u) << "the particles stay camera-facing";
}

// A spinning particle from a file, through the manager's clock: one particle of a 6-step life at
// 20 steps a second, born spinning at 60 degrees a second and gaining (start - end) / 6 a step.
class ParticleAppearanceFiles : public ManagerFixture {};

TEST_F(ParticleAppearanceFiles, ASpinFromAFileSpeedsUpByStartMinusEnd) {
    Load("Particles/Spin.par.xml",
         SystemXml(BehaviorXml("emitter", Value("my:parts-per-sec", "20") + Value("my:max-live-count", "1") +
                                              Range("my:lifetime", "0.3", "0.3")) +
                   BehaviorXml("rotate", Range("my:start-rpm", "10", "10") + Range("my:end-rpm", "0", "0"))));
    System* s = Place("particles/spin");
    ASSERT_NE(s, nullptr);
    // The speed of the first particle at each of its ages, until it is gone.
    std::vector<float> speeds;
    int32_t born = -1;
    // One pass is 50 ms, one step at 20 a second. Room for a seventh speed lets a particle that
    // outlives its 6 steps fail the size check, and 1000 ms ends the loop if none is ever born.
    for (int t = 0; t <= 1000 && speeds.size() < 7; t += 50) {
        Update(t, t);
        if (s->GetParticleCount() == 0) continue;
        const Particle& p = s->GetParticles()[0];
        // Once the first particle dies the emitter may bear another into the same slot; the birth
        // step tells them apart.
        if (born == -1) born = p.birthStep;
        if (p.birthStep != born) break;
        ASSERT_EQ(p.lifetime, 6);
        ASSERT_EQ(p.age, int32_t(speeds.size()) + 1) << t;
        speeds.push_back(p.rotationSpeed);
    }
    // Updated once in its birth step, then once a step: 60 + 10 x age, up to 120 at its end.
    const std::vector<float> expected = {70, 80, 90, 100, 110, 120};
    ASSERT_EQ(speeds.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(speeds[i], expected[i], 1e-3f) << i;
    s->Release();
}

}  // namespace
}  // namespace ParticleTest
