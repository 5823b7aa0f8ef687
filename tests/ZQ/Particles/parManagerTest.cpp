// The particle manager: the fixed-step schedule over the clocks, deferred deletion, collection,
// reloads, the rain state and the engine's service.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ParticleFixture.h"
#include "QAR/crDebug.h"
#include "ZQ/Particles/parParticles.h"
#include "support/LogCapture.h"

namespace ParticleTest {
namespace {

// Drives the manager with explicit clock values and checks how far its instances have stepped.
// Steps last 50 ms, and an instance takes step n when its clock reaches 50 x (start step + n).
// Update runs the steps that are due and also deletes released instances, so Release alone frees
// nothing at once. Templates are loaded from XML by the fixture; Place yields an instance that can
// step, while CreateSystem leaves its transform to the caller. Behaviour 0 of this template is the
// emitter and 1 is the probe, whose counters the tests read.
const std::string kSmoke = SystemXml(EmitterXml("20", "0") + BehaviorXml("probe", ""));

class ParticleManager : public ManagerFixture {
protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        // Loaded after the base SetUp, which provides the manager. The lookup name is the path in
        // lower case without its extension: particles/smoke.
        Load("Particles/Smoke.par.xml", kSmoke);
    }
};

TEST_F(ParticleManager, UnknownNamesHaveNoSystem) {
    EXPECT_TRUE(HasSystem("particles/smoke"));
    EXPECT_FALSE(HasSystem("particles/fog"));
    EXPECT_EQ(CreateSystem("particles/fog"), nullptr);
    // A failed creation must not leave an entry among the live systems.
    EXPECT_EQ(LiveSystemCount(), 0);
}

TEST_F(ParticleManager, InstancesOfOneClockStepTogetherAndALaterOneStartsAtItsStep) {
    System* a = Place("particles/smoke");
    System* b = Place("particles/smoke");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetStartStep(), 0);
    Update(1000, 1000);
    EXPECT_EQ(a->GetAge(), 20);
    EXPECT_EQ(b->GetAge(), 20);
    EXPECT_EQ(a->GetTime(), 1000);
    System* c = Place("particles/smoke");
    EXPECT_EQ(c->GetStartStep(), 20) << "created at clock 1000 at 20 steps a second";
    // The start step is 1000 / 50 = 20, so the first step is due at 50 x 21 = 1050 and one
    // millisecond earlier nothing happens.
    Update(1049, 1049);
    EXPECT_EQ(c->GetAge(), 0) << "its first step falls at 1050";
    Update(1050, 1050);
    EXPECT_EQ(c->GetAge(), 1);
    EXPECT_EQ(a->GetAge(), 21);
    EXPECT_EQ(c->GetTime(), a->GetTime());
    EXPECT_EQ(LiveSystemCount(), 3);
    a->Release();
    b->Release();
    c->Release();
}

// Each instance draws from a generator of its own, seeded from the order the instances were
// created in: what one instance draws depends neither on where the instances lie in memory (the
// order a set of them is walked in) nor on how many steps another has taken by then.
TEST_F(ParticleManager, EachInstanceDrawsItsOwnParticlesWhateverTheOthersDo) {
    const std::string spray =
        SystemXml(EmitterXml("20", "3") + BehaviorXml("random-speed", Range("my:velocity", "1", "5")));
    const D3D9::Matrix identity = D3D9::MatrixIdentity();
    // The velocities of the first and the third instance after two updates.
    auto run = [&](size_t spacer, bool secondWaits) {
        // A fresh manager, reset clocks and the same seed give every run the same start, leaving
        // the spacing and the delay as the sole differences.
        Shutdown();
        CreateManager();
        ResetClocks();
        Draws().Seed(7);
        Load("Particles/Spray.par.xml", spray);
        std::vector<std::unique_ptr<char[]>> spacers;
        std::vector<System*> made;
        for (size_t i = 0; i < 3; ++i) {
            // A spacer of 48 allocates 145, 97 and 49 bytes, and a spacer of 0 one byte each time.
            spacers.emplace_back(new char[spacer * (3 - i) + 1]);  // other gaps between the instances
            made.push_back(CreateSystem("particles/spray"));
            if (i != 1 || !secondWaits) made.back()->SetWorldTransform(&identity, &identity);
        }
        Update(1000, 1000);
        // A second instance that was held back now gets its transform and catches up on 40 steps
        // in the next update, while the others take 20.
        made[1]->SetWorldTransform(&identity, &identity);
        Update(2000, 2000);
        std::vector<float> out;
        // The second instance is left out: it is the disturbance, not the subject.
        for (size_t i : {0, 2})
            for (const Particle& p : made[i]->GetParticles())
                out.insert(out.end(), {p.velocity.x, p.velocity.y, p.velocity.z});
        for (System* s : made) s->Release();
        return out;
    };
    const std::vector<float> first = run(0, false);
    // Two instances x 40 births in 2 s x 3 components. Without this check, empty results would
    // compare equal below.
    EXPECT_EQ(first.size(), 2u * 40u * 3u);
    for (size_t spacer : {size_t(48), size_t(4096)}) {
        EXPECT_EQ(run(spacer, false), first) << spacer;
        EXPECT_EQ(run(spacer, true), first) << spacer;
    }
}

// The start step stays at 0 while the instance waits, so the first update with a transform makes
// up the lost time: 550 / 50 = 11 steps.
TEST_F(ParticleManager, AnInstanceWithoutTransformWaitsAndRetries) {
    System* s = CreateSystem("particles/smoke");
    Update(500, 500);
    EXPECT_EQ(s->GetAge(), 0);
    EXPECT_EQ(s->GetParticleCount(), 0);
    const D3D9::Matrix identity = D3D9::MatrixIdentity();
    s->SetWorldTransform(&identity, &identity);
    Update(550, 550);
    EXPECT_EQ(s->GetAge(), 11);
    s->Release();
}

TEST_F(ParticleManager, AClockBackByMoreThanFiveSecondsReBasesTheStartStep) {
    System* s = Place("particles/smoke");
    // Moves in jumps of 5 s, the most that is stepped in full, to reach 20000 / 50 = 400 steps.
    for (int t = 5000; t <= 20000; t += 5000) Update(t, t);
    ASSERT_EQ(s->GetAge(), 400);
    Update(3000, 3000);
    // The clock fell by 17 s, so the start step becomes 3000 / 50 = 60. Without that the instance
    // would stand still until the clock passed 20000 again.
    EXPECT_EQ(s->GetStartStep(), 60);
    EXPECT_EQ(s->GetAge(), 400) << "the age is kept";
    Update(23049, 23049);
    EXPECT_EQ(s->GetAge(), 400) << "resumes at 60 x 50 + 401 x 50 = 23050";
    Update(23050, 23050);
    EXPECT_EQ(s->GetAge(), 401);
    // A clock back by less than 5 s only waits.
    Update(20000, 20000);
    // From 23050 to 20000 is 3.05 s, under the limit, so the start step is untouched.
    EXPECT_EQ(s->GetStartStep(), 60);
    s->Release();
}

TEST_F(ParticleManager, JumpsAheadStepEveryMissedStepUpToFiveSeconds) {
    System* s = Place("particles/smoke");
    Update(4000, 4000);
    EXPECT_EQ(s->GetAge(), 80) << "a 4 s jump runs every step";
    auto* probe = dynamic_cast<Probe*>(s->GetBehavior(1));
    ASSERT_NE(probe, nullptr);
    const int births = probe->births;
    Update(4000 + 3600 * 1000, 4000 + 3600 * 1000);
    EXPECT_EQ(s->GetAge(), 180) << "an hour's jump runs 5 s of steps";
    // Five seconds are 100 steps, and at 20 births a second over 20 steps a second each step bears
    // one particle.
    EXPECT_EQ(probe->births - births, 100);
    // One more step and not a further catch-up: the time that was cut off is not owed later.
    Update(4050 + 3600 * 1000, 4050 + 3600 * 1000);
    EXPECT_EQ(s->GetAge(), 181) << "then goes on in step with the clock";
    // Past 60 hours the schedule's products still fit.
    Update(250 * 3600 * 1000, 250 * 3600 * 1000);
    // The clock is now 900,000,000 ms, and times 20 steps a second that is 18,000,000,000, more
    // than 32 bits hold. The jump is again cut to 100 steps.
    EXPECT_EQ(s->GetAge(), 281);
    Update(250 * 3600 * 1000 + 50, 250 * 3600 * 1000 + 50);
    EXPECT_EQ(s->GetAge(), 282);
    s->Release();
}

// The probe releases its own system from inside a step. Deleting it there would pull the
// behaviours from under the running loop, so the instance finishes its 500 / 50 = 10 steps and
// lives until the next update.
TEST_F(ParticleManager, AnInstanceReleasedWhileSteppedIsDeletedAtTheNextUpdate) {
    System* s = Place("particles/smoke");
    auto* probe = dynamic_cast<Probe*>(s->GetBehavior(1));
    probe->releaseAtUpdate = true;
    Update(500, 500);
    EXPECT_EQ(s->GetAge(), 10) << "stepped to the end of the call";
    EXPECT_EQ(Probe::deleted, 0);
    EXPECT_EQ(LiveSystemCount(), 1);
    s->Release();  // a second release is ignored
    Update(550, 550);
    // One deletion in spite of two releases. The pointer must not be used after this update.
    EXPECT_EQ(Probe::deleted, 1);
    EXPECT_EQ(LiveSystemCount(), 0);
}

// Forgetting removes an instance from the count and from stepping, but its owner still holds it,
// so a later Release must still lead to deletion.
TEST_F(ParticleManager, ForgottenInstancesAreStillDeletedOnceReleased) {
    System* s = Place("particles/smoke");
    ForgetLiveSystems();
    EXPECT_EQ(LiveSystemCount(), 0);
    Update(500, 500);
    EXPECT_EQ(s->GetAge(), 0) << "a forgotten instance is no longer stepped";
    s->Release();
    Update(550, 550);
    EXPECT_EQ(Probe::deleted, 1);
}

TEST_F(ParticleManager, GameTimeSystemsFollowTheGameClock) {
    Load("Particles/Clock.par.xml",
         SystemXml(EmitterXml("20", "0", Value("my:game-time-animated", "1")) + BehaviorXml("probe", "")));
    System* game = Place("particles/clock");
    System* real = Place("particles/smoke");
    ASSERT_TRUE(game->UsesGameTime());
    // The first argument is the real clock and the second the game clock: 1000 / 50 = 20 steps
    // against 250 / 50 = 5.
    Update(1000, 250);
    EXPECT_EQ(game->GetAge(), 5);
    EXPECT_EQ(real->GetAge(), 20);
    System* later = Place("particles/clock");
    EXPECT_EQ(later->GetStartStep(), 5) << "started at the game clock";
    game->Release();
    real->Release();
    later->Release();
}

TEST_F(ParticleManager, CollectionPollsEachInstanceOnceAndAgainAfterAReload) {
    System* s = Place("particles/smoke");
    ASSERT_EQ(GetManager()->running.size(), 1u);
    CollectFinished();
    // Polling takes an instance out of the running set, and a reload puts the live ones back.
    EXPECT_TRUE(GetManager()->running.empty());
    ReloadAll();
    EXPECT_EQ(GetManager()->running.size(), 1u);
    s->Release();
    // Release removes the instance from this set at once, although its deletion waits for an
    // update.
    EXPECT_TRUE(GetManager()->running.empty());
    // Released but not yet deleted, the instance is still live when a reload copies the set; the
    // update that deletes it takes it out of the running set too.
    ReloadAll();
    EXPECT_EQ(GetManager()->running.size(), 1u);
    Update(50, 50);
    EXPECT_TRUE(GetManager()->running.empty());
    // Walks the set once more after the deletion; an entry left behind would now point at freed
    // memory.
    CollectFinished();
}

TEST_F(ParticleManager, AReloadTakesNewParametersAndAFailedOneKeepsTheTemplate) {
    System* s = Place("particles/smoke");
    Update(500, 500);
    const int particles = s->GetParticleCount();
    ASSERT_GT(particles, 0);
    // Replaces the file alone; the running instance sees nothing of it before ReloadAll. The
    // behaviours are of the same kinds in the same order, so just their parameters change.
    WriteFile("Particles/Smoke.par.xml",
              SystemXml(EmitterXml("20", "0", Value("my:max-live-count", "3")) + BehaviorXml("probe", "")));
    ReloadAll();
    EXPECT_EQ(s->GetChangeState(), kParamsChanged);
    EXPECT_EQ(s->GetParticleCount(), particles) << "the same structure keeps the particles";
    EXPECT_EQ(dynamic_cast<PlainEmitter*>(s->GetBehavior(0))->maxLiveCount, 3);

    TestSupport::LogCapture log;
    QAR::SetVerboseOutput(true);
    // The system at the front has one behaviour and the tail is malformed. A count of 2 afterwards
    // shows that nothing of it was taken over.
    WriteFile("Particles/Smoke.par.xml", SystemXml(BehaviorXml("rename", "")) + "<broken");
    ReloadAll();
    EXPECT_EQ(GetManager()->templates.begin()->second->GetBehaviorCount(), 2) << "the template as it was";
    EXPECT_EQ(dynamic_cast<PlainEmitter*>(s->GetBehavior(0))->maxLiveCount, 3);
    EXPECT_NE(log.Text().find("Reloading of particle system particles/smoke.par.xml failed"), std::string::npos);

    WriteFile("Particles/Smoke.par.xml", SystemXml(EmitterXml("20", "0")));
    ReloadAll();
    // Dropping the probe changes the structure, so the instance is rebuilt and loses its
    // particles. Behaviour pointers from before the reload must be fetched again.
    EXPECT_EQ(s->GetChangeState(), kRebuilt);
    EXPECT_EQ(s->GetParticleCount(), 0);
    EXPECT_EQ(s->GetBehaviorCount(), 1);
    s->Release();
}

TEST_F(ParticleManager, RainIsClampedAndKeepsItsAngleWithoutAScreenPart) {
    ZQ::Vars::zq_RainOffset.Set(150);
    ZQ::Vars::zq_RainIntensity.Set(-20);
    SetMainViewMatrix(D3D9::MatrixIdentity());
    Update(0, 0);
    // The second update makes the previous view the identity as well as the current one.
    Update(0, 0);
    EXPECT_FLOAT_EQ(Rain().offset, 1);
    EXPECT_FLOAT_EQ(Rain().intensity, 0);
    EXPECT_EQ(Rain().angle, 90) << "(1, 0, -1) seen through the identity";
    // The fall (1, 0, -1) has length sqrt 2, so its sideways share is 1 / 1.4142 = 0.7071.
    EXPECT_NEAR(Rain().slant, 0.70710677f, 1e-6);
    ZQ::Vars::zq_RainOffset.Set(0);
    ZQ::Vars::zq_RainIntensity.Set(150);
    Update(0, 0);
    // With offset 0 the fall has no part in the screen plane, so no angle can be derived and the
    // last one stands.
    EXPECT_EQ(Rain().angle, 90) << "straight down: the angle is kept";
    EXPECT_FLOAT_EQ(Rain().slant, 0);
    EXPECT_FLOAT_EQ(Rain().intensity, 1);
}

TEST_F(ParticleManager, TheViewIsSavedForTheNextUpdate) {
    const D3D9::Matrix first = D3D9::MatrixTranslation(1, 0, 0);
    const D3D9::Matrix second = D3D9::MatrixTranslation(2, 0, 0);
    SetMainViewMatrix(first);
    Update(0, 0);
    SetMainViewMatrix(second);
    Update(0, 0);
    // Row 3 of the matrix holds the translation, so element [3][0] tells the two views apart.
    EXPECT_FLOAT_EQ(GetParticleViewMatrix().m[3][0], 2);
    EXPECT_FLOAT_EQ(GetPreviousParticleViewMatrix().m[3][0], 1);
}

TEST_F(ParticleManager, RainSystemsEmitByTheIntensity) {
    // The XML says nothing of rain; the file's name is what marks the system.
    Load("Particles/RainTest.par.xml", SystemXml(EmitterXml("20", "0")));
    System* s = Place("particles/raintest");
    ASSERT_TRUE(s->IsRain());
    Update(1000, 1000);
    EXPECT_EQ(s->GetParticleCount(), 0) << "no rain";
    ZQ::Vars::zq_RainIntensity.Set(100);
    Update(2000, 2000);
    // The second of 20 steps at full intensity gives 20 births. Those withheld during the dry
    // second are not made up.
    EXPECT_EQ(s->GetParticleCount(), 20);
    s->Release();
}

// The engine's service forwards to the manager under the names the engine uses.
TEST_F(ParticleManager, TheServiceServesTheManager) {
    ZQ::IParticleSystem& service = Service();
    EXPECT_TRUE(service.HasSystem("particles/smoke"));
    EXPECT_FALSE(service.HasSystem(nullptr));
    ZQ::Particles::ISystem* s = service.CreateSystem("particles/smoke");
    ASSERT_NE(s, nullptr);
    s->SetPosition(1, 2, 3);
    EXPECT_FLOAT_EQ(static_cast<System*>(s)->GetPlacement().y, 2);
    service.SetDetail(40);
    EXPECT_EQ(service.GetDetail(), 40);
    Update(2000, 2000);
    service.ResetClocks();
    System* fresh = CreateSystem("particles/smoke");
    // Without the reset it would start at 2000 / 50 = 40.
    EXPECT_EQ(fresh->GetStartStep(), 0);
    service.ForgetLiveSystems();
    EXPECT_EQ(LiveSystemCount(), 0);
    // No update follows, so both instances are released but still waiting when the manager is torn
    // down.
    s->Release();
    fresh->Release();
    service.ReloadAll();
    service.DestroyRenderer();
    EXPECT_EQ(GetManager(), nullptr);
    // The reload's parsed copy, then the template and both released instances at teardown.
    EXPECT_EQ(Probe::deleted, 4);
}

TEST_F(ParticleManager, InstallingKeepsAServiceATestInstalled) {
    // Takes out the installed service and keeps it for the end, so that InstallService finds the
    // place empty.
    ZQ::IParticleSystem* before = ZQ::SetParticleSystem(nullptr);
    InstallService();
    EXPECT_EQ(&ZQ::GetParticleSystem(), &Service());
    ZQ::NullParticleSystem other;
    ZQ::SetParticleSystem(&other);
    InstallService();
    EXPECT_EQ(&ZQ::GetParticleSystem(), &other);
    // Must happen before the local service goes out of scope, or the engine would keep a dangling
    // pointer.
    ZQ::SetParticleSystem(before);
}

}  // namespace
}  // namespace ParticleTest
