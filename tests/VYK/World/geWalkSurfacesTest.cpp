// The walkable-surface cache over real game objects on a real object map: which objects count,
// their walk surfaces turned into the world at the animation clock, and the realms' view.
#include "VYK/World/geWalkSurfaces.h"

#include <gtest/gtest.h>

#include <functional>

#include "Nav/NavWorld.h"
#include "VYK/Map/mapWalkable.h"
#include "VYK/World/geRealm.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;
namespace Walk = VYK::WalkableSurfaces;

// The lowest bit is the live bit, which has to be given here because AddClass overwrites the class
// flags as a whole.
constexpr uint32_t kWalkFlags = VYK::efWalkable | VYK::efSurfaces | VYK::efVisible | 1u;
constexpr int32_t kGround = 100;

// A flat rectangle of the entity's coordinates, half sizes hx and hy, at height z.
std::vector<VYK::Entity::Surface> Deck(int32_t hx, int32_t hy, int32_t z) {
    // Two triangles share the diagonal from (-hx, -hy) to (hx, hy), so a sample at the object's
    // centre falls on their common edge.
    return {EntityTest::Triangle({-hx, -hy, z}, {-hx, hy, z}, {hx, hy, z}),
            EntityTest::Triangle({-hx, -hy, z}, {hx, hy, z}, {hx, -hy, z})};
}

// A 3200-unit map with a flat terrain at 100 and the classes "Deck" (a 400-unit square walk
// surface 300 above the object), "Plank" (800 x 200 at 300) and "Bare" (no walk surface), all
// walkable. The cache reads the objects through the real source.
class WalkObjects : public NavTest::NavWorld {
protected:
    // The classes and the filled terrain come before Init, which receives the terrain's address.
    // Both height maps get the same value, so the ground reads 100 whichever of them is used.
    WalkObjects() {
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        AddClass("Deck", Deck(200, 200, 300));
        AddClass("Plank", Deck(400, 100, 300));
        AddClass("Bare", {});
        EXPECT_TRUE(terrain.Allocate(17, 17));
        const VYK::TerrainSizes& s = terrain.GetSizes();
        std::fill_n(terrain.GetVisibleHeightMap(), size_t(s.w) * size_t(s.h), uint16_t(kGround));
        std::fill_n(terrain.GetHeightMap(), size_t(s.w) * size_t(s.h), uint16_t(kGround));
        Walk::Init(Point{3200, 3200, NoZ}, &terrain, &VYK::GetObjectWalkSurfaces());
    }
    // The cache is released first. The class records outlive the fixture while m_entities frees
    // the entities after this body, so the records' raw pointers are cleared here.
    ~WalkObjects() override {
        Walk::Done();
        Walk::Update();
        for (const char* name : {"Deck", "Plank", "Bare"}) VYK::FindStaticClassData(QAR::StrID(name))->entity = nullptr;
        EntityTest::ResetEntityTables();
    }
    // The record gets a raw pointer and m_entities keeps the ownership; moving the unique_ptr does
    // not move the entity. The radius 420 covers both shapes: a plank corner lies sqrt(400² +
    // 100²), about 412, from the centre, a deck corner about 283.
    void AddClass(const char* name, std::vector<VYK::Entity::Surface> walk) {
        std::unique_ptr<VYK::Entity> e = EntityTest::MakeSingle(name);
        e->states[0].surfaces[VYK::kSurfaceKindWalk] = std::move(walk);
        e->states[0].surfacesRadius = 420;
        VYK::StaticClassData& data = ObjectTest::MakeClass(name);
        data.enumflags = kWalkFlags;
        data.entity = e.get();
        m_entities.push_back(std::move(e));
    }
    // State 0 is the one AddClass gives surfaces to; any other index would find no walk surface.
    GameObject* Place(const char* className, const Point& at) {
        GameObject* o = Make(className, at);
        o->m_state = 0;
        return o;
    }
    // Changing an object in these tests does not by itself refresh the heights read: the whole map
    // is marked first and Update then recomputes it. The box ends at 3199, the last coordinate
    // inside the 3200-unit map.
    void Rebuild() {
        Walk::Invalidate(QAR::Box{{0, 0, NoZ}, {3199, 3199, NoZ}});
        Walk::Update();
    }
    static int32_t At(int32_t x, int32_t y) { return Walk::GetHeight(x, y, false); }
    // The owner starts as null, so ground without an object on it reads as null.
    static GameObject* OwnerAt(int32_t x, int32_t y) {
        GameObject* owner = nullptr;
        Walk::GetHeight(x, y, false, &owner);
        return owner;
    }

    VYK::TerrainModel terrain;
    // Owns the entities the class records point to, in the order of the AddClass calls: the deck's
    // is at index 0.
    std::vector<std::unique_ptr<VYK::Entity>> m_entities;
};

TEST_F(WalkObjects, WhichObjectsStandAsGround) {
    struct Case {
        const char* what;
        std::function<void(GameObject*)> change;
        int32_t height;  // at the object's centre
    } cases[] = {
        {"walkable, with surfaces, visible", [](GameObject*) {}, 1300},
        {"not walkable", [](GameObject* o) { o->ClearEnumFlags(VYK::efWalkable); }, kGround},
        {"not visible", [](GameObject* o) { o->ClearEnumFlags(VYK::efVisible); }, kGround},
        {"no surfaces", [](GameObject* o) { o->ClearEnumFlags(VYK::efSurfaces); }, kGround},
        {"a template", [](GameObject* o) { o->SetEnumFlags(VYK::efTemplate); }, kGround},
        {"a state the entity lacks", [](GameObject* o) { o->m_state = 3; }, kGround},
        {"raised by its own height", [](GameObject* o) { o->m_ptPos.z = 1500; }, 1800},
    };
    // The deck's surface lies 300 above its object, so z 1000 gives 1300 and z 1500 gives 1800.
    // Each case changes one thing on a fresh object, and a refused object must leave the terrain's
    // 100.
    for (const Case& c : cases) {
        GameObject* o = Place("Deck", Point{1600, 1600, 1000});
        c.change(o);
        Rebuild();
        EXPECT_EQ(At(1600, 1600), c.height) << c.what;
        // The deck ends at 1600 + 200 = 1800, so 1850 is 50 units past its edge.
        EXPECT_EQ(At(1850, 1600), kGround) << c.what << ": beside the deck";
        EXPECT_EQ(OwnerAt(1600, 1600), c.height == kGround ? nullptr : o) << c.what;
        // The object goes before the next case, or its deck would still be found where that case
        // expects bare ground.
        VYK::DestroyGameObject(o, false);
        map.CollectGarbage();
    }
    // A class without walk surfaces gives nothing even with every flag.
    Place("Bare", Point{1600, 1600, 1000});
    Rebuild();
    EXPECT_EQ(At(1600, 1600), kGround);
}

TEST_F(WalkObjects, AttachChainMustOfferSurfacesAndNoTemplate) {
    struct Case {
        const char* what;
        // Flags to clear or set on the two ancestors; 0 changes nothing. The child itself keeps
        // its full set, so each refusal comes from higher up the chain.
        uint32_t clearParent, setParent, setGrandparent;
        bool offers;
    } cases[] = {
        {"whole chain with surfaces", 0, 0, 0, true},
        {"parent without surfaces", VYK::efSurfaces, 0, 0, false},
        {"parent a template", 0, VYK::efTemplate, 0, false},
        {"grandparent a template", 0, 0, VYK::efTemplate, false},
    };
    for (const Case& c : cases) {
        GameObject* top = Place("Deck", VYK::kInvalidPos);
        GameObject* parent = Place("Deck", VYK::kInvalidPos);
        GameObject* child = Place("Deck", VYK::kInvalidPos);
        // The links are written straight into the extra data, child to parent to top; only the
        // upward pointers are set.
        parent->EnsureEx()->m_pParent = top;
        child->EnsureEx()->m_pParent = parent;
        parent->ClearEnumFlags(c.clearParent);
        parent->SetEnumFlags(c.setParent);
        top->SetEnumFlags(c.setGrandparent);
        EXPECT_EQ(VYK::ChainOffersSurfaces(child), c.offers) << c.what;
        // The hand-made links are cut again, so no object is destroyed with one still in place.
        child->Ex()->m_pParent = nullptr;
        parent->Ex()->m_pParent = nullptr;
    }
}

TEST_F(WalkObjects, SurfacesTurnWithTheObjectAndTakeItsShapeshifterEntity) {
    // Unturned, the plank covers x 1200..2000 and y 1500..1700: (1950, 1600) is on it and (1600,
    // 1950) is beside it.
    GameObject* plank = Place("Plank", Point{1600, 1600, 0});
    Rebuild();
    EXPECT_EQ(At(1950, 1600), 300) << "along x before the turn";
    EXPECT_EQ(At(1600, 1950), kGround);

    plank->SetAngleDegrees(90, plank->GetAnimTime(), 0);
    Rebuild();
    EXPECT_EQ(At(1950, 1600), kGround) << "turned a quarter: the plank runs along y";
    EXPECT_EQ(At(1600, 1950), 300);

    // The scale is in percent and the quarter turn still holds: the half length 400 becomes 800,
    // so the plank reaches y 2400, and its height 300 becomes 600.
    plank->SetScale(200);
    Rebuild();
    EXPECT_EQ(At(1600, 2350), 600) << "twice as long and twice as high";

    plank->SetAngleDegrees(0, plank->GetAnimTime(), 0);
    plank->SetScale(100);
    // The shapeshifter entity takes the place of the class's own one. The deck reaches only to
    // 1800 in x, but (1750, 1750) is on it while the plank's edge is at y 1700.
    plank->EnsureEx()->m_pShapeshifterEntity = m_entities[0].get();  // the deck's
    Rebuild();
    EXPECT_EQ(At(1950, 1600), kGround) << "the deck's square, not the plank";
    EXPECT_EQ(At(1750, 1750), 300);
}

TEST_F(WalkObjects, AMovingObjectStandsWhereItIsAtTheAnimationClock) {
    GameObject* deck = Place("Deck", Point{800, 1600, 0});
    // The clocks are set before the move starts, so it runs from 0 to 1000. At 500 the deck is at
    // 800 + (2400 - 800) / 2 = 1600 and covers x 1400..1800, which leaves both ends of the way
    // bare.
    clock.gameTime = clock.animTime = 0;
    deck->SetPos(Point{2400, 1600, 0}, 0, 1000);
    clock.gameTime = clock.animTime = 500;
    Rebuild();
    EXPECT_EQ(At(1600, 1600), 300) << "half way";
    EXPECT_EQ(At(800, 1600), kGround);
    EXPECT_EQ(At(2400, 1600), kGround);
}

TEST_F(WalkObjects, OnlyTheFirst64SurfacesCountAndFarObjectsAreLeftOut) {
    std::vector<VYK::Entity::Surface> many;
    // Each deck is two triangles, so 32 of them fill the limit of 64 exactly. The pair at 900
    // comes after them; if it counted, the height would read 900 and not 300.
    for (int i = 0; i < 32; ++i) {
        const std::vector<VYK::Entity::Surface> d = Deck(200, 200, 300);
        many.insert(many.end(), d.begin(), d.end());
    }
    const std::vector<VYK::Entity::Surface> high = Deck(200, 200, 900);
    many.insert(many.end(), high.begin(), high.end());  // surfaces 65 and 66
    AddClass("Tower", many);
    Place("Tower", Point{1600, 1600, 0});
    Rebuild();
    EXPECT_EQ(At(1600, 1600), 300);

    // An object whose extent (position ± surface radius) misses the cell box is not collected,
    // though the search box holds it.
    std::vector<VYK::WalkObject> found;
    // The object's extent ends at 1600 + 420 = 2020: a cell box starting at 2100 misses it, the
    // one starting at 2000 below does not.
    VYK::GetObjectWalkSurfaces().Collect(QAR::Box{{0, 0, NoZ}, {3200, 3200, NoZ}},
                                         QAR::Box{{2100, 0, NoZ}, {3200, 3200, NoZ}}, found);
    EXPECT_TRUE(found.empty());
    VYK::GetObjectWalkSurfaces().Collect(QAR::Box{{0, 0, NoZ}, {3200, 3200, NoZ}},
                                         QAR::Box{{2000, 0, NoZ}, {3200, 3200, NoZ}}, found);
    ASSERT_EQ(found.size(), 1u);
    // The list holds three points for each surface, 64 × 3 = 192 in all.
    EXPECT_EQ(found[0].triangles.size(), 64u * 3u);
}

TEST_F(WalkObjects, RealmsStandOnTheCacheOnlyWhileItServesThem) {
    VYK::Realm served, other;
    VYK::IWalkableSurfaces& binding = Walk::ForRealms();
    const VYK::RealmServices saved = VYK::GetRealmServices();
    VYK::RealmServices services = saved;
    // Realms reach the cache through this service, so it has to be set before one is bound or
    // sampled.
    services.walkableSurfaces = []() -> VYK::IWalkableSurfaces* { return &Walk::ForRealms(); };
    VYK::SetRealmServices(services);

    // The source is given before the binding, which has no source parameter of its own.
    Walk::SetRealmSource(&VYK::GetObjectWalkSurfaces());
    binding.Init(&served);  // a realm without map or terrain: everything at 0
    EXPECT_EQ(served.ObjectRealm()->SampleWalkableHeight(Point{10, 10, NoZ}), 0);
    // A realm the cache does not serve gets INT32_MIN, which cannot be mistaken for the served
    // realm's height 0.
    EXPECT_EQ(other.ObjectRealm()->SampleWalkableHeight(Point{10, 10, NoZ}), INT32_MIN);
    binding.Done(&other);  // serves another realm: stays
    EXPECT_EQ(served.ObjectRealm()->SampleWalkableHeight(Point{10, 10, NoZ}), 0);
    binding.Done(&served);
    EXPECT_EQ(served.ObjectRealm()->SampleWalkableHeight(Point{10, 10, NoZ}), INT32_MIN);
    EXPECT_FALSE(Walk::IsBound());

    VYK::SetRealmServices(saved);
    Walk::SetRealmSource(nullptr);
    // The fixture's binding comes back for its tear-down.
    Walk::Init(Point{3200, 3200, NoZ}, &terrain, &VYK::GetObjectWalkSurfaces());
}

// A realm that goes while the cache serves another (the old realm of a world change, deleted after
// the new one was bound) leaves the cache to the realm it serves.
TEST_F(WalkObjects, ARealmThatGoesReleasesOnlyTheCacheThatServesIt) {
    const VYK::RealmServices saved = VYK::GetRealmServices();
    VYK::RealmServices services = saved;
    services.walkableSurfaces = []() -> VYK::IWalkableSurfaces* { return &Walk::ForRealms(); };
    VYK::SetRealmServices(services);
    Walk::SetRealmSource(&VYK::GetObjectWalkSurfaces());
    {
        // The inner scope ends the served realm while the services are still the test's own, so
        // its destructor can reach the cache.
        VYK::Realm served;
        Walk::ForRealms().Init(&served);
        // This realm was never bound, and its end must leave the served one's binding alone.
        delete new VYK::Realm();
        EXPECT_TRUE(Walk::IsBound());
        EXPECT_EQ(served.ObjectRealm()->SampleWalkableHeight(Point{10, 10, NoZ}), 0);
    }
    EXPECT_FALSE(Walk::IsBound());  // the served realm's own end releases it

    VYK::SetRealmServices(saved);
    Walk::SetRealmSource(nullptr);
    // The binding went with the served realm, so the fixture's own is made again for its
    // destructor to release.
    Walk::Init(Point{3200, 3200, NoZ}, &terrain, &VYK::GetObjectWalkSurfaces());
}

}  // namespace
