// Placement behaviours over a faked sloped terrain: shapes, the owner's polyline, heights at
// birth and every step, emanation and the terrain gradient; seeded draws.
#include <gtest/gtest.h>

#include <cmath>

#include "ParticleWorldFake.h"
#include "ZQ/Device/reMaths.h"
#include "ZQ/Particles/parPlacement.h"

namespace ParticleTest {
namespace {

// Checks where placement behaviours put newborn particles and, for those that also act at each
// step, where they move them. A case sets a behaviour's parameters, hands it to Hold or creates it
// by type name, then calls OnBirth or Update directly on particles from Fresh, so no emitter takes
// part. The fake world works in centimetres and particles in metres, hence the factor of 100
// between inputs and expected positions. Expected values are exact where the draw has one outcome
// and ranges where it is random.
class ParticlePlacement : public WorldFixture {
protected:
    // Any non-null owner: the fake world answers for every object.
    const VYK::GameObject* Owner() { return reinterpret_cast<const VYK::GameObject*>(&ownerStandIn); }
    int ownerStandIn = 0;
};

float Length2D(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

TEST_F(ParticlePlacement, ACircleOrdersItsRadiiAndScalesForGlobalParticles) {
    auto* c = new DisplacerCircle();
    c->params.inner = 3;
    c->params.outer = 1;
    // The radii are given the wrong way round, 3 and 1, and are in order once Hold returns. The
    // rotation by 0 leaves the transform an identity, so distances can be measured from the
    // origin.
    Hold(c, 20, D3D9::MatrixMultiply(D3D9::MatrixRotationAxis({0, 0, 1}, 0), D3D9::MatrixIdentity()));
    EXPECT_EQ(c->params.inner, 1.0f);
    EXPECT_EQ(c->params.outer, 3.0f);
    float lo = 10, hi = 0;
    for (int i = 0; i < 200; ++i) {
        Particle p = Fresh();
        c->OnBirth(&p, none, nullptr);
        EXPECT_NEAR(p.position.z, 0.0f, 1e-6f) << "in the plane of the normal (0, 0, 1)";
        lo = std::min(lo, Length2D(p.position));
        hi = std::max(hi, Length2D(p.position));
    }
    EXPECT_GE(lo, 1 - 1e-4f);
    EXPECT_LE(hi, 3 + 1e-4f);
    // The ring is 2 wide, so 200 draws must cover more than three quarters of it; a radius that
    // stuck to one value would pass the two bounds above but not this.
    EXPECT_GT(hi - lo, 1.5f);

    Matrix doubled = D3D9::MatrixIdentity();
    doubled.m[0][0] = doubled.m[1][1] = doubled.m[2][2] = 2;
    EXPECT_NEAR(TransformScale(doubled), 0.5f, 0.002f);
    // An all-zero matrix has no inverse scale and must give 0, not a division by zero.
    EXPECT_EQ(TransformScale(Matrix{}), 0.0f);
    c->SetTransform(&doubled, &doubled);
    Particle g = Fresh(true);
    c->OnBirth(&g, none, nullptr);
    // The outer radius 3 times about 0.5 gives 1.5, so a global particle keeps within that; the
    // tolerance covers the approximation.
    EXPECT_LE(Length2D(g.position), 1.5f + 1e-3f) << "global radii times the approximate inverse scale";
}

TEST_F(ParticlePlacement, ARegularCircleTakesConsecutiveCorners) {
    auto* c = new DisplacerCircleRegular();
    c->params.centre = {1, 1, 0};
    c->params.radius = 2;
    c->params.segments = 4;
    Hold(c);
    // Four segments are 90 degrees apart, starting on +x: centre (1, 1) plus radius 2 gives (3,
    // 1), then (1, 3) and so on. The fifth birth wraps to the first corner, so the position in the
    // sequence is kept between births.
    const Vec3 expected[] = {{3, 1, 0}, {1, 3, 0}, {-1, 1, 0}, {1, -1, 0}, {3, 1, 0}, {1, 3, 0}};
    for (const Vec3& e : expected) {
        Particle p = Fresh();
        c->OnBirth(&p, none, nullptr);
        EXPECT_TRUE(Near(p.position, e, 1e-5f));
    }
    // No corners: nothing moves.
    for (int segments : {0, -3}) {
        c->params.segments = segments;
        Particle p = Fresh();
        c->OnBirth(&p, none, nullptr);
        EXPECT_TRUE(Near(p.position, {0, 0, 0}));
    }
}

TEST_F(ParticlePlacement, SphereAndLineKeepToTheirShapes) {
    auto* s = new DisplacerSphere();
    s->params.centre = {0, 0, 5};
    // Equal radii leave no room for the radius draw, so each particle lies exactly 2 from the
    // centre, whatever its direction.
    s->params.inner = 2;
    s->params.outer = 2;
    Hold(s);
    for (int i = 0; i < 50; ++i) {
        Particle p = Fresh();
        s->OnBirth(&p, none, nullptr);
        const Vec3 r = ZQ::Sub(p.position, {0, 0, 5});
        EXPECT_NEAR(std::sqrt(ZQ::Dot(r, r)), 2.0f, 1e-4f);
    }
    auto* l = new DisplacerLine();
    l->params.end1 = {0, 0, 0};
    l->params.end2 = {4, 2, 0};
    // The translation of 100 would carry x far beyond the line's end at 4, so the bounds below
    // show that it is left out, for global particles (even rounds) as for local ones.
    Hold(l, 20, D3D9::MatrixTranslation(100, 0, 0));
    for (int i = 0; i < 50; ++i) {
        Particle p = Fresh(i % 2 == 0);
        l->OnBirth(&p, none, nullptr);
        EXPECT_NEAR(p.position.y * 2, p.position.x, 1e-4f) << "rotated ends take no translation";
        EXPECT_GE(p.position.x, 0.0f);
        EXPECT_LE(p.position.x, 4.0f);
    }
}

TEST_F(ParticlePlacement, APolylineIsReadTakenOverAtTheTransformAndSampledByLength) {
    auto* line = new DisplacerPolyLine();
    Hold(line);
    system->SetOwner(Owner());
    // In metres the segments are 3 and 4 long, 7 together. A length of 5 uses up the first 3 and
    // goes 2 up the second, giving (3, 2); asking for the world position adds the translation of
    // 10, giving (13, 2).
    world.polyline = {{0, 0, 0}, {300, 0, 0}, {300, 400, 0}};
    // IsFinished is called for its side effect here: the poll is what reads the owner's polyline.
    EXPECT_TRUE(system->IsFinished());
    EXPECT_EQ(world.polylineReads, 1);
    EXPECT_EQ(line->CurrentPointCount(), 0u) << "incoming until the next transform";
    const Matrix moved = D3D9::MatrixTranslation(10, 0, 0);
    system->SetWorldTransform(&moved, &moved);
    ASSERT_EQ(line->CurrentPointCount(), 3u);
    EXPECT_TRUE(Near(line->PointAlong(5, false), {3, 2, 0}));
    EXPECT_TRUE(Near(line->PointAlong(5, true), {13, 2, 0}));
    EXPECT_TRUE(Near(line->PointAlong(7, false), {3, 4, 0}));
    EXPECT_TRUE(system->IsFinished());
    EXPECT_EQ(world.polylineReads, 1) << "points in hand: not read again";
    for (int i = 0; i < 50; ++i) {
        Particle p = Fresh(false, 40);
        line->OnBirth(&p, none, nullptr);
        const bool first = p.position.y == 0 && p.position.x >= 0 && p.position.x <= 3;
        const bool second = std::fabs(p.position.x - 3) < 1e-5f && p.position.y >= 0 && p.position.y <= 4;
        EXPECT_TRUE(first || second);
        EXPECT_EQ(p.lifetime, 40);
    }
}

TEST_F(ParticlePlacement, APolylineWithoutPointsKillsNewbornsAndOnePointHoldsThemAll) {
    auto* line = new DisplacerPolyLine();
    Hold(line);
    system->SetOwner(Owner());
    EXPECT_TRUE(system->IsFinished());
    Particle p = Fresh(false, 40);
    line->OnBirth(&p, none, nullptr);
    EXPECT_EQ(p.lifetime, 1);
    EXPECT_EQ(p.age, 1) << "dies at the next step";

    world.flags = 0x2000;  // left out of drawing: not read
    world.polyline = {{100, 200, 300}};
    EXPECT_TRUE(system->IsFinished());
    // The count is still 1 from the poll that found no points: an empty read counts, the one under
    // the flag did not happen.
    EXPECT_EQ(world.polylineReads, 1);
    world.flags = 0;
    EXPECT_TRUE(system->IsFinished());
    const Matrix identity = D3D9::MatrixIdentity();
    // The points just read come into use only with this call; without it the births below would
    // still find an empty line.
    system->SetWorldTransform(&identity, &identity);
    for (int i = 0; i < 3; ++i) {
        Particle q = Fresh();
        line->OnBirth(&q, none, nullptr);
        EXPECT_TRUE(Near(q.position, {1, 2, 3}));
    }
    // Without an owner nothing is read.
    auto* orphan = new DisplacerPolyLine();
    Hold(orphan);
    const int reads = world.polylineReads;
    orphan->ReadPolyLine();
    EXPECT_EQ(world.polylineReads, reads);
}

TEST_F(ParticlePlacement, HeightDisplacersHoldTheirDistanceAtBirthOrEveryStep) {
    std::unique_ptr<Behavior> birth(CreateBehavior("displacer-terrain-birth"));
    std::unique_ptr<Behavior> life(CreateBehavior("displacer-terrain"));
    ASSERT_TRUE(birth && life);
    EXPECT_EQ(birth->GetPhaseMask(), 2);
    EXPECT_EQ(life->GetPhaseMask(), 3);
    for (Behavior* b : {birth.get(), life.get()}) {
        auto* d = dynamic_cast<HeightDisplacer*>(b);
        // Equal limits turn the random distance into a fixed 1.
        d->distanceMin = d->distanceMax = 1;
        Particle p = Fresh(true);
        p.position = {2, 0, 50};
        d->OnBirth(&p, none, nullptr);
        EXPECT_NEAR(p.position.z, 10.2f + 1, 1e-4f) << "1020 cm of terrain at x = 200 cm, 1 m above";
        p.position.x = 4;
        d->Update(&p, nullptr);
        // The ground rises 10 cm per 100 cm, so at x = 4 it is 10.4 and the lasting displacer
        // moves to 11.4. The birth one ignores the step and stays at 11.2, even though Update is
        // called on it directly.
        EXPECT_NEAR(p.position.z, d == life.get() ? 10.4f + 1 : 11.2f, 1e-4f) << d->GetTypeName();
    }
    // A local particle is placed through the system's transform and kept in its frame.
    auto* local = dynamic_cast<HeightDisplacer*>(life.get());
    // Local x = 1 plus the translation of 1 is world x = 2, so the terrain is asked at 200 cm. The
    // world height of 11.2 less the system's z of 5 leaves 6.2 in the local frame.
    const Matrix w = D3D9::MatrixTranslation(1, 0, 5);
    local->SetTransform(&w, &w);
    Particle q = Fresh(false);
    q.position = {1, 0, 0};
    local->OnBirth(&q, none, nullptr);
    EXPECT_EQ(world.lastX, 200);
    EXPECT_NEAR(q.position.z, 10.2f + 1 - 5, 1e-4f);
}

TEST_F(ParticlePlacement, WaterAndSurfaceHeightsComeFromTheirSources) {
    world.walkable = 3000;
    const struct {
        const char* type;
        float z;
    } cases[] = {{"displacer-water-birth", 5}, {"displacer-water", 5}, {"displacer-surface-birth", 30},
                 {"displacer-surface", 30}};
    for (const auto& c : cases) {
        std::unique_ptr<Behavior> b(CreateBehavior(c.type));
        ASSERT_NE(b, nullptr) << c.type;
        // The birth is run on the clone, so a copy that lost its height source would fail here.
        std::unique_ptr<Behavior> copy(b->Clone());
        EXPECT_STREQ(copy->GetTypeName(), c.type);
        Particle p = Fresh(true);
        copy->OnBirth(&p, none, nullptr);
        EXPECT_NEAR(p.position.z, c.z, 1e-4f) << c.type;
    }
    // Without a world the ground is at 0.
    ZQ::EmptyWorldSlots(&world);
    std::unique_ptr<Behavior> b(CreateBehavior("displacer-surface"));
    Particle p = Fresh(true);
    p.position.z = 9;
    b->OnBirth(&p, none, nullptr);
    EXPECT_EQ(p.position.z, 0.0f);
}

TEST_F(ParticlePlacement, EmanateStartsFromATargetParticleOrKillsTheNewborn) {
    Emanate e;
    e.params.targetBins = 1;  // bin a
    ParticleArray particles(3, Fresh(false, 10));
    // The newborn is in the array too, so its bins must also miss the target or it could serve as
    // its own source.
    for (Particle& q : particles) q.bins = 2;
    Particle& newborn = particles.back();
    e.OnBirth(&newborn, particles, nullptr);
    // Age is set to lifetime plus one: 10 + 1 = 11.
    EXPECT_EQ(newborn.age, 11) << "no source: dies at the next step";

    // Exactly one particle now matches, which makes the random choice of a source certain.
    particles[1].bins = 1;
    particles[1].position = {4, 5, 6};
    particles[1].rotation = 30;
    particles[1].sizeX = 9;
    particles[1].colour = 0x80123456u;
    Particle fresh = Fresh(false, 10);
    fresh.colour = 0xFF000000u;
    particles.back() = fresh;
    e.params.copyColor = true;
    e.OnBirth(&particles.back(), particles, nullptr);
    const Particle& p = particles.back();
    EXPECT_TRUE(Near(p.position, {4, 5, 6}));
    EXPECT_EQ(p.rotation, 30.0f);
    EXPECT_EQ(p.sizeX, 0.0f) << "size is not copied by default";
    EXPECT_EQ(p.colour, 0xFF123456u) << "colour without the alpha";
    EXPECT_EQ(p.age, 0);

    Emanate unset;
    EXPECT_EQ(unset.params.targetBins, kAllBins) << "no my:target-bins: every bin";
    ParticleArray one(1, Fresh(false, 5));
    unset.OnBirth(&one[0], one, nullptr);
    EXPECT_EQ(one[0].age, 0) << "the only particle is its own source";
}

TEST_F(ParticlePlacement, TheTerrainGradientSlidesGlobalParticlesDownhill) {
    TerrainGradient t;
    t.params.previousSpeed = 0.5f;
    t.params.gradient = 2;
    Particle g = Fresh(true), l = Fresh(false);
    g.velocity = l.velocity = {1, 0, 0};
    t.Update(&g, nullptr);
    t.Update(&l, nullptr);
    const float k = 1.0f / std::sqrt(1.01f);
    // The terrain normal is (-0.1, 0, 1) times k. The push follows (nx, 0, -nx * nx / nz), which
    // is at right angles to that normal and points downhill. With half the old speed and a
    // gradient of 2 the velocity becomes about (0.301, 0, -0.020).
    const float nx = -0.1f * k;
    EXPECT_TRUE(Near(g.velocity, {0.5f + 2 * nx, 0, -2 * nx * nx / k}));
    EXPECT_FALSE(world.lastSurface) << "the terrain's normal, not the water's";
    EXPECT_TRUE(Near(l.velocity, {1, 0, 0})) << "local particles are left alone";
    ZQ::EmptyWorldSlots(&world);
    Particle flat = Fresh(true);
    flat.velocity = {1, 0, 0};
    t.Update(&flat, nullptr);
    EXPECT_TRUE(Near(flat.velocity, {0.5f, 0, 0})) << "flat ground only scales the velocity";
}

}  // namespace
}  // namespace ParticleTest
