// The behaviour base, the registry, the emitter's counts and particles, and rename; the draws are
// seeded.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "ParticleFixture.h"

namespace ParticleTest {
namespace {

// Checks behaviours at the level of single calls, without files or the manager: time windows,
// emission counts and newborn particles are read from objects built in the case. Times are given
// in milliseconds and turned into steps by ScaleTime, here at 20 steps a second. The emission
// cases call EmissionCount with rising ages, since it also refreshes the rates they read. The last
// case runs a small system to show how the order of behaviours decides what a step sees.
class ParticleBehavior : public ::testing::Test {
protected:
    // A fixed seed makes the drawn ranges repeat from run to run. Detail is global and scales
    // emission, so it starts at 100 here and is restored afterwards.
    void SetUp() override {
        Draws().Seed(11);
        SetDetail(100);
    }
    void TearDown() override { SetDetail(100); }
    // An emitter at 20 steps a second with room for every particle.
    static std::unique_ptr<PlainEmitter> Emitter(float perSecond, int lifetimeSteps = 0) {
        auto e = std::make_unique<PlainEmitter>();
        e->partsPerSecond = perSecond;
        // A live count limit of 0 would emit nothing at all, so the helper must set one.
        e->maxLiveCount = 100000;
        e->lifetimeMin = e->lifetimeMax = lifetimeSteps;
        return e;
    }
};

TEST_F(ParticleBehavior, TheRegistryMakesEachRegisteredClass) {
    // The caller owns what CreateBehavior returns. An unknown name or null gives null, not a
    // default behaviour.
    std::unique_ptr<Behavior> emitter(CreateBehavior("emitter"));
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->GetPhaseMask(), 0);
    std::unique_ptr<Behavior> rename(CreateBehavior("rename"));
    ASSERT_NE(rename, nullptr);
    EXPECT_STREQ(rename->GetTypeName(), "rename");
    EXPECT_EQ(CreateBehavior("Emitter"), nullptr) << "type names are case-sensitive";
    EXPECT_EQ(CreateBehavior(nullptr), nullptr);
}

TEST_F(ParticleBehavior, TheWindowHoldsFromStartUpToStop) {
    Rename b;
    b.timeStart = 1000;
    b.timeStop = 2000;
    // 1000 and 2000 ms become steps 20 and 40. The stop is exclusive, so ages 20 to 39 are active,
    // 20 in all.
    b.ScaleTime(20);
    std::vector<int> active;
    for (int age = 0; age < 60; ++age)
        if (b.IsActiveAt(age)) active.push_back(age);
    ASSERT_EQ(active.size(), 20u);
    EXPECT_EQ(active.front(), 20);
    EXPECT_EQ(active.back(), 39);
}

TEST_F(ParticleBehavior, APeriodRepeatsTheWindowWithADrawnLengthening) {
    Rename b;
    b.period = 2000;
    b.percentPeriod = 50;
    b.timeStop = 100;
    // The period becomes 40 steps and the stop 2 steps. 50 percent allows up to 20 steps more, so
    // later periods last 40 to 60.
    b.ScaleTime(20);
    ASSERT_EQ(b.period, 40);
    std::vector<int> starts;
    int activeInFirst = 0;
    for (int age = 0; age < 2000; ++age) {
        // IsActiveAt moves periodStart on when a period ends, so ages are asked in rising order
        // and periodStart is read only after the call.
        const bool active = b.IsActiveAt(age);
        if (starts.empty() || b.periodStart != starts.back()) starts.push_back(b.periodStart);
        if (age < 40 && active) ++activeInFirst;
        EXPECT_EQ(active, age - b.periodStart < 2) << age;
    }
    EXPECT_EQ(activeInFirst, 2);
    ASSERT_GT(starts.size(), 10u);
    EXPECT_EQ(starts[1], 40) << "the first period has no lengthening";
    std::set<int> lengths;
    // Starts at the second period, because the first is exactly 40 steps and would say nothing
    // about the draw.
    for (size_t i = 2; i < starts.size(); ++i) {
        const int length = starts[i] - starts[i - 1];
        EXPECT_GE(length, 40);
        EXPECT_LE(length, 60);
        lengths.insert(length);
    }
    EXPECT_GT(lengths.size(), 2u) << "drawn anew at each boundary";
}

TEST_F(ParticleBehavior, CountsSpreadEachSecondsParticlesOverItsSteps) {
    auto ten = Emitter(10);
    std::vector<int> counts;
    for (int age = 0; age < 6; ++age) counts.push_back(ten->EmissionCount(age));
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 0, 1, 0, 1}));

    auto twoAndAHalf = Emitter(2.5f);
    std::vector<int> perSecond(4, 0);
    for (int age = 0; age < 80; ++age) perSecond[size_t(age / 20)] += twoAndAHalf->EmissionCount(age);
    // The half particle is carried over from one second to the next: 3 + 2 + 3 + 2 = 10 in four
    // seconds, which is 2.5 a second.
    EXPECT_EQ(perSecond, (std::vector<int>{3, 2, 3, 2}));
}

TEST_F(ParticleBehavior, DetailLowersTheRateButKeepsAboutTwelveLive) {
    auto e = Emitter(100, 40);
    SetDetail(50);
    (void)e->EmissionCount(0);
    EXPECT_FLOAT_EQ(e->effectiveRate, 50);
    EXPECT_EQ(e->wholePerSecond, 50);
    // Detail 1 alone would leave 1 particle a second. The floor wins: 6 a second over a life of 40
    // steps, or 2 s, keeps 12 alive. The change shows only after the next EmissionCount.
    SetDetail(1);
    (void)e->EmissionCount(1);
    EXPECT_FLOAT_EQ(e->effectiveRate, 6) << "(20 x 12) / 40";
}

TEST_F(ParticleBehavior, DistanceHalvesTheRateAtThirtyFiveMetresWithFullLod) {
    const struct {
        float lod;
        int whole;
    } cases[] = {{1, 50}, {0, 100}, {0.5f, 75}};
    // The modifier sets how much of the distance loss applies: 100 x (1 - 0.5 x 0.5) = 75 at a
    // modifier of 0.5. The distance factor itself stays 0.5 in each case.
    for (const auto& c : cases) {
        auto e = Emitter(100);
        e->lodModifier = c.lod;
        const D3D9::Matrix world = D3D9::MatrixIdentity();
        const D3D9::Matrix view = D3D9::MatrixTranslation(0, 0, 35);
        e->SetTransform(&world, &view);
        EXPECT_FLOAT_EQ(e->distanceFactor, 0.5f);
        (void)e->EmissionCount(0);
        EXPECT_EQ(e->wholePerSecond, c.whole) << c.lod;
    }
    auto near = Emitter(100);
    const D3D9::Matrix world = D3D9::MatrixIdentity();
    const D3D9::Matrix view = D3D9::MatrixTranslation(0, 0, 80);
    near->SetTransform(&world, &view);
    EXPECT_FLOAT_EQ(near->distanceFactor, 0.0f) << "beyond the far distance";
}

TEST_F(ParticleBehavior, NoEmissionWhileTheLiveCountIsFull) {
    auto e = Emitter(20);
    e->maxLiveCount = 5;
    e->liveCount = 5;
    EXPECT_EQ(e->EmissionCount(1), 0);
    // One death makes room for one particle, and 20 a second at 20 steps a second offers one each
    // step.
    e->OnParticleDied();
    EXPECT_EQ(e->EmissionCount(2), 1);
    e->maxLiveCount = 0;
    e->liveCount = 0;
    EXPECT_EQ(e->EmissionCount(3), 0) << "no max live count: nothing";
}

TEST_F(ParticleBehavior, NewParticlesTakeTheEmittersRangesAndPlace) {
    auto e = Emitter(20);
    e->lifetimeMin = 10;
    e->lifetimeMax = 20;
    e->alphaMin = 100;
    e->alphaMax = 200;
    e->sizeMin = 1;
    e->sizeMax = 2;
    e->bins = 0x6;
    e->index = 3;
    e->renderGroup = 1;
    e->position = {1, 2, 3};
    e->renderParams.global = true;
    const D3D9::Matrix world = D3D9::MatrixTranslation(10, 0, 0);
    e->SetTransform(&world, &world);
    for (int i = 0; i < 200; ++i) {
        Particle p{};
        e->InitParticle(&p, 7);
        // The maximum is excluded: lifetimes are 10 to 19 and alphas 100 to 199.
        ASSERT_GE(p.lifetime, 10);
        ASSERT_LT(p.lifetime, 20);
        ASSERT_GE(p.colour >> 24, 100u);
        ASSERT_LT(p.colour >> 24, 200u);
        ASSERT_EQ(p.colour & 0xFFFFFF, 0xFFFFFFu);
        ASSERT_EQ(p.baseColour, p.colour);
        ASSERT_GE(p.sizeX, 1.0f);
        ASSERT_EQ(p.sizeX, p.sizeY);
        // SetTransform has to come before the birth, since a global particle gets the system's
        // offset then: 10 + 1 = 11.
        ASSERT_FLOAT_EQ(p.position.x, 11) << "global: the world position";
        ASSERT_EQ(p.birthStep, 7);
        ASSERT_EQ(p.bins, 0x6u);
        ASSERT_EQ(p.emitterIndex, 3);
        ASSERT_EQ(p.renderGroup, 1);
        ASSERT_FLOAT_EQ(p.facing.z, 1);
    }
    // A range of 2048 steps or more stays in range (the product is taken in 64 bits).
    e->lifetimeMin = 0;
    e->lifetimeMax = 1 << 20;
    for (int i = 0; i < 50; ++i) {
        Particle p{};
        e->InitParticle(&p, 0);
        ASSERT_GE(p.lifetime, 0);
        ASSERT_LT(p.lifetime, 1 << 20);
    }
}

// Rename moves a particle of lifetime 9 into its new bins in the step its age reaches 5, and the
// newborn behaviours of that step see it in the new bins.
TEST_F(ParticleBehavior, RenameActsOnceAtItsShareOfTheLifetime) {
    System system;
    auto* e = new PlainEmitter();
    e->partsPerSecond = 20;
    e->maxLiveCount = 1;
    e->lifetimeMin = e->lifetimeMax = 9;
    e->bins = 0x1;
    e->FinishLoad();
    ASSERT_EQ(system.AddBehavior(e), 0);
    auto* r = new Rename();
    r->lifetimeFraction = 0.5f;
    r->removeBins = 0x1;
    r->addBins = 0x2;
    r->bins = 0x1;
    ASSERT_EQ(system.AddBehavior(r), 1);
    auto* probe = new Probe();
    probe->bins = 0x2;
    ASSERT_EQ(system.AddBehavior(probe), 2);
    const D3D9::Matrix identity = D3D9::MatrixIdentity();
    system.SetWorldTransform(&identity, &identity);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(system.Step(i, i * 50));
    ASSERT_EQ(system.GetParticleCount(), 1);
    EXPECT_EQ(system.GetParticles()[0].age, 4);
    EXPECT_EQ(system.GetParticles()[0].bins, 0x1u);
    EXPECT_EQ(probe->births, 0);
    // Half of 9 is 4.5, so age 4 is too early and age 5 is the first to act. Entering bin 0x2
    // counts as a birth for the probe, although the particle is already 5 steps old.
    ASSERT_TRUE(system.Step(4, 200));
    EXPECT_EQ(system.GetParticles()[0].age, 5);
    EXPECT_EQ(system.GetParticles()[0].bins, 0x2u);
    EXPECT_EQ(probe->births, 1);
    EXPECT_EQ(probe->updates, 1) << "listed after rename, the probe updates it in the same step";
    ASSERT_TRUE(system.Step(5, 250));
    EXPECT_EQ(probe->births, 1);
    EXPECT_EQ(probe->updates, 2) << "in its new bins the particle is the probe's alone";

    // Updated by hand without a system, over ages that would pass any share of a short life.
    Particle endless{};
    endless.lifetime = 0;
    endless.bins = 0x1;
    for (endless.age = 1; endless.age < 10; ++endless.age) r->Update(&endless, nullptr);
    EXPECT_EQ(endless.bins, 0x1u) << "lifetime 0 never changes bins";
}

}  // namespace
}  // namespace ParticleTest
