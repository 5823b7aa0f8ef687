// The particle system: step order, death, stop and thinning, presimulation, rates, activity,
// render groups and re-initialisation from another system.
#include <gtest/gtest.h>

#include "ParticleFixture.h"

namespace ParticleTest {
namespace {

// A system built by hand: an emitter of one particle a step (20 a second at 20 steps) and a probe.
class ParticleSystem : public ::testing::Test {
protected:
    // The seed is fixed and the detail is set to 100 before each test, so the exact particle
    // counts below don't depend on which test ran before.
    void SetUp() override {
        Draws().Seed(3);
        SetDetail(100);
    }
    // The presimulation cap, the shutdown time and the group predicate outlive a system, so a test
    // that changes one would leak it into the next. The 1500 ms set here is also the figure behind
    // the 30 steps in the stop test.
    void TearDown() override {
        delete system;
        ZQ::Vars::zq_ParticlesMaxPresimTime.Set(5000);
        SetShutdownTime(1500);
        SetGroupPredicate(nullptr);
    }
    // Equal minimum and maximum give every particle the same lifetime, so a test can work out the
    // step at which it dies. The fields are filled in before FinishLoad and AddBehavior. The
    // pointer returned is for later changes, and the tests never delete it themselves.
    PlainEmitter* AddEmitter(int lifetimeSteps, float perSecond = 20, int maxLive = 1000) {
        auto* e = new PlainEmitter();
        e->partsPerSecond = perSecond;
        e->maxLiveCount = maxLive;
        e->lifetimeMin = e->lifetimeMax = lifetimeSteps;
        e->FinishLoad();
        EXPECT_GE(system->AddBehavior(e), 0);
        return e;
    }
    Probe* AddProbe() {
        auto* p = new Probe();
        EXPECT_GE(system->AddBehavior(p), 0);
        return p;
    }
    // Step returns false until a world transform is set, so a test calls this before its first
    // step, and again after replacing the system.
    void Place() {
        const D3D9::Matrix identity = D3D9::MatrixIdentity();
        system->SetWorldTransform(&identity, &identity);
    }
    // Steps with index i at i x 50 ms.
    void StepTo(int from, int to) {
        // Both ends are included: StepTo(0, 10) makes 11 steps. A failing ASSERT_TRUE leaves only
        // this helper, and the test that called it goes on.
        for (int i = from; i <= to; ++i) ASSERT_TRUE(system->Step(i, i * 50));
    }

    // GoogleTest builds a new fixture for each test, so each starts with an empty system. A test
    // that deletes it must assign a new one, because TearDown deletes whatever the pointer holds.
    System* system = new System();
};

TEST_F(ParticleSystem, AParticleOfLifetimeOneIsBornMovedAndRemovedAtTheNextStep) {
    AddEmitter(1, 20, 1);
    Probe* probe = AddProbe();
    probe->birthVelocity = {2, 0, 0};
    // The refused step uses up nothing: index 0 is stepped again below, once the transform is set.
    EXPECT_FALSE(system->Step(0, 0)) << "no transform yet";
    EXPECT_EQ(system->GetParticleCount(), 0);
    Place();
    ASSERT_TRUE(system->Step(0, 0));
    ASSERT_EQ(system->GetParticleCount(), 1);
    // The reference points into the system's own array, so it is read only before the next step,
    // which removes the particle.
    const Particle& p = system->GetParticles()[0];
    EXPECT_EQ(p.age, 1) << "aged in its birth step";
    EXPECT_EQ(p.birthStep, 0);
    EXPECT_EQ(p.lifetime, 1);
    // At 20 steps a second a step lasts 0.05 s, and 2 x 0.05 = 0.1.
    EXPECT_FLOAT_EQ(p.position.x, 0.1f) << "moved once by velocity x step time";
    EXPECT_EQ(probe->births, 1);
    EXPECT_EQ(probe->updates, 1);
    // The emission is counted while the old particle still fills the one place; then it dies.
    ASSERT_TRUE(system->Step(1, 50));
    EXPECT_EQ(system->GetParticleCount(), 0);
    EXPECT_EQ(probe->updates, 1);
    // The death gives the place back to the emitter, which is why step 2 can emit again.
    EXPECT_EQ(dynamic_cast<PlainEmitter*>(system->GetBehavior(0))->liveCount, 0);
    ASSERT_TRUE(system->Step(2, 100));
    EXPECT_EQ(system->GetParticleCount(), 1);
}

TEST_F(ParticleSystem, LifetimeZeroLivesUntilStopAndStopShortensLongLives) {
    AddEmitter(0, 20, 3);
    Place();
    // Eleven steps at one particle a step would give 11, but the live limit holds the count at 3.
    StepTo(0, 10);
    ASSERT_EQ(system->GetParticleCount(), 3);
    EXPECT_EQ(system->GetActivity(), kEndless);
    system->Stop(false);
    ASSERT_TRUE(system->Step(11, 550));
    EXPECT_EQ(system->GetParticleCount(), 0);
    EXPECT_EQ(system->GetActivity(), kFinished);

    // k = 1500 ms x 20 / 1000 = 30 steps kept at most.
    delete system;
    system = new System();
    // No emitter is added to this system, so the rate that turns the shutdown time into steps is
    // set by hand.
    system->SetRate(20);
    ParticleArray& ps = system->GetParticles();
    ps.resize(3, Particle{});
    // The first has 90 steps left, so its age is raised to 100 - 30 = 70. The other two have 15
    // and 20 left, both under 30, and keep their ages.
    ps[0].lifetime = 100, ps[0].age = 10;
    ps[1].lifetime = 20, ps[1].age = 5;
    ps[2].lifetime = 100, ps[2].age = 80;
    system->Stop(true);
    EXPECT_EQ(ps[0].age, 70);
    EXPECT_EQ(ps[1].age, 5);
    EXPECT_EQ(ps[2].age, 80);
}

TEST_F(ParticleSystem, ThinOutKeepsAnEvenSpreadInOrder) {
    const struct {
        // Where some are dropped, the first of each run goes: 2 of 3 from six drops 0 and 3. With
        // 1 of 2 from five, the last particle starts a run that is never completed and is dropped
        // too.
        int keep, outOf, count;
        std::vector<int> kept;
    } cases[] = {{1, 2, 5, {1, 3}}, {2, 3, 6, {1, 2, 4, 5}}, {3, 3, 4, {0, 1, 2, 3}}, {0, 1, 3, {}}};
    for (const auto& c : cases) {
        System s;
        PlainEmitter* e = new PlainEmitter();
        ASSERT_EQ(s.AddBehavior(e), 0);
        ParticleArray& ps = s.GetParticles();
        for (int i = 0; i < c.count; ++i) {
            Particle p{};
            // The birth step serves as a name tag, so the survivors and their order can be read
            // back after the thinning.
            p.birthStep = i;
            ps.push_back(p);
        }
        // These particles were pushed straight into the array and not emitted, so the emitter's
        // count has to be set by hand to match.
        e->liveCount = c.count;
        s.ThinOut(c.keep, c.outOf);
        std::vector<int> kept;
        for (const Particle& p : ps) kept.push_back(p.birthStep);
        EXPECT_EQ(kept, c.kept) << c.keep << "/" << c.outOf;
        EXPECT_EQ(e->liveCount, int(c.kept.size())) << "each removed particle is told to its emitter";
    }
}

TEST_F(ParticleSystem, PresimulationRunsTheStepsTheOwnerMissedUpToTheCap) {
    const struct {
        // The emitter asks for 3000 ms, which is 60 steps of 50 ms. A cap of 5000 leaves that
        // alone, while a cap of 1000 cuts it to 20 steps. The owner's 10 s of age is longer than
        // either, so it sets no limit here.
        int cap, steps;
    } cases[] = {{5000, 60}, {1000, 20}};
    for (const auto& c : cases) {
        delete system;
        system = new System();
        ZQ::Vars::zq_ParticlesMaxPresimTime.Set(c.cap);
        auto* e = new PlainEmitter();
        e->partsPerSecond = 20;
        e->maxLiveCount = 1000;
        e->renderParams.presimTimeMs = 3000;
        e->FinishLoad();
        ASSERT_EQ(system->AddBehavior(e), 0);
        // The owner came into being 10 s before the first step.
        system->SetCreationTime(0);
        // Step 200 at 50 ms a step is the 10000 ms passed to Step below, so index and time agree.
        system->SetStartStep(200);
        Place();
        ASSERT_TRUE(system->Step(200, 10000));
        EXPECT_EQ(system->GetParticleCount(), c.steps + 1) << "one particle a step, presimulated or real";
        EXPECT_EQ(system->GetAge(), 0);
        EXPECT_EQ(system->GetStartStep(), 200);
        EXPECT_EQ(system->GetPreviousTime(), 9950) << "the last presimulated step fell one step before";
        ASSERT_TRUE(system->Step(201, 10050));
        EXPECT_EQ(system->GetParticleCount(), c.steps + 2) << "no second presimulation";
    }
}

TEST_F(ParticleSystem, TheLastEmitterSetsTheRate) {
    PlainEmitter* a = new PlainEmitter();
    a->renderParams.simulFps = 30;
    system->AddBehavior(a);
    EXPECT_EQ(system->GetRate(), 30);
    PlainEmitter* b = new PlainEmitter();
    b->renderParams.simulFps = 10;
    system->AddBehavior(b);
    EXPECT_EQ(system->GetRate(), 10);
    EXPECT_FLOAT_EQ(system->GetStepTime(), 0.1f);
    // A behaviour that is not an emitter leaves the rate alone, but still takes the next index.
    system->AddBehavior(new Rename());
    EXPECT_EQ(system->GetRate(), 10);
    EXPECT_EQ(system->GetBehavior(2)->index, 2);
}

TEST_F(ParticleSystem, ActivityFollowsTheEmittersWindowsAndTheParticlesLeft) {
    PlainEmitter* e = AddEmitter(5);
    Place();
    StepTo(0, 2);
    EXPECT_EQ(system->GetActivity(), kEndless) << "no stop and no period";
    // The stop is set on the running emitter, and the activity after the following steps already
    // reflects it.
    e->timeStop = 4;
    StepTo(3, 4);
    EXPECT_EQ(system->GetActivity(), kActive) << "age 4 is within the stop";
    StepTo(5, 5);
    EXPECT_EQ(system->GetActivity(), kActive) << "past the stop, particles remain";
    // A particle born at step 4 with lifetime 5 is removed at step 9, so by step 12 none is left.
    StepTo(6, 12);
    EXPECT_EQ(system->GetParticleCount(), 0);
    EXPECT_EQ(system->GetActivity(), kFinished);
}

TEST_F(ParticleSystem, RenderGroupsFollowTheInstalledPredicate) {
    for (int i = 0; i < 3; ++i) {
        auto* e = new PlainEmitter();
        // Emitters land at indices 0, 2 and 4 with blend modes 0, 1 and 0, and a rename follows
        // each of them.
        e->renderParams.blendMode = i == 1 ? 1 : 0;
        system->AddBehavior(e);
        system->AddBehavior(new Rename());
    }
    system->AssignRenderGroups();
    EXPECT_EQ(system->GetGroupCount(), 3) << "without a predicate each emitter has its own group";
    EXPECT_EQ(system->GetBehaviorGroup(4), 2);
    SetGroupPredicate([](const Behavior* a, const Behavior* b) {
        return a->GetRenderParams()->blendMode == b->GetRenderParams()->blendMode;
    });
    system->AssignRenderGroups();
    EXPECT_EQ(system->GetGroupCount(), 2);
    EXPECT_EQ(system->GetBehaviorGroup(0), 0);
    EXPECT_EQ(system->GetBehaviorGroup(2), 1);
    // Emitter 4 joins the group of emitter 0 although emitter 2, of another group, lies between
    // them: members of a group need not be neighbours.
    EXPECT_EQ(system->GetBehaviorGroup(4), 0);
    EXPECT_EQ(system->GetBehaviorGroup(1), -1) << "rename draws nothing";
    // The clone has its groups without a call to AssignRenderGroups of its own. It belongs to the
    // test, which deletes it.
    System* clone = system->Clone();
    EXPECT_EQ(clone->GetGroupCount(), 2);
    EXPECT_EQ(clone->GetGroupOf(clone->GetBehavior(4)), 0);
    delete clone;
}

TEST_F(ParticleSystem, ReinitKeepsParticlesWhenTheStructureHoldsAndLosesThemWhenItChanges) {
    AddEmitter(0, 20, 10);
    // The clone remembers the system it was made from, and ReinitFromTemplate takes no argument.
    // Edits to the fixture's system therefore reach the instance at the next call.
    System* instance = system->Clone();
    const D3D9::Matrix identity = D3D9::MatrixIdentity();
    instance->SetWorldTransform(&identity, &identity);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(instance->Step(i, i * 50));
    ASSERT_EQ(instance->GetParticleCount(), 5);

    auto* e = dynamic_cast<PlainEmitter*>(system->GetBehavior(0));
    // The new limit is below the five particles already alive; the re-initialisation takes it over
    // without removing any.
    e->maxLiveCount = 4;
    e->sizeMax = 9;
    instance->ReinitFromTemplate();
    EXPECT_EQ(instance->GetChangeState(), kParamsChanged);
    EXPECT_EQ(instance->GetParticleCount(), 5);
    auto* ie = dynamic_cast<PlainEmitter*>(instance->GetBehavior(0));
    EXPECT_EQ(ie->maxLiveCount, 4);
    EXPECT_EQ(ie->liveCount, 5) << "the live count is the instance's own";
    // Cleared so that the state read after the second re-initialisation can only come from that
    // one.
    instance->ClearChangeState();

    // A different texture counts as a change of structure, unlike the limit and size above, so the
    // behaviours are rebuilt and the particles lost.
    e->renderParams.texture = "other.dds";
    instance->ReinitFromTemplate();
    EXPECT_EQ(instance->GetChangeState(), kRebuilt);
    EXPECT_EQ(instance->GetParticleCount(), 0);
    EXPECT_EQ(instance->GetBehaviorCount(), 1);
    EXPECT_EQ(dynamic_cast<PlainEmitter*>(instance->GetBehavior(0))->renderParams.texture, "other.dds");
    EXPECT_EQ(instance->ReinitFrom(instance), 0);
    delete instance;
}

TEST_F(ParticleSystem, AnEmitterWithoutRenderParametersAndTheEightyFirstBehaviourAreRefused) {
    struct Bare final : Behavior {
        int GetPhaseMask() const override { return 0; }
        const char* GetTypeName() const override { return "bare"; }
        Behavior* Clone() const override { return new Bare(); }
        void CopyFrom(const Behavior* o) override { CopyBase(*o); }
    };
    EXPECT_EQ(system->AddBehavior(new Bare()), -1);
    // The first rename gets index 0, which shows that the refused behaviour took no place.
    for (int i = 0; i < kMaxBehaviors; ++i) ASSERT_EQ(system->AddBehavior(new Rename()), i);
    EXPECT_EQ(system->AddBehavior(new Rename()), -1);
    EXPECT_EQ(system->GetBehaviorCount(), kMaxBehaviors);
}

}  // namespace
}  // namespace ParticleTest
