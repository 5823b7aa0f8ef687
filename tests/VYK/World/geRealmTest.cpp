// The realm: finding its files by exact extension, held refreshes and their single flush, the
// order of surface re-apply, and persistence with absent parts.
#include "VYK/World/geRealm.h"

#include <gtest/gtest.h>

#include "support/PersistStreams.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geSession.h"
#include "support/NativeRoot.h"

namespace VYK {
namespace {

// Records every call the realm makes of the terrain and walkable surfaces, as one text.
std::string g_calls;

QAR::Box MakeBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return QAR::Box{QAR::Point{x0, y0, QAR::NoZ}, QAR::Point{x1, y1, QAR::NoZ}};
}

// Gives "x0,y0-x1,y1" without heights. A minus sign can stand next to the separator: the box from
// (-10, -10) to (60, 60) reads "-10,-10-60,60".
std::string BoxText(const QAR::Box& b) {
    return std::to_string(b.min.x) + "," + std::to_string(b.min.y) + "-" + std::to_string(b.max.x) + "," +
           std::to_string(b.max.y);
}

class FakeTerrain : public ITerrainModel {
public:
    // Opens no file and always succeeds; the paths are kept so that a test can see which file the
    // realm chose for each role.
    QAR::ErrorCat LoadFiles(const TerrainFiles& f) override {
        files = f;
        g_calls += "load;";
        return nullptr;
    }
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override { return s->Persist(marker); }
    int32_t GetWidth() override { return 1000; }
    int32_t GetHeight() override { return 800; }
    void SetUpdateArea(const QAR::Box& b) override { g_calls += "area " + BoxText(b) + ";"; }
    void ResetUpdateArea() override { g_calls += "reset;"; }
    void RebuildPassability(const QAR::Box& b) override { g_calls += "rebuild " + BoxText(b) + ";"; }
    void InvalidatePassability(const QAR::Box& b) override { g_calls += "invalidate " + BoxText(b) + ";"; }
    void InvalidateHeights(const QAR::Box& b) override { g_calls += "heights " + BoxText(b) + ";"; }

    TerrainFiles files;
    int32_t marker = 77;
};
// The terrain made most recently, not owned here. Tests set it to null before a step to learn
// whether that step made a new one, and must not follow it once its realm is gone.
FakeTerrain* g_lastTerrain = nullptr;

class FakeWalkable : public IWalkableSurfaces {
public:
    void Init(Realm*) override { g_calls += "walk init;"; }
    void Done(const Realm* realm) override {
        g_calls += "walk done;";
        // What the scripts' IsShuttingDown answers meanwhile.
        const GameSession* session = GetGameSession();
        // Adds its text only if a session is installed, this realm is its current one and the
        // realm reports shutting down. Tests that use a realm without a session therefore see just
        // "walk done;".
        if (session && session->GetRealm() == realm && realm->IsShuttingDown()) g_calls += "shutting down;";
    }
    void Invalidate(const QAR::Box& b) override { g_calls += "walk " + BoxText(b) + ";"; }
    void Update() override { g_calls += "walk update;"; }
};
// One static object handed to every realm, so a realm may call Done on it but must not delete it.
FakeWalkable g_walkable;

// Objects to re-apply: (order, name) pairs gathered in this visit order.
std::vector<std::pair<int32_t, std::string>> g_objects;

// Sets only the services the basic tests need. The makers of the map, roads, scene parameters and
// pathfinders stay unset, so a realm built on these has none of those parts; RealmPartsTest adds
// them.
RealmServices FakeServices() {
    RealmServices s;
    s.createTerrain = []() -> ITerrainModel* { return g_lastTerrain = new FakeTerrain(); };
    s.walkableSurfaces = []() -> IWalkableSurfaces* { return &g_walkable; };
    // Adds all of g_objects whatever the boxes are, and logs only the enumeration box. The
    // pointers handed over lead into g_objects, so that vector must not change before the surfaces
    // are applied.
    s.gatherSurfaces = [](IMap*, const QAR::Box& enumBox, const QAR::Box&, ReapplySurfaces& out) {
        g_calls += "gather " + BoxText(enumBox) + ";";
        for (auto& o : g_objects) out.Add(o.first, &o.second);
    };
    // The object is the name string gathered above, and the kinds are written in hex: name "a"
    // with kinds 0x1 gives "apply a 1;".
    s.applySurfaces = [](void* object, uint32_t kinds) {
        char text[32];
        snprintf(text, sizeof text, " %x;", kinds);
        g_calls += "apply " + *static_cast<std::string*>(object) + text;
    };
    // The realm widens the gather box by this on each side, so a refresh of 100,50-300,200 gathers
    // from 90,40-310,210.
    s.maxSurfaceReach = [] { return 10; };
    return s;
}

class RealmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be in place before a test constructs a realm, which takes its parts from the
        // services. A realm local to the test body is gone before TearDown empties them again.
        SetRealmServices(FakeServices());
        g_calls.clear();
        g_objects.clear();
        // The variable is global and outlives a test, so it is set back on both sides; a value
        // left at 1 would hold the refreshes of later tests.
        Vars::config_NoPassability.Set(0);
    }
    void TearDown() override {
        SetRealmServices(RealmServices());
        Vars::config_NoPassability.Set(0);
    }

    void WriteRealm(const char* folder, std::vector<std::string> names) {
        // The content is irrelevant, as the fakes read none of it; only the names count.
        for (const std::string& n : names) dir.Write(std::string(folder) + "/" + n, "x");
    }

    // A loaded realm with its initial whole-terrain refresh flushed.
    std::unique_ptr<Realm> LoadedRealm() {
        WriteRealm("r", {"isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate",
                         "isle.grid.road"});
        auto realm = std::make_unique<Realm>("r");
        // A newly loaded realm holds its refreshes with the whole terrain pending. This ends the
        // hold and flushes; clearing the log afterwards leaves each test with only the calls it
        // causes itself.
        realm->ResumePassEdits();
        g_calls.clear();
        return realm;
    }

    // The realm as a session writes it: a plain object reference.
    static std::string Written(Realm& realm) {
        return TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
            // PersistObject takes a reference to a pointer, so a local one is needed. The ASSERT
            // is allowed here because the lambda returns nothing.
            QAR::IPersistent* p = &realm;
            ASSERT_EQ(s->PersistObject(p), nullptr);
        });
    }
    // The object read back (the caller's, also after a failed read) and the read's result.
    static QAR::IPersistent* ReadBack(const std::string& bytes, QAR::ErrorCat& result) {
        // A failed read can still leave a partly read object in p, so the caller has to delete the
        // result whatever the error says.
        auto in = TestSupport::ReadPersisted(bytes);
        QAR::IPersistent* p = nullptr;
        result = in->PersistObject(p);
        return p;
    }

    TestSupport::ScopedNativeRoot root;
    // Refers into root, so it must stay declared after it.
    const TestSupport::TempDir& dir = root.dir;
};

TEST(RealmFiles, ExtensionIsEverythingFromTheFirstDot) {
    const std::vector<std::string> names = {"a.visible.terrain", "b.terrain", "c.grid.land", "d.land", "e.type"};
    // "a.visible.terrain" comes first in the list and ends in ".terrain", yet its extension is
    // ".visible.terrain", so the search passes on to "b.terrain". In the same way ".land" passes
    // over "c.grid.land". No match gives an empty name.
    EXPECT_EQ(FindFileByExtension(names, ".terrain"), "b.terrain");
    EXPECT_EQ(FindFileByExtension(names, ".visible.terrain"), "a.visible.terrain");
    EXPECT_EQ(FindFileByExtension(names, ".grid.land"), "c.grid.land");
    EXPECT_EQ(FindFileByExtension(names, ".land"), "d.land");
    EXPECT_EQ(FindFileByExtension(names, ".water"), "");
    // A near match is not used even when it is the only file.
    EXPECT_EQ(FindFileByExtension({"only.visible.terrain"}, ".terrain"), "");
}

TEST_F(RealmTest, LoadFindsEachFileForItsOwnExtension) {
    WriteRealm("world", {"isle.visible.terrain", "isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr",
                         "isle.grid.gate", "isle.grid.road", "isle.forced.passable", "isle.water"});
    dir.Write("world/sub.terrain/keep", "");  // a folder is never a realm file
    Realm realm("world");
    EXPECT_EQ(realm.GetFolder(), "world/");
    ASSERT_NE(g_lastTerrain, nullptr);
    const TerrainFiles& f = g_lastTerrain->files;
    EXPECT_EQ(f.heightmap, "world/isle.terrain");
    EXPECT_EQ(f.visibleHeightmap, "world/isle.visible.terrain");
    EXPECT_EQ(f.typeMap, "world/isle.type");
    EXPECT_EQ(f.gridRoad, "world/isle.grid.road");
    EXPECT_EQ(f.forcedPassable, "world/isle.forced.passable");
    // An optional file that is absent leaves its path empty, and loading goes on.
    EXPECT_EQ(f.forcedImpassable, "");
    EXPECT_EQ(f.water, "world/isle.water");
    EXPECT_EQ(realm.GetFilesName(), "isle");
    EXPECT_EQ(realm.GetTerrainBox().max.x, 1000);
    EXPECT_EQ(g_calls, "load;walk init;");  // the whole terrain is held, nothing flushed yet
    // The box comes from the width and height the fake terrain reports, 1000 by 800.
    EXPECT_EQ(BoxText(realm.GetPendingBox()), "0,0-1000,800");
    EXPECT_EQ(realm.GetPendingKinds(), RefreshKind::All);
}

TEST_F(RealmTest, MissingFiles) {
    struct Case {
        std::vector<std::string> files;
        bool loads;
        const char* heightmap;  // when it loads
        const char* visible;
    };
    const Case cases[] = {
        {{"a.visible.terrain", "a.type"}, false, "", ""},
        {{"a.terrain", "a.grid.land"}, false, "", ""},  // no type map
        {{"a.terrain", "a.type"}, true, "x/a.terrain", "x/a.terrain"},  // grids missing: goes on
    };
    for (const Case& c : cases) {
        // Each case needs its own root: in a shared one the second case, which must fail for want
        // of a type map, would find the "a.type" written by the first.
        TestSupport::ScopedNativeRoot caseRoot;
        for (const std::string& n : c.files) caseRoot.dir.Write("x/" + n, "x");
        g_lastTerrain = nullptr;
        Realm realm("x/");
        EXPECT_EQ(realm.GetFolder(), "x/");
        if (!c.loads) {
            // Still null, so the realm gave up before it made a terrain. Resuming and refreshing
            // must then work on an empty terrain box without a terrain to call.
            EXPECT_EQ(g_lastTerrain, nullptr);
            EXPECT_TRUE(realm.GetTerrainBox().IsEmpty());
            realm.ResumePassEdits();
            realm.RefreshTerrainRegion(MakeBox(0, 0, 10, 10), RefreshKind::All);  // nothing to refresh
            continue;
        }
        ASSERT_NE(g_lastTerrain, nullptr);
        EXPECT_EQ(g_lastTerrain->files.heightmap, c.heightmap);
        // With no ".visible.terrain" file the plain heightmap serves for both roles, hence the
        // equal paths in the third case.
        EXPECT_EQ(g_lastTerrain->files.visibleHeightmap, c.visible);
    }
    const char* text = QAR::FindThreadErrorSlot();
    EXPECT_STREQ(text, "Realm Error -> no other information available");
}

TEST_F(RealmTest, TheGameObjectsSeeTheCurrentRealm) {
    GameSession session;
    // Puts the previous session back even when an ASSERT leaves the test early. Being declared
    // after session, it is destroyed first, so the session is uninstalled before it dies.
    struct Installed {
        explicit Installed(GameSession* s) : previous(GetGameSession()) { SetGameSession(s); }
        ~Installed() { SetGameSession(previous); }
        GameSession* previous;
    } installed(&session);
    // Passed to the session, which ends it in DoneRealm below; the test does not delete it.
    auto* realm = new Realm("none/");  // no files: no terrain
    ASSERT_TRUE(session.SetRealm(realm));
    IObjectRealm* view = GetObjectRealm();
    ASSERT_EQ(view, realm->ObjectRealm());
    EXPECT_EQ(view->GetMap(), realm->GetMap());
    EXPECT_FALSE(view->IsShuttingDown());
    // Without a terrain the answer is "no height" and not 0, which would be a real height.
    EXPECT_EQ(view->SampleTerrainHeight(QAR::Point{0, 0, 0}), QAR::NoZ);
    EXPECT_EQ(view->SampleSurfaceHeight(QAR::Point{0, 0, 0}), QAR::NoZ);
    // Pass edits are held as the realm holds them, and given back with the state saved.
    realm->ResumePassEdits();
    // Returns whether edits were already held: false for the first call, true for the second.
    // Handing that value to ResumePassEdits lets nested holders unwind, as true keeps the hold and
    // false ends it.
    EXPECT_FALSE(view->SuspendPassEdits());
    EXPECT_TRUE(realm->IsPassEditSuspended());
    EXPECT_TRUE(view->SuspendPassEdits());
    view->ResumePassEdits(true);
    EXPECT_TRUE(realm->IsPassEditSuspended());
    view->ResumePassEdits(false);
    EXPECT_FALSE(realm->IsPassEditSuspended());
    g_calls.clear();
    ASSERT_TRUE(session.DoneRealm());
    EXPECT_EQ(GetObjectRealm(), nullptr);
    // The realm is current and shutting down while its parts go.
    EXPECT_NE(g_calls.find("walk done;shutting down;"), std::string::npos) << g_calls;
    EXPECT_EQ(session.GetRealm(), nullptr);
}

TEST_F(RealmTest, HeldRefreshesFlushOnceWithTheUnionAndAllKinds) {
    auto realm = LoadedRealm();
    // Each flag starts as the opposite of the expected result, so the checks show that
    // SuspendPassEdits really wrote it.
    bool previous = true;
    realm->SuspendPassEdits(&previous);
    EXPECT_FALSE(previous);
    bool nested = false;
    realm->SuspendPassEdits(&nested);
    EXPECT_TRUE(nested);
    // The held boxes merge into one bounding box: x from min(100, 150) to max(200, 300), y from
    // min(100, 50) to max(200, 150), so 100,50-300,200. The kinds are or-ed: 0x20 | 0x1 = 0x21.
    realm->RefreshTerrainRegion(MakeBox(100, 100, 200, 200), 0x20);
    realm->RefreshTerrainRegion(MakeBox(150, 50, 300, 150), 0x1);
    realm->RefreshTerrainRegion(MakeBox(5, 5, 5, 5), 0x1);  // an empty box adds nothing
    realm->RefreshTerrainRegion(MakeBox(0, 0, 900, 900), 0);  // nor do no kinds
    realm->ResumePassEdits(&nested);  // the inner end keeps holding
    EXPECT_EQ(g_calls, "");
    EXPECT_EQ(BoxText(realm->GetPendingBox()), "100,50-300,200");
    EXPECT_EQ(realm->GetPendingKinds(), 0x21u);
    realm->ResumePassEdits(&previous);
    // Passability is rebuilt before the objects' surfaces are gathered and invalidated after them,
    // all between setting and resetting the update area. No apply appears because g_objects is
    // empty, and no walk call because that kind was not asked for.
    EXPECT_EQ(g_calls,
              "area 100,50-300,200;rebuild 100,50-300,200;gather 90,40-310,210;invalidate 100,50-300,200;reset;");
    // The flush clears what was pending, so a later resume does not repeat it.
    EXPECT_TRUE(realm->GetPendingBox().IsEmpty());
    EXPECT_EQ(realm->GetPendingKinds(), 0u);
}

TEST_F(RealmTest, WalkAloneRebuildsNoPassability) {
    auto realm = LoadedRealm();
    g_objects = {{0, "a"}};
    realm->RefreshTerrainRegion(MakeBox(0, 0, 50, 50), RefreshKind::Walk);
    // The walkable surfaces are brought up to date before the objects are gathered. The Walk kind
    // is not passed on to the objects, hence "apply a 0". The gather box reaches below zero, so it
    // is not clipped to the terrain.
    EXPECT_EQ(g_calls, "area 0,0-50,50;walk 0,0-50,50;walk update;gather -10,-10-60,60;apply a 0;reset;");
}

TEST_F(RealmTest, LowerApplyOrdersFirstAndVisitOrderWithinOne) {
    auto realm = LoadedRealm();
    // Sorted by order, with ties kept as gathered: f, then b and e at -3, d at 0, a and c at 5.
    // INT32_MIN is included because an ordering that subtracts or negates the values would
    // overflow on it.
    g_objects = {{5, "a"}, {-3, "b"}, {5, "c"}, {0, "d"}, {-3, "e"}, {INT32_MIN, "f"}};
    realm->RefreshTerrainRegion(MakeBox(0, 0, 50, 50), 0x1);
    EXPECT_EQ(g_calls, "area 0,0-50,50;gather -10,-10-60,60;apply f 1;apply b 1;apply e 1;apply d 1;apply a 1;"
                       "apply c 1;reset;");
}

TEST_F(RealmTest, NoPassabilityHoldsEveryRefresh) {
    auto realm = LoadedRealm();
    // Set only after loading, since the initial flush in LoadedRealm would otherwise be held back
    // too.
    Vars::config_NoPassability.Set(1);
    realm->SuspendPassEdits();
    realm->RefreshTerrainRegion(MakeBox(0, 0, 50, 50), 0x20);
    realm->ResumePassEdits();
    EXPECT_TRUE(realm->IsPassEditSuspended());
    EXPECT_EQ(g_calls, "");
    // A realm set up without files obeys the variable as well and starts out held.
    Realm empty;
    empty.InitEmpty();
    EXPECT_TRUE(empty.IsPassEditSuspended());
}

TEST_F(RealmTest, PersistRoundTrip) {
    auto realm = LoadedRealm();
    realm->GetDiplomacy()->SetRelation(0, 0, Relation::Enemy);
    // Cleared so that the check below proves the read made a terrain of its own.
    g_lastTerrain = nullptr;
    const std::string bytes = Written(*realm);
    QAR::ErrorCat err = nullptr;
    QAR::IPersistent* p = ReadBack(bytes, err);
    ASSERT_EQ(err, nullptr) << QAR::FindThreadErrorSlot();
    std::unique_ptr<QAR::IPersistent> owned(p);
    auto* back = dynamic_cast<Realm*>(p);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetFolder(), "r/");
    EXPECT_FALSE(back->IsPassEditSuspended());
    ASSERT_NE(back->GetDiplomacy(), nullptr);
    EXPECT_EQ(back->GetDiplomacy()->GetRelation(0, 0), Relation::Enemy);
    ASSERT_NE(g_lastTerrain, nullptr);
    EXPECT_EQ(g_lastTerrain->marker, 77);
    // Reading invalidates the heights of the whole terrain before the walkable surfaces are
    // initialised.
    EXPECT_NE(g_calls.find("heights 0,0-1000,800;walk init;"), std::string::npos);
    // The diplomacy read belongs to the realm: deleting it frees both.
}

TEST_F(RealmTest, FolderBeyondTheLimitIsRefused) {
    auto realm = LoadedRealm();
    std::string bytes = Written(*realm);
    // The folder's length follows the class tag, the fake terrain's marker and the null map.
    const size_t at = bytes.find(std::string("\x02\x00\x00\x00r/", 6));
    ASSERT_NE(at, std::string::npos);
    // Low byte first: 0x01 and 0x10 make 0x1001, which is 16 * 256 + 1. The folder text itself
    // stays as short as it was.
    bytes[at] = 0x01;
    bytes[at + 1] = 0x10;  // 4097
    QAR::ErrorCat err = nullptr;
    QAR::IPersistent* p = ReadBack(bytes, err);
    EXPECT_EQ(err, QAR::Err::PersistError);
    delete p;
}

// The parts a realm makes through its services. Each records its life into g_calls; the map also
// records whether a road system was published while it was read.
class PartMap final : public IMap {
public:
    ~PartMap() override { g_calls += "map gone;"; }
    // A map whose marker is kWalking holds a walking unit: its path names its pathfinder, so the
    // map writes that pathfinder before the realm's own slot for it comes.
    static constexpr int32_t kWalking = 32;
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override {
        if (!s->IsWriting()) g_calls += GetPublishedRoadSystem() ? "map read with roads;" : "map read alone;";
        // The marker goes first, as on reading it decides whether a pathfinder reference follows.
        // Both directions take the same branch, so the stream stays in step.
        QAR_CHECK(s->Persist(marker));
        return marker == kWalking ? QAR::PersistObjectAs(s, walkingOn) : nullptr;
    }
    uint32_t GetClassID() override { return QAR::FourCC("tmap"); }
    void Init(const QAR::Point& s, int32_t r) override {
        size = s;
        reserve = r;
    }
    void GetSize(QAR::Point& out) override { out = size; }
    void Enum(IMapArea*, IMapEnum*) override {}
    void EnumLine(const QAR::Point&, const QAR::Point&, int32_t, IMapEnum*) override {}
    void EnumCircle(const QAR::Point&, int32_t, IMapEnum*) override {}
    void EnumBox(const QAR::Box&, IMapEnum*) override {}
    void EnumAll(IMapEnum*) override {}
    void EnumInvalid(IMapEnum*) override {}
    void EnumOutsideBox(const QAR::Box&, IMapEnum*) override {}
    void EnumOutside(IMapEnum*) override {}
    void Collect(IMapArea*, GameObjectList&, uint32_t, uint32_t) override {}
    void CollectLine(const QAR::Point&, const QAR::Point&, int32_t, GameObjectList&, uint32_t, uint32_t) override {}
    void CollectCircle(const QAR::Point&, int32_t, GameObjectList&, uint32_t, uint32_t) override {}
    void CollectBox(const QAR::Box&, GameObjectList&, uint32_t, uint32_t) override {}
    void CollectAll(GameObjectList&, uint32_t, uint32_t) override {}
    void CollectInvalid(GameObjectList&, uint32_t, uint32_t) override {}
    void CollectOutside(GameObjectList&, uint32_t, uint32_t) override {}
    void Move(GameObject*, const QAR::Point&) override {}
    void Detach(GameObject*) override {}
    void Forget(GameObject*) override {}
    void OnEnumFlagsAdded(GameObject*, uint32_t) override {}
    void OnEnumFlagsRemoved(GameObject*, uint32_t) override {}
    void QueueDelete(GameObject*) override {}
    void CollectGarbage() override {}
    bool TakeMinimapDirtyBox(QAR::Box&) override { return false; }
    void AddMinimapDirty(const QAR::Point&) override {}
    bool TakeBillboardDirtyBox(QAR::Box&) override { return false; }
    void AddBillboardDirty(const QAR::Point&) override {}

    QAR::Point size;
    int32_t reserve = 0;
    int32_t marker = 0;
    IPathfinder* walkingOn = nullptr;  // not owned
};
// Lets the stream make a PartMap when it meets the class ID. The scene parameters and the
// pathfinders are registered likewise, while the terrain and the road system are made through the
// services on reading too.
const QAR::PersistClassRegistration<PartMap> g_registerPartMap;

class PartRoads final : public IRoadSystem {
public:
    ~PartRoads() override { g_calls += "roads gone;"; }
    void AddRoad(GameObject*) override {}
    void RemoveRoad(GameObject*) override {}
    void ReleaseRoad(GameObject*) override {}
    void Update() override {}
};

class PartScene final : public QAR::IPersistent {
public:
    ~PartScene() override { g_calls += "scene gone;"; }
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override { return s->Persist(marker); }
    uint32_t GetClassID() override { return QAR::FourCC("tscn"); }
    int32_t marker = 0;
};
const QAR::PersistClassRegistration<PartScene> g_registerPartScene;

// One class for the three pathfinders, told apart by name.
class PartPathfinder : public IPathfinder {
public:
    ~PartPathfinder() override { g_calls += name + " gone;"; }
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override {
        uint32_t length = uint32_t(name.size());
        QAR_CHECK(s->Persist(length));
        if (!s->IsWriting()) name.assign(length < 16 ? length : 0, '?');
        return s->PersistBytes(name.data(), uint32_t(name.size()));
    }
    uint32_t GetClassID() override { return QAR::FourCC("tpfd"); }
    std::unique_ptr<IPath> FindPath(const QAR::Point&, const QAR::Point*, const QAR::Point*, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t) override {
        return nullptr;
    }
    void InvalidateBox(const QAR::Box& b) override { g_calls += name + " " + BoxText(b) + ";"; }
    IPathfindRealm* GetRealm() override { return realm; }

    std::string name;
    IPathfindRealm* realm = nullptr;
    // Not deleted here and not persisted; only the name survives a round trip.
    IPathfinder* inner = nullptr;
};
const QAR::PersistClassRegistration<PartPathfinder> g_registerPartPathfinder;

PartPathfinder* MakePathfinder(const char* name, IPathfindRealm* realm) {
    auto* pf = new PartPathfinder();
    pf->name = name;
    pf->realm = realm;
    return pf;
}

class RealmPartsTest : public RealmTest {
protected:
    void SetUp() override {
        RealmTest::SetUp();
        // Starts from the basic services, which the base SetUp has already installed, and replaces
        // them with a set that makes every part.
        RealmServices s = FakeServices();
        s.createMap = [](const QAR::Point& size, int32_t reserve) -> IMap* {
            auto* map = new PartMap();
            map->Init(size, reserve);
            // Differs from the default 0, so reading it back proves it came through the stream,
            // and from kWalking, so an ordinary map writes no pathfinder reference.
            map->marker = 31;
            return map;
        };
        s.createRoadSystem = []() -> IRoadSystem* { return new PartRoads(); };
        s.createSceneParams = []() -> QAR::IPersistent* {
            auto* scene = new PartScene();
            scene->marker = 5;
            return scene;
        };
        s.createStraightLinePF = [](Realm* r) -> IPathfinder* { return MakePathfinder("line", r); };
        s.createAStarPF = [](Realm* r) -> IPathfinder* { return MakePathfinder("astar", r); };
        // Wraps the A* pathfinder and takes the realm from it, so that one has to be made first.
        s.createDestlockPF = [](IPathfinder* astar) -> IPathfinder* {
            PartPathfinder* pf = MakePathfinder("destlock", astar->GetRealm());
            pf->inner = astar;
            return pf;
        };
        SetRealmServices(s);
    }
};

TEST_F(RealmPartsTest, LoadingMakesEveryPartForTheRealm) {
    auto realm = LoadedRealm();
    auto* map = dynamic_cast<PartMap*>(realm->GetMap());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size.x, 1000);
    EXPECT_EQ(map->size.y, 800);
    EXPECT_EQ(map->size.z, QAR::NoZ);
    EXPECT_EQ(map->reserve, 12);
    EXPECT_NE(realm->GetRoadSystem(), nullptr);
    EXPECT_NE(realm->GetSceneParams(), nullptr);
    ASSERT_NE(realm->GetDestlockPF(), nullptr);
    // The wrapped pathfinder must be the realm's own and not a second instance.
    EXPECT_EQ(static_cast<PartPathfinder*>(realm->GetDestlockPF())->inner, realm->GetAStarPF());
    EXPECT_EQ(realm->GetStraightLinePF()->GetRealm(), realm.get());
    ASSERT_NE(realm->GetPathfindConfig(), nullptr);
    // The fake terrain is no grid model: the pathfinders get none rather than a wrong one.
    EXPECT_EQ(realm->GetTerrainModel(), nullptr);
    EXPECT_EQ(realm->GetPathfindConfig()->terrain, nullptr);
}

TEST_F(RealmPartsTest, PassabilityRefreshesReachBothSearchingPathfinders) {
    auto realm = LoadedRealm();
    realm->RefreshTerrainRegion(MakeBox(1, 2, 3, 4), RefreshKind::Walk);
    // A refresh of the Walk kind alone changes no passability, so the searching pathfinders are
    // left alone.
    EXPECT_EQ(g_calls.find("astar"), std::string::npos) << g_calls;
    realm->RefreshTerrainRegion(MakeBox(1, 2, 3, 4), 0x20);
    // The pathfinders are told after the terrain's own passability is invalidated. A search is
    // used because the log still holds the calls of the first refresh.
    EXPECT_NE(g_calls.find("invalidate 1,2-3,4;astar 1,2-3,4;line 1,2-3,4;reset;"), std::string::npos) << g_calls;
    EXPECT_EQ(g_calls.find("destlock 1,2"), std::string::npos) << g_calls;
}

TEST_F(RealmPartsTest, DestroyedMapFirstAndDestlockBeforeItsAStar) {
    auto realm = LoadedRealm();
    realm.reset();
    // The map goes before the roads and pathfinders because what it holds may refer to them, as
    // walkingOn does. Destlock keeps a pointer to the A* pathfinder, so it goes before it.
    EXPECT_EQ(g_calls, "walk done;scene gone;map gone;roads gone;line gone;destlock gone;astar gone;");
}

TEST_F(RealmPartsTest, PersistRoundTripOfTheParts) {
    auto realm = LoadedRealm();
    const std::string bytes = Written(*realm);
    g_calls.clear();
    QAR::ErrorCat err = nullptr;
    QAR::IPersistent* p = ReadBack(bytes, err);
    ASSERT_EQ(err, nullptr) << QAR::FindThreadErrorSlot();
    std::unique_ptr<Realm> back(dynamic_cast<Realm*>(p));
    ASSERT_NE(back, nullptr);
    // The road system has to be made and published before the map is read, and withdrawn again
    // once the read is over, which the next check shows.
    EXPECT_NE(g_calls.find("map read with roads;"), std::string::npos) << g_calls;
    EXPECT_EQ(GetPublishedRoadSystem(), nullptr);
    EXPECT_NE(back->GetRoadSystem(), nullptr);
    ASSERT_NE(dynamic_cast<PartMap*>(back->GetMap()), nullptr);
    EXPECT_EQ(static_cast<PartMap*>(back->GetMap())->marker, 31);
    ASSERT_NE(dynamic_cast<PartScene*>(back->GetSceneParams()), nullptr);
    EXPECT_EQ(static_cast<PartScene*>(back->GetSceneParams())->marker, 5);
    const struct {
        IPathfinder* pf;
        const char* name;
    } pathfinders[] = {{back->GetStraightLinePF(), "line"}, {back->GetAStarPF(), "astar"},
                       {back->GetDestlockPF(), "destlock"}};
    for (const auto& c : pathfinders) {
        ASSERT_NE(c.pf, nullptr) << c.name;
        // All three share one class ID, so the name is what shows that each object came back in
        // its own slot.
        EXPECT_EQ(static_cast<PartPathfinder*>(c.pf)->name, c.name);
    }
    EXPECT_NE(back->GetPathfindConfig(), nullptr);
}

TEST_F(RealmPartsTest, APathfinderTheMapNamedFirstIsTakenOverByItsSlot) {
    // A savegame made while a unit walks: the map is written before the pathfinder slots.
    auto realm = LoadedRealm();
    auto* map = static_cast<PartMap*>(realm->GetMap());
    map->marker = PartMap::kWalking;
    // The realm's own pathfinder, so the stream meets one object twice: first through the map,
    // then in the realm's slot.
    map->walkingOn = realm->GetAStarPF();
    const std::string bytes = Written(*realm);
    QAR::ErrorCat err = nullptr;
    std::unique_ptr<Realm> back(dynamic_cast<Realm*>(ReadBack(bytes, err)));
    ASSERT_EQ(err, nullptr) << QAR::FindThreadErrorSlot();
    ASSERT_NE(back, nullptr);
    auto* readMap = static_cast<PartMap*>(back->GetMap());
    ASSERT_NE(readMap->walkingOn, nullptr);
    EXPECT_EQ(readMap->walkingOn, back->GetAStarPF());  // one object, owned by the realm alone
    EXPECT_EQ(static_cast<PartPathfinder*>(back->GetAStarPF())->name, "astar");
    EXPECT_EQ(static_cast<PartPathfinder*>(back->GetStraightLinePF())->name, "line");
    g_calls.clear();
    back.reset();
    // Each part is logged once. If both the map and the slot had led to separate or doubly owned
    // pathfinders, this exact text would not come out.
    EXPECT_EQ(g_calls, "walk done;scene gone;map gone;roads gone;line gone;destlock gone;astar gone;");
}

TEST_F(RealmPartsTest, PartReadAsAnEarlierObjectIsRefused) {
    // Has to come before LoadedRealm: a realm made with the full services would write real parts,
    // and the run of null references searched for below would not be there.
    SetRealmServices(FakeServices());
    auto realm = LoadedRealm();
    std::string bytes = Written(*realm);
    // The three pathfinders and the scene parameters are null references; the scene's becomes a
    // reference to object 0, the realm itself, which would then own itself.
    const std::string nulls = "avniavniavniavni";
    const size_t at = bytes.find(nulls);
    ASSERT_NE(at, std::string::npos);
    // Each null reference takes 4 bytes, so 12 skips the three pathfinders and reaches the
    // scene's. The replacement has 8 bytes, a tag and a 32-bit index 0, with the size given
    // because of its zero bytes.
    bytes.replace(at + 12, 4, std::string("acse\0\0\0\0", 8));
    QAR::ErrorCat err = nullptr;
    QAR::IPersistent* p = ReadBack(bytes, err);
    EXPECT_EQ(err, QAR::Err::PersistError);
    // The failed read still hands back the realm. Its scene slot must be empty, or deleting the
    // realm would delete it again through that slot.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<Realm*>(p)->GetSceneParams(), nullptr);
    delete p;
}

TEST_F(RealmPartsTest, MissingPartsAreSkippedOnBothSides) {
    // A build that makes none of the parts writes null references and reads them back as such.
    SetRealmServices(FakeServices());
    auto realm = LoadedRealm();
    const std::string bytes = Written(*realm);
    QAR::ErrorCat err = nullptr;
    QAR::IPersistent* p = ReadBack(bytes, err);
    ASSERT_EQ(err, nullptr) << QAR::FindThreadErrorSlot();
    std::unique_ptr<Realm> back(dynamic_cast<Realm*>(p));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetMap(), nullptr);
    EXPECT_EQ(back->GetAStarPF(), nullptr);
    EXPECT_EQ(back->GetSceneParams(), nullptr);
    // The diplomacy does not come from a service, so it is there even when every optional part is
    // absent.
    EXPECT_NE(back->GetDiplomacy(), nullptr);
}

}  // namespace
}  // namespace VYK
