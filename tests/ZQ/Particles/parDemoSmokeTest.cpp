// The demo's chimney smoke, stepped as the particle thread steps it: its puffs rise, drift, grow
// and fade out at the end of their life; seeded draws.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <fstream>
#include <iterator>

#include "BuildInfo.h"

#include "ParticleFixture.h"
#include "ParticleWorldFake.h"

namespace ParticleTest {
namespace {

// Loads two particle files from the source tree and steps their systems directly, without the
// manager's clock, so each Step is exactly one 50 ms step. The first case checks the look of the
// smoke after five seconds; the second checks that a file with every behaviour loads whole and
// keeps its particles within sane values.
class DemoSmoke : public ManagerFixture {};

TEST_F(DemoSmoke, PuffsRiseGrowAndFadeOut) {
    const std::filesystem::path file =
        std::filesystem::path(ENGINE_SOURCE_DIR) / "data/demo/loose/Particles/ChimneySmoke.par.xml";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    Load("Particles/ChimneySmoke.par.xml",
         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    System* smoke = CreateSystem("particles/chimneysmoke");
    ASSERT_NE(smoke, nullptr);
    // An unknown behaviour ends the parse and leaves a shorter system, so the count shows that the
    // whole file was taken.
    ASSERT_EQ(smoke->GetBehaviorCount(), 6) << "emitter, gravity, wind, resize, fade, rename";
    const Matrix chimney = D3D9::MatrixTranslation(100, 200, 10);
    const Matrix view = D3D9::MatrixTranslation(-100, -200, 0);  // the camera 10 m below: full rate
    smoke->SetWorldTransform(&chimney, &view);
    // Time and step both start at 0 to match the hand-made steps below, which pass 50 ms for each
    // step number.
    smoke->SetCreationTime(0);
    smoke->SetStartStep(0);
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(smoke->Step(i, i * 50));

    const ParticleArray& puffs = smoke->GetParticles();
    ASSERT_GT(puffs.size(), 10u);
    int old = 0, ending = 0;
    for (const Particle& p : puffs) {
        // 20 steps of 50 ms are one second, enough for rise and growth to show; younger puffs are
        // left out.
        if (p.age >= 20) {
            ++old;
            EXPECT_GT(p.position.z, 10 + 0.5f) << "risen above the chimney after a second";
            EXPECT_GT(p.sizeX, 0.7f) << "grown past any start size";
        }
        if (p.lifetime - p.age <= 2) {
            ++ending;
            EXPECT_LT(p.colour >> 24, 20u) << "nearly faded out at the end of its life";
        }
        EXPECT_NE(p.position.x, 100.0f) << "the wind moves global puffs";
    }
    EXPECT_GT(old, 5);
    EXPECT_GT(ending, 0) << "the presimulated puffs reach their end within the run";
    smoke->Release();
}

// The fuzz seed that names every behaviour loads them all and steps over a faked terrain.
TEST_F(DemoSmoke, EveryBehaviourLoadsAndSteps) {
    const std::filesystem::path file =
        std::filesystem::path(ENGINE_SOURCE_DIR) / "fuzz/corpus/particle_file/EveryBehavior.par.xml";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SlopeWorld world;
    world.polyline = {{0, 0, 0}, {500, 0, 0}};
    ZQ::FillWorldSlots(&world);
    // Declared after the world and so destroyed before it, which clears the global slots while the
    // world they point to still exists. This also holds when a failed ASSERT leaves the case
    // early.
    struct Uninstall {
        ~Uninstall() {
            ZQ::SetParticleWorld(nullptr);
            ZQ::SetGroundHeights(nullptr);
        }
    } uninstall;
    bool failed = true;
    std::unique_ptr<System> all(GetManager()->ParseBytes(xml.data(), uint32_t(xml.size()), "Particles/all.par.xml", &failed));
    EXPECT_FALSE(failed);
    ASSERT_EQ(all->GetBehaviorCount(), 34);
    // The parsed system serves as the template; only its clone is stepped.
    std::unique_ptr<System> s(all->Clone());
    int owner = 0;
    s->SetOwner(&owner);
    EXPECT_TRUE(s->IsFinished());
    const Matrix w = D3D9::MatrixTranslation(3, 4, 5);
    const Matrix view = D3D9::MatrixTranslation(-3, -4, 0);
    // Keeps the highest count over all steps, since particles die along the way and the last step
    // alone could show few.
    size_t most = 0;
    for (int i = 1; i <= 60; ++i) {
        s->SetWorldTransform(&w, &view);
        ASSERT_TRUE(s->Step(i, i * 50));
        most = std::max(most, s->GetParticles().size());
        for (const Particle& p : s->GetParticles()) {
            // A value that is not finite would carry on into later steps, so each step is checked
            // and the first bad one stops the case.
            ASSERT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z));
            ASSERT_LT(p.frameRow, 2);
        }
    }
    EXPECT_GT(most, 5u);
    EXPECT_TRUE(s->GetBehavior(0)->GetRenderParams()->alignToDirection) << "the emitter shares bin a";
}

}  // namespace
}  // namespace ParticleTest
