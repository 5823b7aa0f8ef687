// Game object movement and orientation over time: setting at once and over a duration, the visual
// queries on the object's clock, the ground under moving and standing objects, pass-edit
// suspension around every change, and the long moves and turns that wrap 32-bit products.
#include <gtest/gtest.h>

#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;
using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

class ObjectMoveTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        MakeClass("Cart");
        // The ground rises with x, so a height in a result tells at which x the terrain was
        // sampled.
        realm.terrain = [](const Point& p) { return p.x / 10; };
    }
    GameObject* Cart(const Point& pos) { return Make("Cart", pos); }
    static Point Visual(const GameObject* object, int32_t time, bool unclamped = false) {
        Point p;
        object->GetVisualPos(p, time, unclamped);
        return p;
    }
    static Point Axis(const GameObject* object, int32_t time) {
        Point p;
        object->GetVisualAxis(time, p);
        return p;
    }
    // The class data holds a bare pointer to the entity, so it lives in the fixture and not in the
    // test body.
    std::unique_ptr<VYK::Entity> decal;
};

TEST_F(ObjectMoveTest, SettingTheCurrentPositionAtOnceOnlyClearsMoving) {
    GameObject* cart = Cart({100, 100, 0});
    cart->SetFlags(VYK::gofMoving);
    // The counts are taken after placing the cart, so that just the set below is measured. It must
    // take the short way out: no refresh, no move on the map and no extension made.
    const int refreshes = realm.refreshes, moves = map.CountCalls("Move");
    const uint32_t flags = cart->GetFlags();
    cart->SetPos({100, 100, 0}, 0, 0);
    EXPECT_EQ(cart->GetFlags(), flags & ~VYK::gofMoving);
    EXPECT_EQ(realm.refreshes, refreshes);
    EXPECT_EQ(map.CountCalls("Move"), moves);
    EXPECT_TRUE(cart->SharesDefaultEx());
}

TEST_F(ObjectMoveTest, MoveOnTheGroundSamplesUnderTheInterpolatedPoint) {
    GameObject* cart = Cart({0, 0, NoZ});
    // The last two arguments are the start time and the duration, so the move runs from 1000 to
    // 2000. Half way x is 500 and the ground there is 500 / 10 = 50.
    cart->SetPos({1000, 0, NoZ}, 1000, 1000);
    EXPECT_EQ(cart->m_ptPos.z, NoZ);
    EXPECT_EQ(cart->Ex()->m_ptPrevPos, (Point{0, 0, NoZ}));
    EXPECT_TRUE(cart->GetFlags() & VYK::gofMoving);
    EXPECT_EQ(Visual(cart, 1500), (Point{500, 0, 50}));
    EXPECT_EQ(Visual(cart, 2000), (Point{1000, 0, 100}));
    // Before the start: the start point clamped, a point before it unclamped; after the end the
    // target clamped.
    EXPECT_EQ(Visual(cart, 500), (Point{0, 0, 0}));
    EXPECT_EQ(Visual(cart, 500, true), (Point{-500, 0, -50}));
    EXPECT_EQ(Visual(cart, 9000), (Point{1000, 0, 100}));
    Point velocity;
    cart->GetVelocityVector(velocity);
    // Velocity is per second. A move on the ground has no height of its own, so z stays NoZ.
    EXPECT_EQ(velocity, (Point{1000, 0, NoZ}));
    clock.gameTime = 1250;
    // The two queries differ in kind: this one gives the time left, 2000 - 1250, while the next
    // gives the end as a point on the clock. Both give 0 once the move is over.
    EXPECT_EQ(cart->TimeToPosInterpolationEnd(), 750);
    EXPECT_EQ(cart->TimeToInterpolationEnd(), 2000);
    clock.gameTime = 2000;
    EXPECT_EQ(cart->TimeToPosInterpolationEnd(), 0);
    EXPECT_EQ(cart->TimeToInterpolationEnd(), 0);
}

TEST_F(ObjectMoveTest, MoveWithHeightBlendsBothEnds) {
    GameObject* cart = Cart({0, 0, NoZ});  // ground 0 at the start
    cart->SetPos({2000, 0, 1000}, 0, 100);
    EXPECT_EQ(Visual(cart, 50), (Point{1000, 0, 500}));
    Point velocity;
    cart->GetVelocityVector(velocity);
    // 2000 in 100 ms is 20000 a second. The target's height of 1000 does not enter z, though the
    // visual position half way uses it.
    EXPECT_EQ(velocity, (Point{20000, 0, 2000}));  // the ground under the ends: 0 and 200
}

TEST_F(ObjectMoveTest, LongMovesAndTurnsKeepTheirProducts) {
    // 1 km in a minute: half way, 100000 x 30000 is past 32 bits.
    GameObject* cart = Cart({0, 0, 0});
    cart->SetPos({100000, -100000, 0}, 0, 60000);
    EXPECT_EQ(Visual(cart, 30000), (Point{50000, -50000, 0}));
    // Half a turn over 300 s: 10800 x 250000 is past 32 bits.
    cart->SetAngle(10799, 0, 300000);
    // The LL keeps the test's own product in 64 bits. The angle is one minute short of a half
    // turn, so the shorter way round is not in doubt.
    EXPECT_EQ(cart->GetInterpolatedAngle(250000), 10799 * 250000LL / 300000);
    EXPECT_EQ(cart->GetVisualAngle(300000), 10799);
}

TEST_F(ObjectMoveTest, AnglesAreRemaindersAndTurnTheShorterWay) {
    struct Case {
        int32_t set, stored;
    };
    // A full turn is 21600 minutes. The remainder keeps the sign of its input, as % does in C++,
    // so stored angles can be negative: -21700 becomes -100 and not 21500.
    for (const Case& c : {Case{21700, 100}, Case{-100, -100}, Case{21600, 0}, Case{-21700, -100}}) {
        GameObject* cart = Cart({0, 0, 0});
        cart->SetAngle(c.set, 0, 0);
        EXPECT_EQ(cart->m_Orientation.angle, c.stored) << c.set;
        EXPECT_EQ(cart->GetAngle(), c.stored);
    }
    GameObject* cart = Cart({0, 0, 0});
    cart->SetAngle(21000, 0, 0);
    // Forward through zero the turn is 1200 minutes, backward it would be 20400. Over 1200 ms that
    // is one minute per millisecond, so 600 ms after the start 21600 is reached and reads as 0.
    cart->SetAngle(600, 1000, 1200);
    EXPECT_TRUE(cart->GetFlags() & VYK::gofTurning);
    EXPECT_EQ(cart->GetVisualAngle(1000), 21000);
    EXPECT_EQ(cart->GetVisualAngle(1300), 21300);
    EXPECT_EQ(cart->GetVisualAngle(1600), 0);  // through north, not through south
    EXPECT_EQ(cart->GetVisualAngle(1900), 300);
    EXPECT_EQ(cart->GetVisualAngle(2200), 600);
    EXPECT_EQ(cart->GetVisualAngleDeg(2200), 10);
    clock.gameTime = 1500;
    EXPECT_EQ(cart->TimeToAngleInterpolationEnd(), 700);
}

TEST_F(ObjectMoveTest, AxesAreNormalisedByOneNewtonStep) {
    struct Case {
        Point set, stored;
    };
    // The stored lengths are those of the approximation, not exact: {0, 0, 2} becomes 4089 instead
    // of 4096, and {3, 4, 0} also comes out near 4089. A precise normalisation would fail these
    // rows. An axis already at full length is unchanged, and the zero axis stays zero.
    const Case cases[] = {
        {{0, 0, 4096}, {0, 0, 4096}},
        {{0, 0, 2}, {0, 0, 4089}},
        {{3, 4, 0}, {2453, 3271, 0}},
        {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        GameObject* cart = Cart({0, 0, 0});
        cart->SetAxis(c.set.x, c.set.y, c.set.z, 0, 0);
        Point axis;
        cart->GetAxis(axis);
        EXPECT_EQ(axis, c.stored) << c.set.x << " " << c.set.y << " " << c.set.z;
    }
}

void ExpectNear(const Point& a, const Point& b, int32_t tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(ObjectMoveTest, AxisTurnsFromThePreviousToTheNewAxis) {
    GameObject* cart = Cart({0, 0, 0});
    // The turn starts from the upright axis a new cart has and ends on the approximated x axis,
    // which is 4089 long.
    cart->SetAxis(4096, 0, 0, 0, 1000);
    Point target;
    cart->GetAxis(target);
    EXPECT_EQ(target, (Point{4089, 0, 0}));
    ExpectNear(Axis(cart, 0), {0, 0, 4096}, 1);
    ExpectNear(Axis(cart, 1000), target, 1);
    // Half way through a quarter turn both parts are about 4096 x 0.707. Blending the components
    // in a straight line would give about 2048 and fail. The tolerance of 4 covers the slightly
    // short target.
    ExpectNear(Axis(cart, 500), {2894, 0, 2894}, 4);
    clock.gameTime = 400;
    EXPECT_EQ(cart->TimeToAxisInterpolationEnd(), 600);
}

TEST_F(ObjectMoveTest, ZeroDurationSetsDuringAMoveKeepTheMove) {
    GameObject* cart = Cart({0, 0, 0});
    cart->SetPos({1000, 0, 0}, 0, 1000);
    // An angle set at once must not stop the move in progress: the position is still half way at
    // 500, while the new angle applies in full.
    cart->SetAngle(5400, 500, 0);
    EXPECT_TRUE(cart->Ex()->IsMoving());
    EXPECT_EQ(Visual(cart, 500), (Point{500, 0, 0}));
    EXPECT_EQ(cart->GetVisualAngle(500), 5400);
    // A zero-duration position set while only the position interpolated ends the movement.
    GameObject* other = Cart({0, 0, 0});
    other->SetPos({1000, 0, 0}, 0, 1000);
    other->SetPos({2000, 0, 0}, 500, 0);
    EXPECT_FALSE(other->Ex()->IsMoving());
    EXPECT_FALSE(other->GetFlags() & VYK::gofMoving);
    EXPECT_EQ(Visual(other, 500), (Point{2000, 0, 0}));
    // While a turn runs, a zero-duration position set lets the turn go on in place.
    GameObject* turning = Cart({0, 0, 0});
    turning->SetAngle(600, 0, 1000);
    turning->SetPos({300, 0, 0}, 100, 0);
    EXPECT_TRUE(turning->Ex()->IsMoving());
    // The turn keeps its original start and duration: 600 minutes over 1000 ms is 300 at half
    // time, as if the position had not been set.
    EXPECT_EQ(turning->GetVisualAngle(500), 300);
    EXPECT_EQ(Visual(turning, 500), (Point{300, 0, 0}));
}

TEST_F(ObjectMoveTest, ScaleAndMirroringRefreshOnlyOnChange) {
    GameObject* cart = Cart({0, 0, 0});
    int refreshes = realm.refreshes;
    // These are the values a new cart already has, so neither call may refresh anything.
    cart->SetScale(100);
    cart->SetMirrored(false);
    EXPECT_EQ(realm.refreshes, refreshes);
    cart->SetScale(150);
    EXPECT_EQ(cart->m_scale, 150);
    // One refresh covers the area before the change and one the area after it. Dropping either
    // would leave stale passability behind or miss the new shape.
    EXPECT_EQ(realm.refreshes, refreshes + 2);
    refreshes = realm.refreshes;
    cart->SetMirrored(true);
    EXPECT_TRUE(cart->GetFlags() & VYK::gofMirrored);
    EXPECT_EQ(realm.refreshes, refreshes + 2);
}

TEST_F(ObjectMoveTest, NestedChangesHoldPassEditsUntilTheOutermostEnds) {
    GameObject* cart = Cart({0, 0, 0});
    GameObject* rider = Cart({0, 0, 0});
    Attach(cart, rider);
    // Zeroed after the attachment, so that making and linking the objects does not count.
    realm.suspends = realm.resumes = realm.refreshes = realm.unsuspendedRefreshes = 0;
    cart->SetPos({500, 0, 0}, 0, 0);
    cart->SetOrientation({1, 0, 4}, 30, 0);
    // One change with two objects and two areas makes four refreshes, so a count above four shows
    // that the second change refreshed as well.
    EXPECT_GT(realm.refreshes, 4);  // the cart's and the rider's, old and new areas
    // A refresh outside a suspension would be counted here. Setting the orientation changes axis
    // and angle in one go, and an inner resume must not lift the outer hold.
    EXPECT_EQ(realm.unsuspendedRefreshes, 0);
    EXPECT_EQ(realm.suspends, realm.resumes);
    EXPECT_FALSE(realm.suspended);
}

TEST_F(ObjectMoveTest, TerrainDecalsStayOnTheGroundAndKeepTheirAxis) {
    decal = std::make_unique<VYK::Entity>();
    decal->name = QAR::StrID("decal");
    decal->states.emplace_back();
    decal->states[0].terrainDecal = true;
    VYK::StaticClassData& data = MakeClass("Decal");
    data.entity = decal.get();
    GameObject* mark = Make("Decal", {0, 0, 0});
    // The height of 300 is dropped, since a decal lies on the terrain. The tilted axis further
    // down is refused for the same reason.
    mark->SetPos({100, 0, 300}, 0, 0);
    EXPECT_EQ(mark->m_ptPos, (Point{100, 0, NoZ}));
    mark->SetAxis(4096, 0, 0, 0, 0);
    Point axis;
    mark->GetAxis(axis);
    EXPECT_EQ(axis, (Point{0, 0, 4096}));
    // The invalid position must come through whole: replacing its z with NoZ would make it unequal
    // to kInvalidPos.
    mark->SetPos(VYK::kInvalidPos, 0, 0);
    EXPECT_EQ(mark->m_ptPos, VYK::kInvalidPos);
}

TEST_F(ObjectMoveTest, GroundUnderWaterAndWalkableSurfaces) {
    realm.water = [](const Point&) { return 300; };
    // INT32_MIN means that there is no walkable surface at the point, and it loses against any
    // terrain height.
    realm.walkable = [](const Point& p) { return p.x > 1000 ? 700 : INT32_MIN; };
    GameObject* cart = Cart({500, 0, NoZ});
    EXPECT_EQ(cart->GetGroundZ({500, 0, NoZ}), 50);
    // The terrain here is 200 and the walkable surface at 700 wins. At x = 500 above, the water at
    // 300 had no effect because gofOnWater was not set.
    EXPECT_EQ(cart->GetGroundZ({2000, 0, NoZ}), 700);
    cart->SetFlags(VYK::gofOnWater);
    EXPECT_EQ(cart->GetGroundZ({500, 0, NoZ}), 300);
    cart->ClearFlags(VYK::gofOnWater);
    cart->SetEnumFlags(VYK::efWalkable);  // a walkable surface stands on the terrain alone
    EXPECT_EQ(cart->GetGroundZ({2000, 0, NoZ}), 200);
    cart->ClearEnumFlags(VYK::efWalkable);
    // Standing still the ground is sampled once and cached until the position changes.
    int samples = 0;
    realm.terrain = [&samples](const Point& p) { return ++samples, p.x / 10; };
    // The flag marks the cached height as out of date. The first query samples and stores it, and
    // the second, at another time, must use the stored one.
    cart->SetFlags(VYK::gofPositionChanged);
    EXPECT_EQ(Visual(cart, 0).z, 50);
    EXPECT_EQ(cart->GetCachedGroundZ(), 50);
    EXPECT_EQ(Visual(cart, 10).z, 50);
    EXPECT_EQ(samples, 1);
    VYK::SetObjectRealm(nullptr);
    EXPECT_EQ(cart->GetGroundZ({500, 0, NoZ}), NoZ);
    VYK::SetObjectRealm(&realm);
}

TEST_F(ObjectMoveTest, DetachFromMapUnplacesTheTreeAndEndsMovement) {
    GameObject* cart = Cart({0, 0, 0});
    GameObject* rider = Cart({0, 0, 0});
    Attach(cart, rider);
    cart->SetPos({1000, 0, 0}, 0, 1000);
    // The rider never moved itself but is unplaced with the cart. Both keep their map entries, now
    // marked invalid, whereas a destroyed object's entry is removed.
    cart->DetachFromMap();
    for (GameObject* object : {cart, rider}) {
        EXPECT_EQ(object->m_ptPos, VYK::kInvalidPos);
        EXPECT_FALSE(object->Ex()->IsMoving());
        EXPECT_FALSE(object->GetFlags() & (VYK::gofMoving | VYK::gofTurning));
        EXPECT_EQ(map.entries.at(object).place, RecordingMap::Place::Invalid);
    }
}

TEST_F(ObjectMoveTest, GroundHeightInvalidationFlagsObjectsWithoutHeight) {
    GameObject* grounded = Cart({500, 0, NoZ});
    GameObject* raised = Cart({500, 0, 40});
    EXPECT_EQ(Visual(grounded, 0).z, 50);
    // The flags are cleared so that the check sees just what the invalidation sets. The query
    // above has already cached 50, and without the flag that old height would be returned after
    // the terrain changed.
    for (GameObject* object : {grounded, raised}) object->ClearFlags(VYK::gofPositionChanged);
    realm.terrain = [](const Point&) { return 900; };
    VYK::InvalidateObjectGroundHeights(&map, QAR::Box{{0, 0, NoZ}, {1000, 1000, NoZ}});
    EXPECT_TRUE(grounded->GetFlags() & VYK::gofPositionChanged);
    EXPECT_FALSE(raised->GetFlags() & VYK::gofPositionChanged);
    EXPECT_EQ(Visual(grounded, 0).z, 900);
    // Without a map the call must return quietly.
    VYK::InvalidateObjectGroundHeights(nullptr, QAR::Box{});
}

TEST_F(ObjectMoveTest, PreciseVisualPositionInMetres) {
    GameObject* cart = Cart({0, 0, NoZ});
    cart->SetPos({1000, 2000, NoZ}, 0, 1000);
    float p[3];
    cart->GetVisualPosPrecise(p, 250);
    // A quarter of the way is x = 250 and y = 500 in centimetres, hence 2.5 and 5 metres. The
    // ground at that x is 25 centimetres.
    EXPECT_FLOAT_EQ(p[0], 2.5f);
    EXPECT_FLOAT_EQ(p[1], 5.0f);
    EXPECT_FLOAT_EQ(p[2], 0.25f);
}

}  // namespace
