// Game objects in savegames: the record's bytes, a full round trip of an object tree, the attach
// spot by name and rank, unplaced objects and roads, and every refused load.
#include <gtest/gtest.h>

#include <cstring>

#include "support/PersistStreams.h"
#include "VYK/Map/pfPathfinder.h"
#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;
using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// A path that only stores its target.
class TestPath final : public VYK::IPath {
public:
    // The stream identifies an object by this number ahead of its body, so GetClassID and the
    // registration below must agree on it.
    static constexpr uint32_t kId = QAR::FourCC("tpth");
    // One function serves both directions, as with the game's own records: the stream decides
    // whether target is written or filled, and its error is passed on unchanged.
    QAR::ErrorCat Persist(QAR::IPersistStream* s) override { return QAR::PersistPoint(s, target); }
    uint32_t GetClassID() override { return kId; }
    int32_t GetNextPoint(Point&, int32_t&) override { return 0; }
    Point GetPosition() override { return target; }
    Point GetTarget() override { return target; }
    bool IsPartial() override { return false; }
    Point GetEnd() override { return target; }
    // Two null pointers form an empty range, so a loop from first to last does not run.
    void GetDestinations(const Point*& first, const Point*& last) override { first = last = nullptr; }
    int32_t GetStatus() override { return 0; }
    void GetParams(int32_t& a, int32_t& b, int32_t& c, int32_t& d) override { a = b = c = d = 0; }
    int32_t GetApproachRadius() override { return 0; }
    int32_t GetFleeRadius() override { return 0; }
    GameObject* GetDestlock() override { return nullptr; }
    void Truncate(int32_t) override {}
    bool IntersectsBox(const QAR::Box&) override { return false; }
    void Invalidate() override {}
    bool NeedsRecompute() override { return false; }
    bool Recompute() override { return true; }
    Point GetWaypoint(int32_t) override { return target; }
    int32_t GetWaypointCount() override { return 0; }
    bool CopyWaypoints(std::vector<Point>&, bool&) override { return false; }
    bool SetWaypoints(const std::vector<Point>&, bool) override { return false; }
    Point target{0, 0, NoZ};
};
// Being a static object, it registers the class before any test runs. The round trip depends on
// it, since reading has to make a TestPath from nothing but the id in the stream.
QAR::PersistClassRegistration<TestPath> s_testPath;

// Only the type and position are set; the other members of the attach spot keep their defaults.
VYK::Entity::Attach Spot(const char* type, Point pos) {
    VYK::Entity::Attach a;
    a.type = QAR::StrID(type);
    a.pos = pos;
    return a;
}

class ObjectPersistTest : public WorldFixture {
protected:
    // The base runs first because MakeClass works on what it sets up. The names get the numbers
    // idle 0, work 1, rest 2 and gone 3, which the tests use as plain state numbers while the
    // stream holds the names.
    void SetUp() override {
        WorldFixture::SetUp();
        VYK::StateNames().clear();
        for (const char* name : {"idle", "work", "rest", "gone"}) VYK::StateNames().emplace_back(name);
        // The index is derived from the names, so it has to be rebuilt after each change to them,
        // here and in TearDown.
        VYK::RebuildStateIndex();
        // The table maps a spot type to its number and SpotTypeNames maps it back, so the two must
        // stay in step. The same number picks the entry of typeRanges: 0 for Origin, 1 for Seat.
        VYK::SpotTypeTable()[QAR::StrID("Origin")] = 0;
        VYK::SpotTypeTable()[QAR::StrID("Seat")] = 1;
        VYK::SpotTypeNames() = {QAR::StrID("Origin"), QAR::StrID("Seat")};
        cart.name = QAR::StrID("cart");
        cart.spots = {Spot("Origin", {0, 0, 0}), Spot("Seat", {100, 0, 0}), Spot("Seat", {200, 0, 0}),
                      Spot("Seat", {300, 0, 0})};
        cart.states.resize(2);
        // One entry for each of the four state names. The values lie one above the index into
        // states (2 would be out of range for two states), so idle and work have an entity state
        // and rest and gone have none.
        cart.stateMap = {1, 2, 0, 0};
        for (VYK::Entity::State& s : cart.states) {
            s.animDuration = 1000;
            s.looping = true;
            // Ranges are half open: 0 to 4 covers spots 0 to 3. Within it {0, 1} is the single
            // origin and {1, 4} the three seats, so the two type ranges must follow each other
            // without a gap.
            s.spotRange = {0, 4};
            s.hasTypeRanges = true;
            s.typeRanges = {{0, 1}, {1, 4}};
        }
        MakeClass("Cart").entity = &cart;
        MakeClass("Rock");
        MakeClass("Road").enumflags = VYK::efRoad | 1u;
    }
    // The name and spot tables are global, so they are emptied to keep these entries out of later
    // tests. The cart is a member of the fixture and thus still exists while the base tears down
    // the classes that point to it.
    void TearDown() override {
        WorldFixture::TearDown();
        VYK::StateNames().clear();
        VYK::RebuildStateIndex();
        VYK::SpotTypeTable().clear();
        VYK::SpotTypeNames().clear();
    }
    // Writes through PersistObject rather than Persist, so the bytes begin with the class id. A
    // failing ASSERT_EQ leaves only the lambda; the function still returns whatever was written.
    static std::string Write(GameObject* object) {
        return TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
            QAR::IPersistent* p = object;
            ASSERT_EQ(s->PersistObject(p), nullptr);
        });
    }
    // The object read back, also after a failed read; the fixture's map takes the tree read, so
    // the end of the test deletes it.
    GameObject* Read(const std::string& bytes, QAR::ErrorCat* result = nullptr) {
        // With a result pointer the caller judges the error; without one any error fails the test.
        // The result is assigned on each call, so a variable used for several reads never keeps an
        // older error.
        auto in = TestSupport::ReadPersisted(bytes);
        QAR::IPersistent* p = nullptr;
        const QAR::ErrorCat err = in->PersistObject(p);
        if (result) *result = err;
        else EXPECT_EQ(err, nullptr);
        GameObject* object = dynamic_cast<GameObject*>(p);
        Adopt(object);
        return object;
    }
    // The object is entered before its attachments are visited, and one already entered is
    // skipped. That ends the recursion even if a damaged tree leads back to itself, and keeps an
    // object from being entered, and later deleted, twice.
    void Adopt(GameObject* object) {
        if (!object || map.entries.count(object)) return;
        map.entries[object] = RecordingMap::Entry{RecordingMap::Place::Invalid, object->GetEnumFlags()};
        for (GameObject* child : object->Ex()->m_attaches) Adopt(child);
    }
    VYK::Entity cart;
};

// Little-endian pieces of an expected stream.
struct Bytes {
    // Each piece returns the object itself, so a record can be written as one chain in stream
    // order. A text is its length in four bytes followed by the characters without a terminator:
    // "Rock" takes 8 bytes and an empty text 4.
    std::string out;
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& Text(const char* t) {
        U32(uint32_t(std::strlen(t)));
        out += t;
        return *this;
    }
    Bytes& Raw(const void* p, size_t n) {
        out.append(static_cast<const char*>(p), n);
        return *this;
    }
};

TEST_F(ObjectPersistTest, ObjectWithoutOwnExtensionWritesItsRecordOnly) {
    GameObject* rock = Make("Rock", {100, 200, NoZ});
    rock->m_UserData = 0x11223344;
    const std::string bytes = Write(rock);
    Bytes expected;
    // The visual-change bits are masked out because the record holds them as 0, whatever the
    // living object has at that moment.
    expected.U32(GameObject::kClassId).Text("Rock").U32(rock->GetFlags() & ~uint32_t(VYK::gofVisualChangeMask)).U32(rock->GetEnumFlags());
    expected.U16(uint16_t(rock->m_idxMapEntry)).U32(100).U32(200).U32(uint32_t(NoZ));
    // Orientation comes as the axis 0, 0, 4096 and the angle 0, then scale 100 and the user data.
    // The state goes out as its name, not its number. The byte 0 says that no extension follows,
    // so the colour modifier comes next and ends the record.
    expected.U16(0).U16(0).U16(4096).U16(0).U16(100).U32(0x11223344).Text("idle").U8(0).U32(0x64646464);
    EXPECT_EQ(TestSupport::Hex(bytes), TestSupport::Hex(expected.out));
}

// The render side clears the visual-change bits when its building thread gets to the object:
// they are written as 0, so two saves of one game agree, and a loaded object raises them all.
TEST_F(ObjectPersistTest, VisualChangeBitsAreNotWrittenAndComeBackRaised) {
    GameObject* rock = Make("Rock", {100, 200, NoZ});
    // Taken before the bits are raised, so it is the flag word that both saves must contain.
    const uint32_t plain = rock->GetFlags() & ~uint32_t(VYK::gofVisualChangeMask);
    rock->m_gofFlags.fetch_or(VYK::gofVisualChangeMask);
    const std::string pending = Write(rock);
    rock->m_gofFlags.fetch_and(~uint32_t(VYK::gofVisualChangeMask));
    EXPECT_EQ(TestSupport::Hex(pending), TestSupport::Hex(Write(rock)));
    Bytes head;
    head.U32(GameObject::kClassId).Text("Rock").U32(plain);
    // Two equal saves would also result if the bits were written as 1 both times, so the flag word
    // itself is compared. The head is 16 bytes: class id, text length, "Rock" and the flags, 4
    // each.
    EXPECT_EQ(TestSupport::Hex(pending.substr(0, head.out.size())), TestSupport::Hex(head.out));
    GameObject* back = Read(pending);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetFlags() & VYK::gofVisualChangeMask, uint32_t(VYK::gofVisualChangeMask));
}

TEST_F(ObjectPersistTest, OwnExtensionWritesEveryFieldInItsPlace) {
    // Every field a different value, so that a field dropped, doubled or moved changes the bytes.
    GameObject* rock = Make("Rock", {100, 200, NoZ});
    VYK::GameObjectEx& ex = *rock->EnsureEx();
    ex.m_ptPrevPos = {11, 12, 13};
    ex.m_PrevOrientation = VYK::Orientation{1, 2, 4096, 300};
    ex.m_pSoundState = new VYK::GameObjectSoundState();
    ex.m_pSoundState->sound = QAR::StrID("creak");
    ex.m_pSoundState->startTime = 33;
    ex.m_pSoundState->loopStart = 5;
    ex.m_pSoundState->loopEnd = 9;
    // Listed in stream order: m_tBorn gets 101 and m_timeOpacityDelta 112. The loop over the
    // expected bytes counts the same way, so two swapped times would show.
    int32_t* times[] = {&ex.m_tBorn, &ex.m_tBornAnim, &ex.m_timePos, &ex.m_timeAngle, &ex.m_timeAxis,
                        &ex.m_timeColorModifier, &ex.m_timeOpacity, &ex.m_timePosDelta, &ex.m_timeAngleDelta,
                        &ex.m_timeAxisDelta, &ex.m_timeColorModifierDelta, &ex.m_timeOpacityDelta};
    for (int32_t i = 0; i < 12; ++i) *times[i] = 101 + i;
    ex.m_idParFile = QAR::StrID("sparks");
    ex.m_idMaterial = QAR::StrID("granite");
    ex.m_color = 0xAABBCCDD;
    ex.m_siModulation = 21;
    ex.m_animSpeedModifier = 22;
    ex.m_VisualClass = 23;
    ex.m_nPlayer = 24;
    // The third value has no place in the stream: the expected bytes go from the flags 0x11
    // straight to the start time 401.
    ex.m_BaseChannel = VYK::AnimChannel{2, 0x11, 0, 401, {61, 62}, {402, 403}, {71, 72}, {404, 405}};
    // The masks are set to non-zero values here so that the zeros expected below prove they are
    // left out.
    ex.m_ChannelMajorMask = 0x31;
    ex.m_ChannelMinorMask = 0x32;
    for (int32_t i = 0; i < VYK::kUserDataExCount; ++i) ex.m_UserDataEx[i] = 501 + i;
    rock->m_ColorModifier = 0x01020304;
    rock->m_UserData = 0x55667788;

    const std::string bytes = Write(rock);
    Bytes expected;
    expected.U32(GameObject::kClassId).Text("Rock").U32(rock->GetFlags() & ~uint32_t(VYK::gofVisualChangeMask)).U32(rock->GetEnumFlags());
    expected.U16(uint16_t(rock->m_idxMapEntry)).U32(100).U32(200).U32(uint32_t(NoZ));
    expected.U16(0).U16(0).U16(4096).U16(0).U16(100).U32(0x55667788).Text("idle").U8(1);
    // The extension: shapeshifter entity, attachments, previous place and orientation, sound.
    expected.Text("").U32(0).U32(11).U32(12).U32(13).U16(1).U16(2).U16(4096).U16(300);
    // The leading 1 says that a sound state follows. After the start time 33 the stream holds the
    // value 5 twice before the loop end 9, and a reader has to consume both.
    expected.U8(1).Text("creak").U32(33).U32(5).U32(5).U32(9);
    // No path, no parent; the twelve times; particles, material, colour; no attach spot.
    expected.U32(QAR::FourCC("inva")).U32(QAR::FourCC("inva"));
    for (uint32_t i = 0; i < 12; ++i) expected.U32(101 + i);
    // Without an attach spot the type name is empty and the rank is 0xFFFF, which is -1 in 16
    // bits.
    expected.Text("sparks").Text("granite").U32(0xAABBCCDD).Text("").U16(0xFFFF);
    // Modulation, animation speed, visual class, player; the base channel; no extra channels.
    expected.U8(21).U8(22).U8(23).U8(24);
    expected.U16(2).U16(0x11).U32(401).U16(61).U16(62).U32(402).U32(403).U16(71).U16(72).U32(404).U32(405);
    // The channel masks are the render object's business and go out as 0 (they would make two
    // saves of one game differ with the building thread's timing).
    expected.U8(0).U8(0).U8(0);
    for (uint32_t i = 0; i < uint32_t(VYK::kUserDataExCount); ++i) expected.U32(501 + i);
    expected.U32(0x01020304);
    EXPECT_EQ(TestSupport::Hex(bytes), TestSupport::Hex(expected.out));
}

TEST_F(ObjectPersistTest, RoundTripOfATreeKeepsEveryStoredField) {
    GameObject* wagon = Make("Cart", {500, 600, 70});
    GameObject* rider = Make("Cart", {0, 0, 0});
    // Index 2 is the second seat because index 0 is the origin.
    GameObject::Attach(wagon, rider, 2);  // the second seat
    wagon->SetAngle(5400, 0, 0);
    // A timed move instead of a jump, so that the previous position and the move's times differ
    // from their defaults and the comparison below means something.
    wagon->SetPos({900, 600, 70}, 10, 1000);
    wagon->SetAnim(0, 1, VYK::eReverse, 150, 80, nullptr);
    // Channel 2 is an extra channel, stored at m_pChannels[1]. Using it gives the wagon its array
    // of extra channels, which the channel loop below indexes without a null check.
    wagon->SetAnim(2, 0, 0, 50, 40, nullptr);
    wagon->SetAnimPhase(2, 300);
    wagon->PlaySound(QAR::StrID("creak"), QAR::StrID("fx"), 33);
    wagon->Ex()->m_pSoundState->loopStart = 5;
    wagon->Ex()->m_pSoundState->loopEnd = 9;
    auto* path = new TestPath();
    path->target = {7, 8, 9};
    wagon->Ex()->m_pPath = path;
    wagon->Ex()->m_UserDataEx[7] = -12;
    wagon->Ex()->m_color = 0xAABBCCDD;
    wagon->SetScale(120);
    wagon->SetPlayer(3);

    // Counted after the wagon's own moves, so a difference can only come from writing or reading.
    const int moves = map.CountCalls("Move");
    GameObject* copy = Read(Write(wagon));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, wagon);
    EXPECT_EQ(copy->GetClassName(), QAR::StrID("Cart"));
    EXPECT_EQ(copy->m_ptPos, wagon->m_ptPos);
    EXPECT_EQ(copy->m_Orientation, wagon->m_Orientation);
    EXPECT_EQ(copy->m_scale, 120);
    EXPECT_EQ(copy->m_state, 1);
    EXPECT_EQ(copy->GetFlags() & ~VYK::gofVisualChangeMask, wagon->GetFlags() & ~VYK::gofVisualChangeMask);
    EXPECT_EQ(copy->GetEnumFlags(), wagon->GetEnumFlags());
    EXPECT_EQ(map.CountCalls("Move"), moves);  // the map being read places its objects
    const VYK::GameObjectEx& a = *wagon->Ex();
    const VYK::GameObjectEx& b = *copy->Ex();
    EXPECT_EQ(b.m_ptPrevPos, a.m_ptPrevPos);
    EXPECT_EQ(b.m_PrevOrientation, a.m_PrevOrientation);
    EXPECT_EQ(b.m_timePos, a.m_timePos);
    EXPECT_EQ(b.m_timePosDelta, a.m_timePosDelta);
    EXPECT_EQ(b.m_tBorn, a.m_tBorn);
    EXPECT_EQ(b.m_color, a.m_color);
    EXPECT_EQ(b.m_nPlayer, 3);
    EXPECT_EQ(b.m_UserDataEx[7], -12);
    ASSERT_NE(b.m_pSoundState, nullptr);
    EXPECT_EQ(b.m_pSoundState->sound, QAR::StrID("creak"));
    EXPECT_EQ(b.m_pSoundState->type, QAR::StrID());  // not stored
    EXPECT_EQ(b.m_pSoundState->startTime, 33);
    EXPECT_EQ(b.m_pSoundState->loopStart, 5);
    EXPECT_EQ(b.m_pSoundState->loopEnd, 9);
    auto* pathCopy = dynamic_cast<TestPath*>(b.m_pPath);
    ASSERT_NE(pathCopy, nullptr);
    EXPECT_EQ(pathCopy->target, (Point{7, 8, 9}));
    // Number 0 is the base channel and numbers 1 to kExtraChannelCount are shifted down by one
    // into m_pChannels, hence the <= in the condition.
    for (int c = 0; c <= VYK::kExtraChannelCount; ++c) {
        const VYK::AnimChannel& x = c == 0 ? a.m_BaseChannel : a.m_pChannels[c - 1];
        const VYK::AnimChannel& y = c == 0 ? b.m_BaseChannel : b.m_pChannels[c - 1];
        EXPECT_EQ(y.state, x.state) << c;
        EXPECT_EQ(y.flags, x.flags) << c;
        EXPECT_EQ(y.start, x.start) << c;
        EXPECT_EQ(y.speed[0], x.speed[0]) << c;
        EXPECT_EQ(y.tSpeed[0], x.tSpeed[0]) << c;
        EXPECT_EQ(y.weight[0], x.weight[0]) << c;
        EXPECT_EQ(y.phase, 0) << c;  // a loaded channel plays on from phase 0
    }
    EXPECT_EQ(b.m_ChannelMajorMask, 0);  // a loaded object has no render object to tell
    ASSERT_EQ(b.m_attaches.size(), 1u);
    GameObject* riderCopy = b.m_attaches[0];
    EXPECT_NE(riderCopy, rider);
    // The parent link must lead to the new wagon, not to the old one, which is still alive beside
    // it.
    EXPECT_EQ(riderCopy->GetParent(), copy);
    EXPECT_EQ(riderCopy->Ex()->m_idxAttachSpot, 2);
}

TEST_F(ObjectPersistTest, AttachSpotIsStoredByNameAndRank) {
    GameObject* wagon = Make("Cart", {0, 0, 0});
    GameObject* rider = Make("Rock", {0, 0, 0});
    // Spot 3 is the seat of rank 2, counted from 0. After the change below the seats begin at
    // index 2, so the same seat is 2 + 2 = 4. A stored plain index 3 would put the rider on the
    // second seat.
    GameObject::Attach(wagon, rider, 3);  // the third seat
    const std::string bytes = Write(wagon);
    // The parent's state now lists another origin before its seats.
    cart.spots = {Spot("Origin", {0, 0, 0}), Spot("Origin", {9, 0, 0}), Spot("Seat", {100, 0, 0}),
                  Spot("Seat", {200, 0, 0}), Spot("Seat", {300, 0, 0})};
    // Both states are changed, so the result does not depend on which one the wagon is in. The
    // bytes were written before, under the old ranges.
    for (VYK::Entity::State& s : cart.states) {
        s.spotRange = {0, 5};
        s.typeRanges = {{0, 2}, {2, 5}};
    }
    GameObject* copy = Read(bytes);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->Ex()->m_attaches.size(), 1u);
    EXPECT_EQ(copy->Ex()->m_attaches[0]->Ex()->m_idxAttachSpot, 4);
}

TEST_F(ObjectPersistTest, UnplacedObjectsAndRoads) {
    GameObject* rock = Make("Rock");
    // State 2 is "rest"; it travels as that name and is looked up again on loading.
    rock->SetAnim(0, 2, 0, 100, 100, nullptr);  // no entity: only the state
    GameObject* copy = Read(Write(rock));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_ptPos, VYK::kInvalidPos);
    EXPECT_EQ(copy->m_state, 2);

    GameObject* road = Make("Road", {0, 0, 0});
    // Making the road has already recorded a call. Clearing the list here leaves just the one that
    // loading the copy adds.
    realm.roads.calls.clear();
    GameObject* roadCopy = Read(Write(road));
    ASSERT_NE(roadCopy, nullptr);
    EXPECT_EQ(roadCopy->GetVisualClass(), VYK::kVisualRoad);
    EXPECT_EQ(realm.roads.calls, (std::vector<std::string>{"add"}));
}

TEST_F(ObjectPersistTest, AnObjectOfA3DBlockPassClassLoadsWithoutItsUserData) {
    MakeClass("Bridge").classflags = VYK::cf3DBlockPass;
    GameObject* bridge = Make("Bridge");
    GameObject* rock = Make("Rock");
    // The rock has the same value and an ordinary class, which shows that the loss of the user
    // data depends on the class flag.
    bridge->m_UserData = rock->m_UserData = 77;
    EXPECT_EQ(Read(Write(bridge))->m_UserData, 0u);
    EXPECT_EQ(Read(Write(rock))->m_UserData, 77u);
}

TEST_F(ObjectPersistTest, DamagedOrForeignRecordsAreRefused) {
    GameObject* wagon = Make("Cart", {0, 0, 0});
    GameObject* rider = Make("Rock", {0, 0, 0});
    GameObject::Attach(wagon, rider, 1);
    const std::string good = Write(wagon);
    QAR::ErrorCat err = nullptr;
    // A class that no longer exists.
    std::string unknown = Write(Make("Rock", {0, 0, 0}));
    // The new name has the same length, so the text length before it stays right and the only
    // thing wrong is the class lookup.
    unknown.replace(unknown.find("Rock"), 4, "Rack");
    Read(unknown, &err);
    EXPECT_NE(err, nullptr);
    // Every cut of the stream.
    for (size_t cut : {size_t(6), size_t(20), good.size() / 2, good.size() - 1}) {
        Read(good.substr(0, cut), &err);
        EXPECT_NE(err, nullptr) << cut;
    }
    // A text length past the end.
    std::string longText = good;
    // Still positive as a signed 32-bit number, so a test for negative lengths would not catch it;
    // the length has to be held against the bytes that remain.
    const uint32_t huge = 0x7FFFFFF0;
    std::memcpy(&longText[4], &huge, 4);
    Read(longText, &err);
    EXPECT_NE(err, nullptr);
    // An exhausted pool.
    std::vector<GameObject*> filler;
    while (GameObject* o = VYK::CreateGameObject(QAR::StrID("Rock"), VYK::kInvalidPos)) filler.push_back(o);
    Read(good, &err);
    EXPECT_NE(err, nullptr);
    for (GameObject* o : filler) {
        // Taken out of the map first, because the fixture deletes what is still entered there at
        // the end of the test.
        map.entries.erase(o);
        delete o;
    }
}

TEST_F(ObjectPersistTest, BrokenTreesAreRefused) {
    GameObject* wagon = Make("Cart", {0, 0, 0});
    GameObject* rider = Make("Rock", {0, 0, 0});
    GameObject::Attach(wagon, rider, 1);
    QAR::ErrorCat err = nullptr;
    // A null attachment entry.
    wagon->Ex()->m_attaches.push_back(nullptr);
    const std::string withNull = Write(wagon);
    // Each case is undone before its bytes are read, so the next one starts from the intact tree
    // with a single defect of its own.
    wagon->Ex()->m_attaches.pop_back();
    Read(withNull, &err);
    EXPECT_NE(err, nullptr);
    // A parent chain back to the object.
    wagon->Ex()->m_pParent = rider;
    const std::string cycle = Write(wagon);
    wagon->Ex()->m_pParent = nullptr;
    Read(cycle, &err);
    EXPECT_NE(err, nullptr);
    // A reference of another class where a path belongs.
    wagon->Ex()->m_pPath = rider;
    const std::string foreign = Write(wagon);
    wagon->Ex()->m_pPath = nullptr;
    Read(foreign, &err);
    EXPECT_NE(err, nullptr);
    // The good tree still reads.
    Read(Write(wagon), &err);
    EXPECT_EQ(err, nullptr);
}

}  // namespace
