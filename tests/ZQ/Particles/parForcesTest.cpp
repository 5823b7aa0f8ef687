// Force and velocity behaviours: gravity and its world direction, wells, friction, tornado, wind,
// random speeds and the rain's slanted gravity; seeded draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ParticleWorldFake.h"
#include "ZQ/Device/reMaths.h"
#include "ZQ/Particles/parFiles.h"
#include "ZQ/Particles/parForces.h"

namespace ParticleTest {
namespace {

// Applies force behaviours to a particle by direct calls and checks the velocity they leave. Most
// tests fill a behaviour's params, pass it to Hold with a step rate, then call OnBirth or Update;
// the system that Hold sets up is the one Update receives. Because the rate is known, the expected
// change per step is acceleration divided by rate. The last test reads the parameters from XML
// through the manager instead, then checks that a clone carries them over.
class ParticleForces : public WorldFixture {};

// A quarter turn about x: local (0, 0, -1) points along world (0, 1, 0).
Matrix QuarterTurnAboutX() { return D3D9::MatrixRotationAxis({1, 0, 0}, 1.5707964f); }

// At 20 steps a second an acceleration of 10 adds 10 / 20 = 0.5 per step, so ten steps reach the
// maximum of 5. The direction has length 2, which must not double the step.
TEST_F(ParticleForces, GravityAddsHalfAMetrePerStepUpToItsMaximum) {
    auto* g = new Gravity();
    g->params.direction = {0, 0, -2};
    g->params.acceleration = 10;
    g->params.maxVelocity = 5;
    Hold(g, 20);
    Particle p = Fresh();
    std::vector<float> speeds;
    for (int i = 0; i < 12; ++i) {
        g->Update(&p, system.get());
        // The pull runs down z, so the sign is turned to record a growing speed.
        speeds.push_back(-p.velocity.z);
    }
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(speeds[size_t(i)], 0.5f * float(i + 1), 1e-5f) << i;
    EXPECT_NEAR(speeds[10], 5.0f, 1e-5f) << "no step once the speed along the direction reached 5";
    EXPECT_NEAR(speeds[11], 5.0f, 1e-5f);
}

// Birth gives speed 1 along the direction and one step adds 20 / 20 = 1 more, hence the factor 2
// in the second check. The quarter turn moves the pull to another axis, so a turned and an
// unturned result cannot be confused.
TEST_F(ParticleForces, ALocalGravityTurnsWithTheSystemForGlobalParticlesOnly) {
    const struct {
        int fileGlobal;
        bool particleGlobal;
        Vec3 expected;
    } cases[] = {
        {0, true, {0, 1, 0}},    // local gravity, world particle: rotated
        {0, false, {0, 0, -1}},  // local particle: as written
        {1, true, {0, 0, -1}},   // a global gravity is already in world space
    };
    for (const auto& c : cases) {
        auto* g = new Gravity();
        g->params.direction = {0, 0, -1};
        g->params.acceleration = 20;
        g->params.maxVelocity = 100;
        g->params.initialVelocity = 1;
        g->params.local = c.fileGlobal;
        Hold(g, 20, QuarterTurnAboutX());
        Particle p = Fresh(c.particleGlobal);
        g->OnBirth(&p, none, nullptr);
        EXPECT_TRUE(Near(p.velocity, c.expected)) << c.fileGlobal << c.particleGlobal;
        // Birth and step must both use the turned direction; checking birth alone would miss a
        // step that still pulls along the written one.
        g->Update(&p, system.get());
        EXPECT_TRUE(Near(p.velocity, ZQ::Scale(c.expected, 2))) << c.fileGlobal << c.particleGlobal;
    }
}

// Birth drops the sideways 5 and sets 2 toward the well. The first step adds 20 / 20 = 1 and lands
// on the maximum of 3, so the second step changes nothing.
TEST_F(ParticleForces, AWellsInitialVelocityReplacesTheVelocityThenPullsUpToItsMaximum) {
    auto* w = new GravityWell();
    w->params.position = {0, 0, 4};
    w->params.initialVelocity = 2;
    w->params.acceleration = 20;
    w->params.maxVelocity = 3;
    Hold(w, 20);
    Particle p = Fresh();
    p.velocity = {5, 0, 0};
    w->OnBirth(&p, none, nullptr);
    EXPECT_TRUE(Near(p.velocity, {0, 0, 2}));
    w->Update(&p, system.get());
    EXPECT_TRUE(Near(p.velocity, {0, 0, 3}));
    w->Update(&p, system.get());
    EXPECT_TRUE(Near(p.velocity, {0, 0, 3})) << "3 along the pull is the maximum";

    // A global particle is pulled toward the well moved with the system.
    const Matrix moved = D3D9::MatrixTranslation(10, 0, 0);
    w->SetTransform(&moved, &moved);
    Particle q = Fresh(true);
    // Directly below the moved well at (10, 0, 4), so the pull is straight up z. Toward the
    // unmoved well it would lean to negative x.
    q.position = {10, 0, 0};
    w->OnBirth(&q, none, nullptr);
    EXPECT_TRUE(Near(q.velocity, {0, 0, 2}));
}

// The factor is not scaled by the step length, so the same second of steps slows more at a higher
// rate: 0.9^10 leaves 0.349 of the speed, 0.9^20 leaves 0.122.
TEST_F(ParticleForces, FrictionScalesOncePerStepWhateverTheRate) {
    for (int rate : {10, 20}) {
        auto* f = new Friction();
        f->params.factor = 0.9f;
        Hold(f, rate);
        Particle p = Fresh();
        p.velocity = {1, 0, 0};
        for (int i = 0; i < rate; ++i) f->Update(&p, system.get());
        EXPECT_NEAR(p.velocity.x, std::pow(0.9f, float(rate)), 1e-5f) << rate;
    }
    Friction negative;
    negative.params.factor = -3;
    // The clamp is part of FinishLoad and needs no system. A factor left at -3 would turn the
    // velocity round and make it grow.
    negative.FinishLoad();
    EXPECT_EQ(negative.params.factor, 0.0f);
}

// RpmAt runs linearly from rpm to midRpm at midPos, then on to finalRpm. With midPos 0 the halfway
// value is (10 + 30) / 2 = 20, with midPos 1 it is (100 + 10) / 2 = 55. In both cases one of the
// two spans has no length, and its outer value must not show.
TEST_F(ParticleForces, TornadoSpeedRunsThroughItsMiddleAndOrbitsTheAxis) {
    Tornado t;
    t.params = {};
    t.params.rpm = 100;
    t.params.midRpm = 10;
    t.params.finalRpm = 30;
    t.params.midPos = 0;
    EXPECT_FLOAT_EQ(t.RpmAt(0), 10) << "mid position 0 ignores my:rpm";
    EXPECT_FLOAT_EQ(t.RpmAt(0.5f), 20);
    EXPECT_FLOAT_EQ(t.RpmAt(1), 30);
    t.params.midPos = 1;
    EXPECT_FLOAT_EQ(t.RpmAt(0), 100);
    EXPECT_FLOAT_EQ(t.RpmAt(0.5f), 55);
    EXPECT_FLOAT_EQ(t.RpmAt(1), 10) << "mid position 1 ignores my:final-rpm";

    auto* orbit = new Tornado();
    orbit->params.axis = {0, 0, 3};
    // Three equal speeds make the result independent of the particle's age.
    orbit->params.rpm = orbit->params.midRpm = orbit->params.finalRpm = 150;  // 15.7 rad/s
    orbit->params.midPos = 0.5f;
    Hold(orbit, 20);
    Particle p = Fresh(false, 100);
    p.position = {1, 0, 0};
    p.velocity = {0, 0, 2};
    orbit->Update(&p, system.get());
    // Rpm to radians per second is 2 pi / 60 = 0.1047, so one step turns 150 x 0.05 x 0.1047 =
    // 0.785 rad, an eighth of a turn.
    const float angle = 150 * 0.05f * 0.10471976f;
    // The test makes the move itself from the velocity Update left. That velocity has to be the
    // chord to the next point of the circle, as a tangent would carry the particle outward. Along
    // the axis it keeps 2 x 0.05 = 0.1.
    const Vec3 next = ZQ::Add(p.position, ZQ::Scale(p.velocity, 0.05f));
    EXPECT_TRUE(Near(next, {std::cos(angle), std::sin(angle), 0.1f})) << "orbits and keeps its axial speed";
}

TEST_F(ParticleForces, WindBlowsOnGlobalParticlesOnly) {
    const Vec3 w0 = WindAt(0, 0, 0);
    EXPECT_NEAR(w0.x, -0.0943219f, 1e-5f) << "S3(0) - S2(0.5), x 0.1";
    EXPECT_NEAR(w0.y, -0.0943219f, 1e-5f);
    EXPECT_EQ(w0.z, 0.0f);
    // The third argument is the clock, so this sample differs from the first in both place and
    // time.
    const Vec3 w1 = WindAt(512, 0, 3000);
    EXPECT_NE(w1.x, w0.x) << "the field moves over the map";

    auto* wind = new Wind();
    wind->params.strength = 2;  // clamped to 1
    Hold(wind, 20);
    Particle global = Fresh(true), local = Fresh(false);
    wind->Update(&global, system.get());
    wind->Update(&local, system.get());
    // One step from rest gives exactly the field's value, which also shows that the strength of 2
    // counted as 1.
    EXPECT_TRUE(Near(global.velocity, WindAt(0, 0, GetClock())));
    EXPECT_TRUE(Near(local.velocity, {0, 0, 0}));
}

TEST_F(ParticleForces, ASprayOfAngleZeroGivesExactlyTheDirection) {
    auto* s = new RandomSpeedSpray();
    // Length 3, yet the speed must come from min and max alone.
    s->params.direction = {0, 3, 0};
    s->params.min = s->params.max = 2;
    Hold(s, 20);
    for (int i = 0; i < 5; ++i) {
        Particle p = Fresh();
        s->OnBirth(&p, none, nullptr);
        // Exactly the direction; the speed carries the approximate root's error (under 0.2 %).
        EXPECT_EQ(p.velocity.x, 0.0f);
        EXPECT_EQ(p.velocity.z, 0.0f);
        EXPECT_NEAR(p.velocity.y, 2.0f, 2 * 0.002f);
    }
    // Ninety degrees: a square cone whose corners lie atan(sqrt 2) off the direction.
    auto* wide = new RandomSpeedSpray();
    wide->params.direction = {0, 0, 0};  // stands for (0, 0, 1)
    wide->params.sprayAngle = 90;
    wide->params.min = wide->params.max = 1;
    Hold(wide, 20);
    float widest = 0;
    for (int i = 0; i < 200; ++i) {
        Particle p = Fresh();
        wide->OnBirth(&p, none, nullptr);
        // The angle off (0, 0, 1) is the arc cosine of the normalised z. The min stops a rounding
        // excess over 1 from making acos return NaN.
        widest = std::max(widest, std::acos(std::min(1.0f, p.velocity.z / std::sqrt(ZQ::Dot(p.velocity, p.velocity)))));
    }
    // Half of 90 degrees on both axes puts a corner at (1, 1, 1), sqrt 2 sideways for 1 along the
    // axis: atan(1.4142) = 0.9553 rad. The lower bound proves that the draws spread, since a
    // narrow spray would pass the upper one too.
    EXPECT_LT(widest, 0.9554f + 1e-3f);
    EXPECT_GT(widest, 0.7f);
}

TEST_F(ParticleForces, RandomSpeedKeepsItsDrawnSpeed) {
    // The approximate root may be 0.2 % off, so the tolerance is relative and shrinks with the
    // result.
    EXPECT_NEAR(ZQ::FastInvSqrt(4), 0.5f, 0.5f * 0.002f);
    EXPECT_NEAR(ZQ::FastInvSqrt(7500), 1 / std::sqrt(7500.0f), 0.002f / std::sqrt(7500.0f));
    auto* r = new RandomSpeed();
    r->params.min = 1;
    r->params.max = 3;
    Hold(r, 20);
    // Both start outside the range 1 to 3, so the first draw replaces them.
    float lo = 10, hi = 0;
    for (int i = 0; i < 200; ++i) {
        Particle p = Fresh();
        r->OnBirth(&p, none, nullptr);
        const float speed = std::sqrt(ZQ::Dot(p.velocity, p.velocity));
        lo = std::min(lo, speed);
        hi = std::max(hi, speed);
    }
    EXPECT_GE(lo, 1 * 0.997f);
    EXPECT_LE(hi, 3 * 1.003f);
    // The draws must also come near both ends; a speed stuck at 2 would satisfy the two range
    // checks.
    EXPECT_LT(lo, 1.2f);
    EXPECT_GT(hi, 2.8f);
}

// No step is run here: on a system marked as rain, SetWorldTransform is what slants the gravity.
TEST_F(ParticleForces, RainGravitySettlesOnTheOffset) {
    auto* g = new Gravity();
    g->params.direction = {0, 0, -1};
    g->params.acceleration = 10;
    Hold(g, 20);
    system->SetRain();
    Rain().offset = 0.5f;
    const Matrix identity = D3D9::MatrixIdentity();
    for (int i = 0; i < 30; ++i) system->SetWorldTransform(&identity, &identity);
    // The offset becomes x, and z shrinks to keep the length at 1: sqrt(1 - 0.25) = 0.866.
    EXPECT_TRUE(Near(g->params.direction, {0.5f, 0, -0.8660254f}, 1e-4f));
    // This vector is the direction times the acceleration, so it has to be rebuilt when the
    // direction turns.
    EXPECT_TRUE(Near(g->params.accelVector, ZQ::Scale(g->params.direction, 10), 1e-4f));
}

class ParticleForceFiles : public ManagerFixture {};

TEST_F(ParticleForceFiles, EachForceReadsAndNormalisesItsParameters) {
    // Behaviours are numbered in the order they are written, the emitter taking 0; the indices
    // below depend on it.
    const std::string xml = SystemXml(
        EmitterXml("10", "1") +
        BehaviorXml("gravity", "<my:direction my:x=\"0\" my:y=\"0\" my:z=\"4\"/>" + Value("my:acceleration", "2") +
                                   Value("my:max-velocity", "3") + Value("my:global", "1")) +
        BehaviorXml("friction", Value("my:acceleration", "-1")) + BehaviorXml("wind", Value("my:acceleration", "7")) +
        BehaviorXml("random-speed-spray", Range("my:velocity", "1", "2") + Value("my:spray-angle", "400")) +
        BehaviorXml("tornado", Value("my:mid-pos", "3") + "<my:direction my:x=\"0\" my:y=\"2\" my:z=\"0\"/>") +
        BehaviorXml("gravity-well", "<my:pos my:x=\"1\" my:y=\"2\" my:z=\"3\"/>") +
        BehaviorXml("random-speed", Range("my:velocity", "4", "5")));
    // Starts as true, so the check proves that ParseBytes cleared it.
    bool failed = true;
    std::unique_ptr<System> s(GetManager()->ParseBytes(xml.data(), uint32_t(xml.size()), "Particles/f.par.xml", &failed));
    EXPECT_FALSE(failed);
    ASSERT_EQ(s->GetBehaviorCount(), 8);
    auto* g = dynamic_cast<Gravity*>(s->GetBehavior(1));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(Near(g->params.direction, {0, 0, 1}));
    EXPECT_TRUE(Near(g->params.accelVector, {0, 0, 2}));
    EXPECT_EQ(g->params.local, 0) << "my:global 1";
    // Values outside a range go to its nearest bound: friction -1 to 0, wind 7 to 1, spray angle
    // 400 to 180 and mid position 3 to 1.
    EXPECT_EQ(dynamic_cast<Friction*>(s->GetBehavior(2))->params.factor, 0.0f);
    EXPECT_EQ(dynamic_cast<Wind*>(s->GetBehavior(3))->params.strength, 1.0f);
    EXPECT_EQ(dynamic_cast<RandomSpeedSpray*>(s->GetBehavior(4))->params.sprayAngle, 180.0f);
    auto* t = dynamic_cast<Tornado*>(s->GetBehavior(5));
    EXPECT_EQ(t->params.midPos, 1.0f);
    EXPECT_TRUE(Near(t->params.axis, {0, 1, 0}));
    EXPECT_TRUE(Near(dynamic_cast<GravityWell*>(s->GetBehavior(6))->params.position, {1, 2, 3}));
    EXPECT_EQ(dynamic_cast<RandomSpeed*>(s->GetBehavior(7))->params.max, 5.0f);

    // An instance carries the parameters and the tornado's rotations over.
    std::unique_ptr<System> copy(s->Clone());
    auto* ct = dynamic_cast<Tornado*>(copy->GetBehavior(5));
    EXPECT_EQ(std::memcmp(&ct->params.rotations, &t->params.rotations, sizeof t->params.rotations), 0);
    EXPECT_TRUE(Near(dynamic_cast<Gravity*>(copy->GetBehavior(1))->params.direction, {0, 0, 1}));
}

}  // namespace
}  // namespace ParticleTest
