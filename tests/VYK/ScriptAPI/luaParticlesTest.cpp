// Particle objects, free particle-system instances, the detail level and diplomacy from scripts:
// objects over the world's pools, instances from a particle service the test installs, relations
// over a realm's own diplomacy table or a recording one.
#include "VYK/ScriptAPI/luaParticles.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "VYK/World/geDiplomacy.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Particles/parSystem.h"

namespace VYK {
namespace {

// Knows the one system "fire"; keeps every instance it made and the detail level it was given.
class FakeParticles final : public ZQ::IParticleSystem {
public:
    void LoadSystems() override {}
    void CollectFinished() override {}
    void Simulate() override {}
    void ForgetLiveSystems() override {}
    void ResetClocks() override {}
    // Only the exact, case-sensitive name "fire" yields an instance; any other name gives null,
    // which drives the refusal of ParticlePlace('water', ...). The vector holds unique_ptr, so a
    // returned pointer stays good when a later call makes the vector grow.
    ZQ::Particles::ISystem* CreateSystem(const char* name) override {
        if (std::string(name) != "fire") return nullptr;
        made.push_back(std::make_unique<ZQ::Particles::System>());
        return made.back().get();
    }
    int GetDetail() const override { return detail; }
    // Stored without clamping, so a test sees exactly the number the script passed, even a
    // negative one.
    void SetDetail(int level) override { detail = level; }

    std::vector<std::unique_ptr<ZQ::Particles::System>> made;
    int detail = 100;
};

// Records every relation set and answers with fixed masks.
class RecordingDiplomacy final : public IDiplomacy {
public:
    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return 0; }
    int32_t GetPlayerCount() override { return 4; }
    // The bases 0x100 here and 0x200 in PlayerMask keep the two answers apart: player 3 gives 259
    // here, player 2 gives 514 there, so a binding that calls the wrong one shows up.
    int32_t GetEnemyMask(int32_t player) override { return 0x100 + player; }
    int32_t GetNeutralMask(int32_t) override { return 0; }
    int32_t PlayerMask(int32_t player) override { return 0x200 + player; }
    // Keeps the calls in order and does not feed GetRelation, whose answer depends on its
    // arguments alone.
    void SetRelation(int32_t a, int32_t b, int32_t relation) override { set.emplace_back(a, b, relation); }
    // Not symmetric, so swapped arguments are noticed: (2, 3) gives 23 and (3, 2) gives 32.
    int32_t GetRelation(int32_t a, int32_t b) override { return a * 10 + b; }

    std::vector<std::tuple<int32_t, int32_t, int32_t>> set;
};

class ParticleScript : public ObjectScriptTest::ObjectScript {
protected:
    // The base set-up comes first because the later steps use its Lua state. Both classes get
    // their static data before DefineClass runs for them in the script.
    void SetUp() override {
        ObjectScript::SetUp();
        ObjectTest::MakeClass("ParSystem").classflags = cfLuaObject;
        ObjectTest::MakeClass("Chimney").classflags = cfLuaObject;
        Run("DefineClass('ParSystem') DefineClass('Chimney')");
        // The service is global, so the one it replaces is kept for TearDown to put back.
        m_previous = ZQ::SetParticleSystem(&particles);
        RegisterParticleFunctions(L);
    }
    // The global service must stop pointing at the particles member before the fixture is
    // destroyed, or it would be left dangling.
    void TearDown() override {
        (void)ZQ::SetParticleSystem(m_previous);  // the one before, null for the null object
        ObjectScript::TearDown();
    }
    // The engine object under the script global's "__cobject".
    GameObject* Global(const char* name) {
        // The global must hold something that can be indexed, since lua_getfield raises an error
        // on nil. The two values pushed here are popped together, which leaves the stack as it
        // was; a field that is no userdata gives null.
        lua_getglobal(L, name);
        lua_getfield(L, -1, "__cobject");
        auto* object = static_cast<GameObject*>(lua_touserdata(L, -1));
        lua_pop(L, 2);
        return object;
    }

    FakeParticles particles;

private:
    ZQ::IParticleSystem* m_previous = nullptr;
};

// Only an ending at the very end of the name is dropped: 'Fire.PAR.XML' plays "Fire", while
// 'a.par.xml.bak' stays whole. Without a second argument the class is ParSystem.
TEST_F(ParticleScript, PlaceParticlesMakesAnObjectPlayingTheSystem) {
    const struct {
        const char* call;
        const char* className;
        const char* system;
    } cases[] = {
        {"PlaceParticles('Fire.PAR.XML')", "ParSystem", "Fire"},  // the ending in any case
        {"PlaceParticles('Fire')", "ParSystem", "Fire"},
        {"PlaceParticles('fx/Smoke.par.xml', 'Chimney')", "Chimney", "fx/Smoke"},
        {"PlaceParticles('a.par.xml.bak')", "ParSystem", "a.par.xml.bak"},
        {"PlaceParticles('.par.xml')", "ParSystem", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(std::string("P = ") + c.call + " return IsValid(P)"), "true") << c.call;
        EXPECT_EQ(Reported(), "") << c.call;
        GameObject* object = Global("P");
        // Stops the test here, as the next checks dereference the object.
        ASSERT_NE(object, nullptr) << c.call;
        EXPECT_EQ(object->GetClassName(), QAR::StrID(c.className)) << c.call;
        EXPECT_EQ(object->GetParFile(), QAR::StrID(c.system)) << c.call;
    }
    // A class without static class data makes no object: nil.
    ExpectResults({{"PlaceParticles('Fire', 'Nobody')", "nil"}});
}

TEST_F(ParticleScript, RefusedPlacementsMakeNothing) {
    // Compared again after the refused calls, so an object made before its arguments were rejected
    // would be caught.
    const size_t before = map.entries.size();
    ExpectRefused({
        {"PlaceParticles('')", "", "strlen(pchName) > 0"},
        {"PlaceParticles('', 'Chimney')", "", "strlen(pchName) > 0"},
        {"PlaceParticles('x', '')", "", "strlen(pchClass) > 0"},
        {"PlaceParticles('x', 'Chimney', 'y')", "", "2 expected, got 3"},
        {"PlaceParticles()", "", "2 expected, got 0"},
        {"PlaceParticles(5, {})", "", "'string' expected"},
        {"PlaceParticles({})", "", "'string' expected"},
    });
    EXPECT_EQ(map.entries.size(), before);
}

// Script units are divided by 100: (150, -250, 30) becomes (1.5, -2.5, 0.3). The call hands back
// the very point it was given, not an equal copy.
TEST_F(ParticleScript, ParticlePlaceStartsAnInstanceAtThePointInMetres) {
    EXPECT_EQ(Outcome("local p = point(150, -250, 30) local r = ParticlePlace('fire', p) "
                      "return rawequal(r, p), select('#', ParticlePlace('fire', p))"),
              "true 1");
    EXPECT_EQ(Reported(), "");
    // The script above calls ParticlePlace twice, once for rawequal and once inside select, hence
    // two instances.
    ASSERT_EQ(particles.made.size(), 2u);
    const D3D9::Vec3 at = particles.made[0]->GetPlacement();
    EXPECT_FLOAT_EQ(at.x, 1.5f);
    EXPECT_FLOAT_EQ(at.y, -2.5f);
    EXPECT_FLOAT_EQ(at.z, 0.3f);
    ExpectRefused({
        {"ParticlePlace('water', point(1, 2, 3))", "", "pObj"},
        {"ParticlePlace('fire', 5)", "", "'point' expected"},
        {"ParticlePlace('fire')", "", "2 expected, got 1"},
    });
    EXPECT_EQ(particles.made.size(), 2u);
}

TEST_F(ParticleScript, DetailLevelIsStoredAsGiven) {
    // The rows run in order on one service: the second get reads what the set between them stored.
    ExpectResults({{"GetParticleDetail()", "100"}, {"SetParticleDetail(-7)", ""}, {"GetParticleDetail()", "-7"}});
    ExpectRefused({{"SetParticleDetail('x')", "", "'number' expected"}});
    EXPECT_EQ(particles.detail, -7);
}

// The rows share one table, so their order matters. A player's mask is 1 shifted by its number, so
// player 3 gives 8; once player 0 is its own enemy, GetEnemies(0) is its own bit, 1.
TEST_F(ParticleScript, RelationsOfTheRealmsOnePlayer) {
    Diplomacy diplomacy;
    realm.diplomacy = &diplomacy;
    ExpectResults({
        {"PlayerMask(0), PlayerMask(3)", "1 8"},
        {"GetRelation(0, 0), GetEnemies(0)", "0 0"},
        {"MakeEnemies(0, 0)", ""},
        {"GetRelation(0, 0), GetEnemies(0)", "1 1"},
        {"MakeNeutrals(0, 0)", ""},
        {"GetRelation(0, 0), GetEnemies(0)", "0 0"},
        {"SetRelation(0, 0, 1)", ""},
        {"GetRelation(0, 0), GetEnemies(0)", "1 1"},
    });
    // A refused getter still returns 0, while a refused setter returns nothing.
    ExpectRefused({
        {"GetRelation(0)", "0", "2 expected, got 1"},
        {"PlayerMask('x')", "0", "'number' expected"},
        {"GetEnemies()", "0", "1 expected, got 0"},
        {"SetRelation(0, 0)", "", "3 expected, got 2"},
        {"MakeEnemies(0, 'x')", "", "'number' expected"},
    });
    // The table is a local of this test and the realm belongs to the fixture, so the pointer is
    // cleared before the table goes out of scope.
    realm.diplomacy = nullptr;
}

TEST_F(ParticleScript, RelationsAreSetBothWaysOrOneWay) {
    RecordingDiplomacy diplomacy;
    realm.diplomacy = &diplomacy;
    using Set = std::tuple<int32_t, int32_t, int32_t>;
    ExpectResults({{"MakeEnemies(1, 2)", ""}, {"MakeNeutrals(3, 0)", ""}, {"SetRelation(2, 3, 7)", ""}});
    // MakeEnemies and MakeNeutrals each store the relation in both directions, 1 and 0
    // respectively. SetRelation stores one direction only and passes its value through unchanged,
    // here 7.
    EXPECT_EQ(diplomacy.set, (std::vector<Set>{{1, 2, 1}, {2, 1, 1}, {3, 0, 0}, {0, 3, 0}, {2, 3, 7}}));
    ExpectResults({{"GetRelation(2, 3), PlayerMask(2), GetEnemies(3)", "23 514 259"}});
    realm.diplomacy = nullptr;
}

TEST_F(ParticleScript, WithoutARealmGettersGiveZeroAndSettersDoNothing) {
    SetObjectRealm(nullptr);
    ExpectResults({
        {"MakeEnemies(0, 0)", ""},
        {"SetRelation(0, 0, 1)", ""},
        {"GetRelation(0, 0), PlayerMask(3), GetEnemies(0)", "0 0 0"},
    });
    // A realm without a diplomacy table answers the same.
    SetObjectRealm(&realm);
    ExpectResults({{"GetRelation(0, 0), PlayerMask(3), GetEnemies(0)", "0 0 0"}});
}

}  // namespace
}  // namespace VYK
