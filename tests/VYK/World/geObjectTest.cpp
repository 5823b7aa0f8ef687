// Game object records: extensions, flags and lists, enumeration flags against the map's copy, fade
// ranges, statistics and the pools.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "QAR/crHooks.h"
#include "QAR/memFixedAlloc.h"
#include "VYK/App/appGame.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "World/geObjectTestSupport.h"
#include "support/PersistStreams.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"

namespace {

using namespace ObjectTest;
using VYK::GameObject;

// Most tests here need just one plain class, so Tree is registered with default data; tests that
// need fade distances, radii or an entity add a class of their own.
class GameObjectTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        MakeClass("Tree");
    }
};

TEST_F(GameObjectTest, FreshObjectReadsNeutralValuesWithoutOwnExtension) {
    GameObject* object = Make("Tree", {100, 200, QAR::NoZ});
    // The getters below therefore read one extension shared by all objects that have none of their
    // own. Its values must be neutral, such as speed and weight 100.
    EXPECT_TRUE(object->SharesDefaultEx());
    EXPECT_EQ(object->Ex()->m_BaseChannel.speed[0], 100);
    EXPECT_EQ(object->Ex()->m_BaseChannel.weight[0], 100);
    EXPECT_EQ(object->GetAnimSpeedModifier(), 100);
    EXPECT_EQ(object->GetParent(), nullptr);
    EXPECT_FALSE(object->Ex()->IsMoving());
    EXPECT_EQ(object->GetChannelState(3), -1);
    EXPECT_EQ(object->GetChannelFlags(0), 0);
    // An absent channel answers -1, which has every bit set. That is why IsChannelReversed(3)
    // below is true while the existing channel 0 is not reversed.
    EXPECT_EQ(object->GetChannelFlags(3), -1);
    EXPECT_FALSE(object->IsChannelReversed(0));
    EXPECT_TRUE(object->IsChannelReversed(3));
    int32_t loopStart = 0, loopEnd = 0;
    object->GetSoundLoopPoints(loopStart, loopEnd);
    EXPECT_EQ(loopStart, -1);
    EXPECT_EQ(loopEnd, -1);
    EXPECT_EQ(object->GetCurrentLOD(), -1);
    EXPECT_EQ(object->GetUserDataEx(8), 0);
    EXPECT_EQ(object->GetAttach(0), nullptr);
    EXPECT_EQ(object->m_scale, 100);
    EXPECT_EQ(object->m_ColorModifier, 0x64646464u);
    EXPECT_EQ(object->GetEnumFlags() & 1u, 1u);
}

TEST_F(GameObjectTest, OwnExtensionCarriesStateAndBornTimes) {
    // The clock is set before the object exists and stays still, so both born times can be
    // compared exactly.
    clock.gameTime = 1234;
    clock.animTime = 77;
    GameObject* object = Make("Tree");
    // Without an own extension the state lives in the object alone; EnsureEx has to carry it over
    // into the base channel of the new extension.
    object->m_state = 2;
    VYK::GameObjectEx* ex = object->EnsureEx();
    EXPECT_FALSE(object->SharesDefaultEx());
    // A second call must return the same extension, or pointers and values taken from the first
    // would be lost.
    EXPECT_EQ(object->EnsureEx(), ex);
    EXPECT_EQ(ex->m_BaseChannel.state, 2);
    EXPECT_EQ(object->GetBornTime(), 1234);
    EXPECT_EQ(object->GetBornAnimTime(), 77);
}

TEST_F(GameObjectTest, PristineTwinShowsNoWritesIntoTheSharedDefault) {
    GameObject* a = Make("Tree", {10, 10, QAR::NoZ});
    GameObject* b = Make("Tree");
    // Setting a player, writing through EnsureEx, updating the fade range and destroying an object
    // are each followed here because any of them could write to the shared extension by mistake,
    // and that would change all objects without their own.
    a->SetPlayer(3);
    b->EnsureEx()->m_color = 5;
    a->UpdateDistanceModifiers();
    VYK::DestroyGameObject(b, true);
    LogCapture log;
    // What is passed is the untouched twin of the shared default, so a reported difference would
    // mean that one of the calls above wrote into the default itself.
    VYK::GameObjectEx::ReportDifferences(VYK::GetPristineGameObjectEx());
    const std::string text = log.Text();
    EXPECT_EQ(text.find("member is different"), std::string::npos) << text;
}

TEST_F(GameObjectTest, ReportDifferencesNamesTheWrittenMembers) {
    GameObject* object = Make("Tree");
    object->SetPlayer(2);
    object->EnsureEx()->m_color = 1;
    LogCapture log;
    VYK::GameObjectEx::ReportDifferences(*object->Ex());
    const std::string text = log.Text();
    EXPECT_NE(text.find("\tm_nPlayer member is different"), std::string::npos) << text;
    EXPECT_NE(text.find("\tm_color member is different"), std::string::npos) << text;
    // The modulation was not touched, so its absence shows that the report names the changed
    // members and not simply all of them.
    EXPECT_EQ(text.find("m_siModulation member"), std::string::npos) << text;
}

TEST_F(GameObjectTest, ListMembershipChangesOnlyOnTheFlagEdges) {
    struct Case {
        uint32_t flag;
        VYK::ObjectRenderList& list;
    };
    for (const Case& c : {Case{VYK::gofAlwaysRenderable, VYK::GetAlwaysRenderableList()},
                          Case{VYK::gofAttachedToCamera, VYK::GetCameraList()}}) {
        GameObject* object = Make("Tree");
        // Counting instead of searching also catches an object that was entered twice.
        auto count = [&] { return std::count(c.list.objects.begin(), c.list.objects.end(), object); };
        object->SetFlags(c.flag);
        // The bit is already set, so this must not enter the object a second time; the repeated
        // ClearFlags below checks the same for leaving.
        object->SetFlags(c.flag);
        EXPECT_EQ(count(), 1) << std::hex << c.flag;
        object->ClearFlags(c.flag);
        EXPECT_EQ(count(), 0);
        object->ClearFlags(c.flag);
        EXPECT_EQ(count(), 0);
        object->SetFlags(c.flag);
        // Deleted with the flag still set: a pointer left in the list would dangle.
        delete object;  // the destructor leaves the list
        EXPECT_EQ(count(), 0);
        // The pointer serves only as a key here. Without this the fixture would delete the object
        // again at the end of the test.
        map.entries.erase(object);
    }
}

TEST_F(GameObjectTest, PlacementFlagsRaiseVisualChangeBitsAndResetTheGroundCache) {
    GameObject* object = Make("Tree");
    // Starting from 0 allows the whole flag word to be compared, not just single bits.
    object->m_gofFlags.store(0);
    object->m_cachedGroundZ.store(5);
    object->SetFlags(VYK::gofOnGround);
    EXPECT_EQ(object->GetFlags(), VYK::gofOnGround | VYK::gofVisualChangeMask);
    EXPECT_EQ(object->m_cachedGroundZ.load(), 5);  // only the argument's own visual bits reset it
    object->SetFlags(VYK::gofPositionChanged);
    EXPECT_EQ(object->m_cachedGroundZ.load(), QAR::NoZ);
    // Stored directly, bypassing SetFlags, so the visual-change bits found afterwards can only
    // come from ClearFlags.
    object->m_gofFlags.store(VYK::gofMirrored);
    object->ClearFlags(VYK::gofMirrored);
    EXPECT_EQ(object->GetFlags(), uint32_t(VYK::gofVisualChangeMask));
}

// The frame builder fills the ground cache through the visual queries while the logic thread resets
// it with a visual change: both sides write it, so neither may see half of the other's value.
TEST_F(GameObjectTest, TheGroundCacheIsFilledAndResetFromTwoThreadsAtOnce) {
    GameObject* object = Make("Tree", {300, 400, QAR::NoZ});
    ASSERT_EQ(object->m_ptPos.z, QAR::NoZ);  // so its height comes from the ground cache
    // Taken before the second thread starts, as the one value the builder may see: a reset marker
    // or a mixed value in visual.z would differ from it.
    const int32_t ground = object->GetGroundZ(object->m_ptPos);
    std::atomic<bool> started{false};
    std::thread builder([&] {
        started.store(true);
        for (int i = 0; i < 2000; ++i) {
            QAR::Point visual;
            object->GetVisualPos(visual, 0, false);
            EXPECT_EQ(visual.z, ground);
        }
    });
    while (!started.load()) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) object->SetFlags(VYK::gofPositionChanged);
    builder.join();
    // The last write may have been a fill or a reset. In both cases the getter must come back with
    // the ground height, filling the cache again if needed.
    EXPECT_EQ(object->GetCachedGroundZ(), ground);
}

TEST_F(GameObjectTest, VisualUpdatesFollowTheAttachAncestors) {
    GameObject* parent = Make("Tree");
    GameObject* child = Make("Tree");
    Attach(parent, child);
    // Cleared after attaching, so nothing raised by the attachment itself can answer for the
    // parent's movement.
    parent->m_gofFlags.store(0);
    child->m_gofFlags.store(0);
    EXPECT_FALSE(child->NeedsVisualUpdate());
    // The child's own flags stay 0, so its answer can only come from walking up the chain of
    // parents.
    parent->SetFlags(VYK::gofMoving);
    EXPECT_TRUE(child->NeedsVisualUpdate());
}

TEST_F(GameObjectTest, EnumFlagsAlreadySetLeaveTheMapAlone) {
    GameObject* object = Make("Tree", {100, 100, QAR::NoZ});
    object->SetEnumFlags(0x100);
    const size_t calls = map.calls.size();
    object->SetEnumFlags(0x100);
    // 0x100 was set above and bit 1 is set on each fresh object, so 0x101 adds nothing. Likewise
    // 0x200 was never set, so clearing it changes nothing. The map should hear only of real
    // changes.
    object->SetEnumFlags(0x101);
    object->ClearEnumFlags(0x200);
    EXPECT_EQ(map.calls.size(), calls);
}

TEST_F(GameObjectTest, TheMapsCopyEqualsTheFlagsAfterEachChange) {
    GameObject* object = Make("Tree", {100, 100, QAR::NoZ});
    const int refreshes = realm.refreshes;
    // Each pair is bits to set, then bits to clear, with 0 for neither. The last two steps change
    // several bits in one call: 0x300 sets two, and 0x8300 clears three.
    const uint32_t steps[][2] = {{0x100, 0}, {0x10, 0}, {0, 0x100}, {0x8000, 0}, {0, 0x10}, {0x300, 0}, {0, 0x8300}};
    for (const auto& step : steps) {
        if (step[0]) object->SetEnumFlags(step[0]);
        if (step[1]) object->ClearEnumFlags(step[1]);
        EXPECT_EQ(map.FlagsOf(object), object->GetEnumFlags()) << std::hex << step[0] << " " << step[1];
    }
    // Surfaces set and cleared: each refreshes the area once; the clear inside one suspension.
    EXPECT_EQ(realm.refreshes - refreshes, 2);
    EXPECT_FALSE(realm.suspended);
}

// The frame thread changes enumeration flags through the fade update while the logic thread
// changes others: both words and the map's copy must end up equal, with no bit lost.
// A save runs on the logic thread while the frame builder reads the object's orientation: the save
// only reads it, and what it wrote is the orientation.
TEST_F(GameObjectTest, ASaveOnlyReadsTheOrientationTheBuilderReads) {
    GameObject* object = Make("Tree", {300, 400, 0});
    // An axis other than the default, so a save that disturbed or reset the orientation would be
    // noticed.
    object->SetAxis(0, 4096, 0, 0, 0);
    QAR::Point axis;
    object->GetVisualAxis(0, axis);
    std::atomic<bool> started{false};
    std::thread builder([&] {
        started.store(true);
        for (int i = 0; i < 200; ++i) {
            QAR::Point seen;
            object->GetVisualAxis(0, seen);
            EXPECT_EQ(seen, axis);
        }
    });
    while (!started.load()) std::this_thread::yield();
    std::string first;
    for (int i = 0; i < 20; ++i) {
        // Calls Persist directly, so the bytes hold the record without a class id. Comparing each
        // of the 20 saves with the first shows that no save changes what the next one writes.
        const std::string bytes =
            TestSupport::WritePersisted([&](QAR::IPersistStream* s) { EXPECT_EQ(object->Persist(s), nullptr); });
        if (i == 0) first = bytes;
        EXPECT_EQ(bytes, first);
    }
    builder.join();
}

TEST_F(GameObjectTest, FlagChangesFromTwoThreadsLoseNothing) {
    GameObject* object = Make("Tree", {100, 100, QAR::NoZ});
    constexpr int kRounds = 2000;
    std::thread frame([object] {
        for (int i = 0; i < kRounds; ++i) {
            object->SetEnumFlags(0x1000);
            object->ClearEnumFlags(0x1000);
        }
        // The thread ends with its bit set and the other loop ends with 0x100 clear and 0x200 set.
        // Of the mask 0x1300 that leaves 0x1200. A change lost between the threads would leave
        // 0x1000 missing or 0x100 standing.
        object->SetEnumFlags(0x1000);
    });
    for (int i = 0; i < kRounds; ++i) {
        object->SetFlags(VYK::gofRedColored);
        object->SetEnumFlags(0x100);
        object->ClearEnumFlags(0x100);
        object->ClearFlags(VYK::gofRedColored);
    }
    object->SetEnumFlags(0x200);
    // Joined before the checks, since the flags and the map's copy are required to agree once both
    // threads are done, not in between.
    frame.join();
    EXPECT_EQ(object->GetEnumFlags() & 0x1300u, 0x1200u);
    EXPECT_EQ(map.FlagsOf(object), object->GetEnumFlags());
}

TEST_F(GameObjectTest, WithoutARealmOnlyTheFieldChanges) {
    // Removed before the object is made, so creation too has to manage without a map.
    VYK::SetObjectRealm(nullptr);
    GameObject* object = Make("Tree", {100, 100, QAR::NoZ});
    object->SetEnumFlags(0x10);
    object->ClearEnumFlags(0x10);
    EXPECT_TRUE(map.calls.empty());
    // The map was never told of this object, so the test has to delete it itself.
    delete object;
}

TEST_F(GameObjectTest, SetPlayerKeepsTheLiveBit) {
    GameObject* object = Make("Tree", {100, 100, QAR::NoZ});
    object->SetPlayer(1);
    // Bit 1 marks the living object and player 1 has bit 2, together 3. Going back to player 0
    // must take away bit 2 alone.
    EXPECT_EQ(object->GetEnumFlags() & 3u, 3u);
    object->SetPlayer(0);
    EXPECT_EQ(object->GetEnumFlags() & 3u, 1u);
    object->SetPlayer(33);  // masks wrap every 32 players
    EXPECT_EQ(object->GetEnumFlags() & 3u, 3u);
    // Only the mask wraps: 33 % 32 = 1 gives the bit of player 1, while the stored player number
    // stays 33.
    EXPECT_EQ(object->GetPlayer(), 33);
    EXPECT_EQ(map.FlagsOf(object), object->GetEnumFlags());
}

struct FadeCase {
    // These go into the class's minimum, maximum and range; the two distances after them are what
    // the object must report.
    int32_t classNear, classFar, classRange;
    int32_t nearDist, farDist;  // read back; -1 -1: no range
    bool visibleAfterFCR;
};

// Printed by fields: the test framework would otherwise print the case's bytes, padding included.
void PrintTo(const FadeCase& c, std::ostream* out) {
    *out << c.classNear << ',' << c.classFar << ',' << c.classRange << "->" << c.nearDist << ".." << c.farDist
         << (c.visibleAfterFCR ? ",visible" : "");
}

// Builds on GameObjectTest, so each case gets a fresh world, and adds the case as a parameter.
class GameObjectFadeTest : public GameObjectTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(GameObjectFadeTest, RangeIsPackedAndClamped) {
    const FadeCase& c = GetParam();
    VYK::StaticClassData& data = MakeClass("Faded");
    data.fade_distance_min = c.classNear;
    data.fade_distance_max = c.classFar;
    data.fade_distance_range = c.classRange;
    GameObject* object = Make("Faded", {100, 100, QAR::NoZ});
    int32_t nearDist = 0, farDist = 0;
    // No update is called in between: the range must be in place as soon as the object is made.
    object->GetFadeRange(nearDist, farDist);
    EXPECT_EQ(nearDist, c.nearDist);
    EXPECT_EQ(farDist, c.farDist);
    EXPECT_EQ((object->GetEnumFlags() & VYK::efVisibleAfterFCR) != 0, c.visibleAfterFCR);
    EXPECT_EQ(map.FlagsOf(object), object->GetEnumFlags());
}

// The range reaches half its width to either side of the middle: 50 with a range of 20 gives 50 -
// 10 = 40 and 50 + 10 = 60. The far distance is limited to 1023 and the width to 63, the largest
// values of 10 and 6 bits, so the first case ends as 1023 - 63 = 960 to 1023.
INSTANTIATE_TEST_SUITE_P(Cases, GameObjectFadeTest,
                         ::testing::Values(
                             // mid 1000, half 100: 900 .. 1100, far clamped to 1023, near raised to far - 63
                             FadeCase{1000, 1000, 200, 960, 1023, true},
                             // 0 and 0 store 0, which reads back as no range
                             FadeCase{0, 0, 0, -1, -1, false},
                             // inside the fade-cull radius (90): no flag
                             FadeCase{50, 50, 20, 40, 60, false},
                             // a negative distance: no range, always visible beyond the radius
                             FadeCase{-1, -1, 0, -1, -1, true}));

// A plain TEST, as printing needs no world. The framework finds PrintTo because it stands in the
// same namespace as FadeCase.
TEST(GameObjectFadeCase, PrintsItsFields) {
    EXPECT_EQ(::testing::PrintToString(FadeCase{1000, 1000, 200, 960, 1023, true}),
              "1000,1000,200->960..1023,visible");
}

TEST_F(GameObjectTest, FadeRangeOfTheEntityStateWhenTheClassHasNone) {
    auto entity = std::make_unique<VYK::Entity>();
    entity->name = QAR::StrID("oak");
    entity->states.resize(1);
    entity->states[0].fadeMin = 100;
    entity->states[0].fadeMax = 100;
    // The plain pointer is taken before the entity is handed over. Moving a unique_ptr leaves the
    // entity where it is, so the pointer stays valid afterwards.
    const VYK::Entity* oak = entity.get();
    VYK::AddEntity(std::move(entity));
    // This class sets no fade distances of its own, so the entity state's 100 and 100 apply and,
    // without a width, come back unchanged.
    MakeClass("Oak").entity = oak;
    GameObject* object = Make("Oak", {100, 100, QAR::NoZ});
    int32_t nearDist = 0, farDist = 0;
    object->GetFadeRange(nearDist, farDist);
    EXPECT_EQ(nearDist, 100);
    EXPECT_EQ(farDist, 100);
}

TEST_F(GameObjectTest, AChangedDistanceModifierReachesEveryObjectOfTheMap) {
    VYK::StaticClassData& data = MakeClass("Faded");
    data.fade_distance_min = 1000;
    data.fade_distance_max = 1000;
    data.fade_distance_range = 200;
    // One object on the grid, one outside it and one without a position: an update that walked
    // only the grid would miss the last two.
    const QAR::Point places[] = {{100, 100, QAR::NoZ}, {-500, 100, QAR::NoZ}, VYK::kInvalidPos};
    std::vector<GameObject*> objects;
    for (const QAR::Point& at : places) objects.push_back(Make("Faded", at));
    auto& modifier = VYK::Vars::zq_DistanceModifier;
    const float saved = modifier.Get();
    const bool wasChanged = modifier.IsChanged();
    modifier.Set(50.0f);  // half the distance
    VYK::UpdateAllDistanceModifiers();
    // The modifier is global, so its value and its changed mark are put back before the checks.
    // The objects must still report the new range afterwards, which shows that it is stored and
    // not worked out on each query.
    modifier.Set(saved);
    if (!wasChanged) modifier.ClearChanged();
    for (GameObject* object : objects) {
        int32_t nearDist = 0, farDist = 0;
        object->GetFadeRange(nearDist, farDist);
        // Both parts are halved: the middle 1000 becomes 500 and the half width 100 becomes 50, so
        // far is 550. Scaling the middle alone would give 600.
        EXPECT_EQ(farDist, 550) << "on the grid, outside the map and without a position alike";
    }
    // The billboards of the whole map fade anew.
    EXPECT_EQ(map.billboardDirty,
              (std::vector<QAR::Point>{{0, 0, QAR::NoZ}, {map.m_size.x - 1, map.m_size.y - 1, QAR::NoZ}}));
}

TEST_F(GameObjectTest, StatsTextCountsByClassLargestFirst) {
    MakeClass("Rock");
    EXPECT_EQ(VYK::GetGameObjectStatsText(), "\n\nGameObject: 0\n\n\nGameObjectEx: 0\n");
    Make("Tree", {1, 1, QAR::NoZ});
    Make("Rock", {1, 1, QAR::NoZ});
    Make("Rock");
    // This is the fourth object and the only one with its own extension. The text below counts
    // three objects, so its total is not simply the number made, and it lists extensions
    // separately under their owner's class.
    Make("Rock", {-5, 1, QAR::NoZ})->EnsureEx();
    EXPECT_EQ(VYK::GetGameObjectStatsText(), "\n\nGameObject: 3\nRock: 2\nTree: 1\n\n\nGameObjectEx: 1\nRock: 1\n");
}

TEST_F(GameObjectTest, ExhaustedPoolsGiveNullObjectsAndOverflowExtensions) {
    // Room for two objects and one extension, so the third object and the second extension find
    // their pool empty.
    TestPools small(2, 1);
    GameObject* a = Make("Tree");
    GameObject* b = Make("Tree");
    EXPECT_EQ(VYK::CreateGameObject(QAR::StrID("Tree"), VYK::kInvalidPos), nullptr);
    a->EnsureEx();
    LogCapture log;
    // Running out of extensions is not fatal, unlike running out of objects: callers get a working
    // extension from elsewhere and the shortage is logged with statistics.
    VYK::GameObjectEx* overflow = b->EnsureEx();
    ASSERT_NE(overflow, nullptr);
    EXPECT_FALSE(b->SharesDefaultEx());
    overflow->m_color = 7;  // usable like any other
    const std::string text = log.Text();
    EXPECT_NE(text.find("Too many GameObjectEx objects created!"), std::string::npos) << text;
    EXPECT_NE(text.find("GameObjectEx: 1\nTree: 1\n"), std::string::npos) << text;
    delete a;
    delete b;  // the overflow goes back to the global allocator
    // Both objects are gone already, so the map must forget them before the fixture deletes its
    // entries.
    map.entries.clear();
    // Exactly 1: the overflow extension must not end up in the pool it did not come from.
    EXPECT_EQ(VYK::GetGameObjectExAllocator()->GetFreeCount(), 1u);
    EXPECT_EQ(VYK::GetGameObjectAllocator()->GetFreeCount(), 2u);
}

TEST_F(GameObjectTest, UnknownClassTakesNoRecord) {
    const uint32_t before = VYK::GetGameObjectAllocator()->GetFreeCount();
    EXPECT_EQ(VYK::CreateGameObject(QAR::StrID("NoSuchClass"), {1, 1, QAR::NoZ}), nullptr);
    // A failed creation must not cost a record, or repeated requests for a bad class would drain
    // the pool.
    EXPECT_EQ(VYK::GetGameObjectAllocator()->GetFreeCount(), before);
}

// The render record a renderer hangs on an object: the object's destructor lets go of it, and
// until meshes draw it answers as if it were not there.
TEST_F(GameObjectTest, RenderRecordLetsGoOfItsObjectAndAnswersNeutrally) {
    const uint32_t stride = QAR::FixedSizeAllocator::ElementStride(ZQ::GameRenderObjRecordSize());
    // The pool works in memory supplied by the caller, so this buffer has to outlive it; being
    // static, it does. The check below ensures that two elements of the rounded-up size fit.
    alignas(128) static char memory[2048];
    ASSERT_LE(2 * stride, sizeof memory);
    ZQ::CreateGameRenderObjPool(2, memory);
    GameObject* object = Make("Tree", {100, 200, 300});
    auto* record = new (ZQ::AllocGameRenderObj()) ZQ::GameRenderObj(object, 50);
    auto* spare = new (ZQ::AllocGameRenderObj()) ZQ::GameRenderObj(nullptr, 0);
    EXPECT_EQ(ZQ::AllocGameRenderObj(), nullptr);  // exhausted
    EXPECT_EQ(ZQ::GetGameRenderObjCount(), 2);
    // The link runs both ways: the record got its object in the constructor, and the object gets
    // its record here. Each side has to be cleared when the other goes.
    object->m_pRenderObj.store(record);
    EXPECT_EQ(record->GetObject(), object);
    EXPECT_EQ(record->GetAnimTime(), 50);
    // The same answer as for an object without a record.
    EXPECT_EQ(object->GetCurrentLOD(), -1);
    QAR::Point visual, plain;
    object->GetSpotVisualPos(-1, visual);
    object->GetSpotPos(-1, plain);
    EXPECT_EQ(visual, plain);

    map.entries.erase(object);
    delete object;
    EXPECT_EQ(record->GetObject(), nullptr);
    // The memory came from the pool through placement new, so delete works here only because the
    // class returns it to the pool, as the free count of 2 confirms.
    delete record;
    delete spare;
    EXPECT_EQ(ZQ::GetGameRenderObjCount(), 0);
    EXPECT_EQ(ZQ::GetGameRenderObjAllocator()->GetFreeCount(), 2u);
    // Called after both records have been returned, because their memory belongs to the pool.
    ZQ::DestroyGameRenderObjPool();
    EXPECT_EQ(ZQ::AllocGameRenderObj(), nullptr);
}

// The collector deletes the render record of a living object only with the game lock, after
// clearing the object's link; while another thread holds the lock the record stays.
TEST_F(GameObjectTest, CollectorClearsTheLinkOfALivingObjectUnderTheGameLock) {
    const QAR::EngineHooks savedHooks = QAR::Hooks();
    // Starts from empty hooks so that InstallGameLock alone decides what is installed; the saved
    // ones return at the end.
    QAR::Hooks() = {};
    VYK::InstallGameLock();
    const uint32_t stride = QAR::FixedSizeAllocator::ElementStride(ZQ::GameRenderObjRecordSize());
    // A vector promises no 128-byte alignment, so 128 spare bytes are added to leave room for it.
    std::vector<char> memory(2 * stride + 128);
    ZQ::CreateGameRenderObjPool(2, memory.data());
    GameObject* object = Make("Tree", {100, 200, 300});
    auto* record = new (ZQ::AllocGameRenderObj()) ZQ::GameRenderObj(object, 0);
    object->m_pRenderObj.store(record);
    {
        // The inner block ends the collector's life before the hooks are reset and the pool is
        // destroyed.
        ZQ::RenderObjGC gc;
        gc.Push(record);
        // One promise reports that the lock is taken, the other lets the thread give it up, so the
        // order is certain without any sleeping.
        std::promise<void> held, release;
        std::thread logic([&] {
            VYK::GameLock().Enter();
            held.set_value();
            release.get_future().wait();
            VYK::GameLock().Leave();
        });
        held.get_future().wait();
        // Collect must give up at once if it cannot get the lock. Waiting for it would never end,
        // because the lock is released only after this call returns.
        gc.Collect(100);  // idle for 100 frames, but the game is busy
        EXPECT_EQ(object->m_pRenderObj.load(), record);
        EXPECT_EQ(ZQ::GetGameRenderObjCount(), 1);
        release.set_value();
        // Joining guarantees that the lock is free, so the next Collect has no reason left to keep
        // the record.
        logic.join();
        gc.Collect(101);
        // The object lives on, so its link must be null: the record it pointed to no longer
        // exists.
        EXPECT_EQ(object->m_pRenderObj.load(), nullptr);
        EXPECT_EQ(ZQ::GetGameRenderObjCount(), 0);
        EXPECT_EQ(gc.GetOwnedCount(), 0u);
    }
    ZQ::GetRenderObjGCHooks() = {};
    QAR::Hooks() = savedHooks;
    ZQ::DestroyGameRenderObjPool();
}

}  // namespace
