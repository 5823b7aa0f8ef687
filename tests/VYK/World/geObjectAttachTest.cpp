// Game object attachments and spots: attaching and detaching with the world pose kept, children
// following their parent's movement and turns, the orientation cache, spot reassignment after a
// state change, and the spot searches.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "VYK/World/geSession.h"
#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;
using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// The angle here is in whole degrees, while SetAngle and GetVisualAngle count 60 to the degree: a
// spot's 90 is the same turn as an object's 5400.
VYK::Entity::Attach Spot(const char* type, Point pos, int32_t degrees = 0, int32_t scale = 100) {
    VYK::Entity::Attach a;
    a.type = QAR::StrID(type);
    a.pos = pos;
    a.angle = degrees;
    a.scale = scale;
    return a;
}

// A wagon whose state 0 has the spots Origin, Seat, Seat, Seat and state 1 Origin, Seat, Seat,
// Flag (a bone); state 2 has only Origin.
class ObjectAttachTest : public WorldFixture {
protected:
    // The spot type tables are global and TearDown empties them. A type's number in SpotTypeTable
    // must equal its place in SpotTypeNames, and its id is that number plus kSpotTypeIdBase.
    void SetUp() override {
        WorldFixture::SetUp();
        VYK::SpotTypeTable()[QAR::StrID("Origin")] = 0;
        VYK::SpotTypeTable()[QAR::StrID("Seat")] = 1;
        VYK::SpotTypeTable()[QAR::StrID("Flag")] = 2;
        VYK::SpotTypeNames() = {QAR::StrID("Origin"), QAR::StrID("Seat"), QAR::StrID("Flag")};
        // The spot searches fall back on this type when a state lacks the one asked for.
        VYK::SetOriginSpotTypeId(kOrigin);

        wagon.name = QAR::StrID("wagon");
        // All states share this one list, and the tests use its indexes directly: 0 to 3 belong to
        // state 0, 4 to 7 to state 1, and 8 to state 2.
        wagon.spots = {Spot("Origin", {0, 0, 0}),        Spot("Seat", {100, 0, 50}, 90), Spot("Seat", {-100, 0, 50}),
                       Spot("Seat", {0, 100, 50}),       Spot("Origin", {0, 0, 0}),      Spot("Seat", {200, 0, 0}),
                       Spot("Seat", {-200, 0, 0}),       Spot("Flag", {0, 0, 0}),        Spot("Origin", {5, 5, 0})};
        wagon.spots[7].bone = QAR::StrID("mast");
        wagon.states.resize(3);
        wagon.stateMap = {1, 2, 3, 0};
        // Ranges leave out their end, and the inner list is ordered by type number. Seats of state
        // 0 are {1, 4}, that is 1, 2 and 3; {0, 0} is empty, so that state has no Flag.
        SetRanges(wagon.states[0], 0, 4, {{0, 1}, {1, 4}, {0, 0}});
        SetRanges(wagon.states[1], 4, 8, {{4, 5}, {5, 7}, {7, 8}});
        wagon.states[2].spotRange = {8, 9};
        // A state with a single spot names its type and index directly and has no list of type
        // ranges.
        wagon.states[2].singleSpotType = 0;
        wagon.states[2].singleSpot = 8;
        MakeClass("Wagon").entity = &wagon;
        MakeClass("Rider");
    }
    // The world goes first, since its objects belong to a class that points at this fixture's
    // wagon.
    void TearDown() override {
        WorldFixture::TearDown();
        VYK::SpotTypeTable().clear();
        VYK::SpotTypeNames().clear();
        VYK::SetOriginSpotTypeId(-1);
    }
    static void SetRanges(VYK::Entity::State& state, uint16_t first, uint16_t end,
                          std::vector<VYK::Entity::SpotRange> types) {
        state.spotRange = {first, end};
        state.hasTypeRanges = true;
        state.typeRanges = std::move(types);
    }
    static Point Visual(const GameObject* object, int32_t time) {
        Point p;
        object->GetVisualPos(p, time, false);
        return p;
    }

    static constexpr int32_t kOrigin = VYK::kSpotTypeIdBase;
    static constexpr int32_t kSeat = VYK::kSpotTypeIdBase + 1;
    static constexpr int32_t kFlag = VYK::kSpotTypeIdBase + 2;
    VYK::Entity wagon;
};

// Spot 2 is at (-100, 0, 50). The quarter turn makes that (0, -100, 50), and the cart's position
// gives (1000, 900, 50). The rider's own angle of 1234 is dropped, so it faces as the cart does,
// at 5400.
TEST_F(ObjectAttachTest, AttachPlacesTheChildOnTheSpotWithTheIdentityOrientation) {
    GameObject* cart = Make("Wagon", {1000, 1000, 0});
    cart->SetAngle(5400, 0, 0);  // a quarter turn: the spot's x becomes y
    GameObject* rider = Make("Rider", {0, 0, 0});
    rider->SetAngle(1234, 0, 0);
    GameObject::Attach(cart, rider, 2);
    EXPECT_EQ(rider->GetParent(), cart);
    EXPECT_EQ(cart->GetAttach(0), rider);
    EXPECT_EQ(rider->m_ptPos, (Point{1000, 900, 50}));
    EXPECT_EQ(rider->m_Orientation, (VYK::Orientation{0, 0, 4096, 0}));
    EXPECT_EQ(rider->GetVisualAngle(0), 5400);
    EXPECT_EQ(Visual(rider, 0), (Point{1000, 900, 50}));
    EXPECT_FALSE(rider->GetFlags() & VYK::gofBoneAttached);
    // The spot's own turn (90 degrees) adds to the parent's.
    GameObject::Attach(cart, rider, 1);
    // Moving to another spot of the same parent must not list the child twice.
    EXPECT_EQ(cart->Ex()->m_attaches.size(), 1u);
    EXPECT_EQ(rider->GetVisualAngle(0), 10800);
}

TEST_F(ObjectAttachTest, AttachingAnAttachedObjectDetachesItFirst) {
    GameObject* first = Make("Wagon", {0, 0, 0});
    GameObject* second = Make("Wagon", {5000, 0, 0});
    GameObject* rider = Make("Rider", {0, 0, 0});
    GameObject::Attach(first, rider, 1);
    GameObject::Attach(second, rider, 1);
    EXPECT_EQ(first->Ex()->m_attaches.size(), 0u);
    EXPECT_EQ(rider->GetParent(), second);
    // Spot 1 of the second wagon: 5000 + 100 along x, with nothing left over from the first.
    EXPECT_EQ(rider->m_ptPos, (Point{5100, 0, 50}));
}

// Without a position for the cart there is no place to compute for the rider, so only the link is
// made.
TEST_F(ObjectAttachTest, UnplacedParentRecordsTheChildWithoutMovingIt) {
    GameObject* cart = Make("Wagon");
    GameObject* rider = Make("Rider", {10, 20, 30});
    GameObject::Attach(cart, rider, 1);
    EXPECT_EQ(rider->GetParent(), cart);
    EXPECT_EQ(rider->m_ptPos, (Point{10, 20, 30}));
    // A parent without an entity takes nothing.
    GameObject* plain = Make("Rider", {0, 0, 0});
    GameObject* other = Make("Rider", {0, 0, 0});
    // Without an entity there are no spots, so not even the link is made.
    GameObject::Attach(plain, other, 0);
    EXPECT_EQ(other->GetParent(), nullptr);
}

// Moves are passed down from parent to child, so a ring would never end. Both the long way round,
// through a grandparent, and an object attached to itself are refused, and the existing chain
// stays as it was.
TEST_F(ObjectAttachTest, CyclesAreRefused) {
    GameObject* a = Make("Wagon", {0, 0, 0});
    GameObject* b = Make("Wagon", {0, 0, 0});
    GameObject* c = Make("Wagon", {0, 0, 0});
    GameObject::Attach(a, b, 2);
    GameObject::Attach(b, c, 2);
    GameObject::Attach(c, a, 2);  // a is c's grandparent
    GameObject::Attach(a, a, 2);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(a->Ex()->m_attaches, (std::vector<GameObject*>{b}));
    EXPECT_EQ(c->Ex()->m_attaches.size(), 0u);
    a->SetPos({100, 0, 0}, 0, 0);  // every walk ends
    // Each link adds (-100, 0, 50), so two links below (100, 0, 0) give (-100, 0, 100).
    EXPECT_EQ(c->m_ptPos, (Point{-100, 0, 100}));
}

// The cart is tilted and turned and the rider has a turn of its own, so detaching has to fold all
// of these into one orientation that looks the same.
TEST_F(ObjectAttachTest, DetachingKeepsTheWorldOrientation) {
    GameObject* cart = Make("Wagon", {0, 0, 0});
    cart->SetAxis(1000, 0, 4000, 0, 0);
    cart->SetAngle(3000, 0, 0);
    GameObject* rider = Make("Rider", {0, 0, 0});
    GameObject::Attach(cart, rider, 2);
    rider->SetAngle(600, 0, 0);
    Point before;
    rider->GetVisualAxis(0, before);
    const int32_t angleBefore = rider->GetVisualAngle(0);
    GameObject::Detach(cart, rider);
    EXPECT_EQ(rider->GetParent(), nullptr);
    EXPECT_EQ(rider->Ex()->m_idxAttachSpot, -1);
    Point after;
    rider->GetVisualAxis(0, after);
    // The axis is stored in whole numbers at a length of about 4096, so recomputing it may round a
    // little; the angle must match exactly.
    EXPECT_NEAR(after.x, before.x, 8);
    EXPECT_NEAR(after.y, before.y, 8);
    EXPECT_NEAR(after.z, before.z, 8);
    EXPECT_EQ(rider->GetVisualAngle(0), angleBefore);
    // The list is empty by now, so index 0 is out of range as well as -1.
    EXPECT_EQ(GameObject::DetachAt(cart, 0), nullptr);
    EXPECT_EQ(GameObject::DetachAt(cart, -1), nullptr);
}

// While attached, a ground child keeps its height relative to the ground, and NoZ means right on
// it. Detaching turns that into an absolute height: 50 above the terrain's 300 becomes 350.
TEST_F(ObjectAttachTest, GroundChildDetachesAtItsAbsoluteHeight) {
    realm.terrain = [](const Point&) { return 300; };
    GameObject* cart = Make("Wagon", {0, 0, 0});
    GameObject* rider = Make("Rider", {0, 0, 0});
    rider->SetFlags(VYK::gofOnGround);
    GameObject::Attach(cart, rider, 1);
    EXPECT_EQ(rider->m_ptPos, (Point{100, 0, NoZ}));
    EXPECT_EQ(Visual(rider, 0), (Point{100, 0, 300}));
    rider->SetPosNow({100, 0, 50});  // 50 above the ground while attached
    EXPECT_EQ(Visual(rider, 0), (Point{100, 0, 350}));
    cart->SetPos({0, 10, 0}, 0, 0);
    EXPECT_EQ(rider->m_ptPos, (Point{100, 10, 50}));  // the height stays relative
    GameObject::DetachFromParent(rider);
    EXPECT_EQ(rider->m_ptPos, (Point{100, 10, 350}));
}

// The flag hangs on the rider and the rider on the cart, so each movement has to pass through two
// levels with its start and end times.
TEST_F(ObjectAttachTest, ChildrenMoveWithTheirParentsTiming) {
    GameObject* cart = Make("Wagon", {0, 0, 0});
    GameObject* rider = Make("Wagon", {0, 0, 0});
    GameObject* flag = Make("Rider", {0, 0, 0});
    GameObject::Attach(cart, rider, 1);
    GameObject::Attach(rider, flag, 2);
    cart->SetPos({1000, 0, 0}, 0, 1000);
    EXPECT_EQ(rider->m_ptPos, (Point{1100, 0, 50}));
    // Halfway through the move the cart is at 500, and spot 1 adds 100.
    EXPECT_EQ(Visual(rider, 500), (Point{600, 0, 50}));
    EXPECT_EQ(Visual(rider, 1000), (Point{1100, 0, 50}));
    // The rider's spot turns with its own 90 degrees: -100 along x becomes -100 along y.
    EXPECT_EQ(Visual(flag, 500), (Point{600, -100, 100}));
    EXPECT_EQ(Visual(flag, 1000), (Point{1100, -100, 100}));
    // A turn of the cart carries both along.
    cart->SetAngle(5400, 1000, 1000);
    // The cart's quarter turn adds to the spot's own 90 degrees. It also swings the spot from 100
    // along x to 100 along y, as the next check shows.
    EXPECT_EQ(rider->GetVisualAngle(2000), 5400 + 5400);
    EXPECT_EQ(Visual(rider, 2000), (Point{1000, 100, 50}));
    clock.gameTime = 1500;
    // The turn ends at 2000, and the flag, two levels down, must report the remaining 500 although
    // it was never turned itself.
    EXPECT_EQ(flag->TimeToAngleInterpolationEnd(), 500);
}

TEST_F(ObjectAttachTest, BoneAttachedChildrenStandAtTheParent) {
    GameObject* cart = Make("Wagon", {0, 0, 0});
    // The Flag spot exists in state 1 only. Writing the field directly skips all that a state
    // change would do.
    cart->m_state = 1;
    GameObject* pennant = Make("Rider", {0, 0, 0});
    GameObject::Attach(cart, pennant, 7);
    EXPECT_TRUE(pennant->GetFlags() & VYK::gofBoneAttached);
    cart->SetPos({400, 0, 0}, 0, 400);
    // 400 units in 400 ms, so 100 after 100 ms, with no offset from the spot.
    EXPECT_EQ(Visual(pennant, 100), (Point{100, 0, 0}));
    GameObject::Detach(cart, pennant);
    EXPECT_FALSE(pennant->GetFlags() & VYK::gofBoneAttached);
}

TEST_F(ObjectAttachTest, AlikeNamedSpotsAreSharedLeastUsedFirst) {
    GameObject* cart = Make("Wagon", {0, 0, 0});
    GameObject* riders[3];
    for (int i = 0; i < 3; ++i) {
        riders[i] = Make("Rider", {0, 0, 0});
        GameObject::Attach(cart, riders[i], 1 + i);
    }
    cart->m_state = 1;
    // State 1 has two seats, 5 and 6, for three riders. The first two take one each; then both are
    // used once, and the tie goes to the lower index, 5.
    cart->ReassignAttachSpots(1, &wagon, nullptr);
    EXPECT_EQ(riders[0]->Ex()->m_idxAttachSpot, 5);
    EXPECT_EQ(riders[1]->Ex()->m_idxAttachSpot, 6);
    EXPECT_EQ(riders[2]->Ex()->m_idxAttachSpot, 5);
    for (GameObject* rider : riders) EXPECT_TRUE(rider->GetFlags() & VYK::gofAttachSpotChanged);
    // A state without the name leaves the indexes alone.
    riders[0]->ClearFlags(VYK::gofAttachSpotChanged);
    cart->ReassignAttachSpots(2, &wagon, nullptr);
    EXPECT_EQ(riders[0]->Ex()->m_idxAttachSpot, 5);
    EXPECT_FALSE(riders[0]->GetFlags() & VYK::gofAttachSpotChanged);
}

TEST_F(ObjectAttachTest, WorldScaleMultipliesSpotAndParent) {
    wagon.spots[3].scale = 50;
    GameObject* cart = Make("Wagon", {0, 0, 0});
    cart->SetScale(200);
    GameObject* rider = Make("Rider", {0, 0, 0});
    rider->SetScale(150);
    GameObject::Attach(cart, rider, 3);
    // 150 x 50 x 200 percent is 150. The spot's own scale changes the size of the child but not
    // where it stands.
    EXPECT_EQ(rider->GetWorldScale(), 150);
    EXPECT_EQ(rider->m_ptPos, (Point{0, 200, 100}));  // the parent's scale stretches the spot
}

TEST_F(ObjectAttachTest, NearestSpotFallsBackToOriginAndMeasuresIn64Bits) {
    GameObject* cart = Make("Wagon", {0, 0, 0});
    EXPECT_EQ(cart->GetNearestSpot(0, kSeat, {-90, 5, 0}), 2);
    EXPECT_EQ(cart->GetNearestSpot(0, kSeat, {0, 0, 0}), 1);  // equal distances: the first
    EXPECT_EQ(cart->GetNearestSpot(2, kSeat, {0, 0, 0}), 8);  // no seats: the origin
    EXPECT_EQ(cart->GetNearestSpot(0, kFlag, {0, 0, 0}), 0);
    // 65600 from the seat at -200: its square is past 32 bits and would wrap to nearly nothing.
    EXPECT_EQ(cart->GetNearestSpot(1, kSeat, {65400, 0, 0}), 5);
    // In the wagon's own coordinates: turned a quarter and mirrored.
    cart->SetAngle(5400, 0, 0);
    // Turned back by the cart's 90 degrees, (0, 90, 0) becomes (90, 0, 0), which is next to seat
    // 1.
    EXPECT_EQ(cart->GetNearestSpot(0, kSeat, {0, 90, 0}), 1);
    cart->SetMirrored(true);
    // Turning back gives (0, -90, 0), and mirroring flips y to 90, which is next to seat 3.
    EXPECT_EQ(cart->GetNearestSpot(0, kSeat, {90, 0, 0}), 3);
    GameObject* plain = Make("Rider", {0, 0, 0});
    EXPECT_EQ(plain->GetNearestSpot(0, kSeat, {0, 0, 0}), -1);
}

// The generator belongs to the process, so the test creates it before the first draw and destroys
// it after the last.
TEST_F(ObjectAttachTest, RandomSpotsCoverTheRunAndNeverItsEnd) {
    VYK::CreateProcessRandomGenerator(5);
    GameObject* cart = Make("Wagon", {0, 0, 0});
    std::set<int32_t> seen;
    for (int i = 0; i < 200; ++i) seen.insert(cart->GetRandomSpot(0, kSeat));
    // 4 ends the run of seats and must never come up, while each of the three seats must.
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(cart->GetRandomSpot(2, kSeat), 8);
    // The draws are the process generator's: seeded alike, it answers the same run.
    std::vector<int32_t> spots, draws;
    // Equal results from the same seed also show that each call draws exactly one number, from 1
    // up to but not including 4.
    VYK::SeedAsync(77);
    for (int i = 0; i < 16; ++i) spots.push_back(cart->GetRandomSpot(0, kSeat));
    VYK::SeedAsync(77);
    for (int i = 0; i < 16; ++i) draws.push_back(VYK::RangeAsync(1, 4));
    EXPECT_EQ(spots, draws);
    VYK::DestroyRandomGenerator();
    // Both start at 0, so the -1 is known to have been written. Unlike the searches, the range
    // does not fall back on the origin.
    int32_t first = 0, end = 0;
    cart->GetSpotRange(kFlag, first, 0, end);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(end, -1);
    GameObject* plain = Make("Rider", {0, 0, 0});
    EXPECT_EQ(plain->GetRandomSpot(0, kSeat), -1);
    EXPECT_EQ(plain->GetRandomSpotSync(0, kSeat), -1);
}

TEST_F(ObjectAttachTest, SpotPositionsRotationsAndBoxes) {
    GameObject* cart = Make("Wagon", {1000, 0, 0});
    cart->SetAngle(5400, 0, 0);
    Point p;
    cart->GetSpotPos(1, p);
    EXPECT_EQ(p, (Point{1000, 100, 50}));
    cart->GetSpotVisualPos(1, p);
    EXPECT_EQ(p, (Point{1000, 100, 50}));
    // With -1 for the spot, the object's own position is returned; GetSpotRotation below treats -1
    // in the same way.
    cart->GetSpotPos(-1, p);
    EXPECT_EQ(p, (Point{1000, 0, 0}));
    int32_t degrees = 0;
    Point axis;
    cart->GetSpotRotation(1, degrees, axis);
    // The cart's 90 degrees plus the spot's 90. The result is in degrees, unlike GetVisualAngle.
    EXPECT_EQ(degrees, 180);
    EXPECT_EQ(axis, (Point{0, 0, 4096}));
    cart->GetSpotRotation(-1, degrees, axis);
    EXPECT_EQ(degrees, 90);
    QAR::Box box;
    // A quarter turn swaps the two sides: 20 along y becomes 20 along x, around 1000. Minimum and
    // maximum must be taken anew after the turn, since the turned corners are no longer in order.
    cart->GetBoxCornersWorld(QAR::Box{{-10, -20, 5}, {10, 20, 30}}, box);
    EXPECT_EQ(box.min, (Point{980, -10, 5}));
    EXPECT_EQ(box.max, (Point{1020, 10, 5}));
}

}  // namespace
