/*
 * Checks the binary format of persistent object graphs and the streams and factory behind it. An
 * object has one Persist method for both directions: a writing stream stores its members and a
 * reading stream fills them, in the same order. A first reference stores a class id followed by
 * the members, a later one stores a tag and an index, and a null one stores a tag alone. Plain and
 * counted references use separate index tables. On reading, the factory turns class ids into
 * objects, so classes must be registered first; plain objects that were read are deleted by the
 * test, counted ones by their last reference.
 */
#include "QAR/crPersist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/PersistStreams.h"
#include "QAR/crPoint.h"

namespace QAR {
namespace {

using TestSupport::Hex;
using TestSupport::ReadPersisted;
using TestSupport::WritePersisted;

// A plain object: a value, a reference to another node and a flag.
class TestNode : public IPersistent {
public:
    // The order of these calls is the file layout. A node reached through next for the first time
    // is stored whole between value and flag, so the flags of a chain come out innermost first. An
    // error from one step is returned at once and later members are not touched.
    ErrorCat Persist(IPersistStream* s) override {
        QAR_CHECK(s->Persist(value));
        QAR_CHECK(PersistObjectAs(s, next));
        return s->Persist(flag);
    }
    uint32_t GetClassID() override { return FourCC("tnod"); }

    int32_t value = 0;
    TestNode* next = nullptr;
    bool flag = false;
};

// A counted object: a value and a counted reference.
class TestShared : public IRefCountedPersistent, public CRefCounted {
public:
    // Takes two bytes for the value, then the counted reference, which nests the other object here
    // if it has not been met yet.
    ErrorCat Persist(IPersistStream* s) override {
        QAR_CHECK(s->Persist(value));
        return PersistRefAs(s, other);
    }
    uint32_t GetClassID() override { return FourCC("tshr"); }
    static RCPtr<IRefCountedPersistent> Create() { return new TestShared(); }

    int16_t value = 0;
    RCPtr<TestShared> other;
};

// Runs during static initialization, so the process's factory knows the class before a test
// starts.
const PersistClassRegistration<TestNode> g_registerNode;
// Also in the plain table, so the same class can go through both kinds of reference.
const PersistClassRegistration<TestShared> g_registerSharedPlain;
// The comma expression makes the registration call part of a variable's initializer, since a bare
// call cannot stand at namespace scope.
const bool g_registerShared =
    (GetPersistFactory()->RegisterRefCounted(FourCC("tshr"), &TestShared::Create), true);

// Plain objects read by a stream belong to the test: deleted here.
void DeleteRead(CStreamPSRead* in) {
    // Walks the stream's table of plain objects, in which a shared object has a single entry and
    // so is deleted once. It also works after a failed read, because an object made before its
    // members failed can be reached here.
    for (uint32_t i = 0; i < in->GetObjectCount(); ++i) delete in->GetObjectAt(i);
}

std::string SlotText() {
    const char* text = FindThreadErrorSlot();
    // The slot pointer may be null, and building a std::string from a null pointer is undefined.
    return text ? text : "";
}

// The id is stored little-endian, which turns the letters round: "tnod" appears as "dont" and
// "tshr" as "rhst". The hand-made inputs below use these reversed forms.
const char kNodeId[] = "64 6F 6E 74";  // "tnod" as a uint32 on disk

// Bytes of a literal, embedded zeros included.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    // N counts the terminator of the literal, so N - 1 drops it: "dont\0\0\0\0" gives 8 bytes.
    return std::string(text, N - 1);
}

TEST(PersistTest, NullReferenceIsFourBytes) {
    std::string bytes = WritePersisted([](IPersistStream* s) {
        IPersistent* none = nullptr;
        RCPtr<IRefCountedPersistent> noRef;
        EXPECT_EQ(s->PersistObject(none), nullptr);
        EXPECT_EQ(s->PersistRef(noRef), nullptr);
    });
    // Both kinds of reference store the same null tag, with no index after it.
    EXPECT_EQ(Hex(bytes), "61 76 6E 69 61 76 6E 69");

    auto in = ReadPersisted(bytes);
    TestNode stale;
    IPersistent* object = &stale;  // neither released nor deleted when overwritten
    // Unlike the plain pointer, this reference owns its object, which is released when null is
    // read over it.
    RCPtr<IRefCountedPersistent> ref(new TestShared());
    EXPECT_EQ(in->PersistObject(object), nullptr);
    EXPECT_EQ(in->PersistRef(ref), nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_FALSE(ref);
}

TEST(PersistTest, ValuesAreLittleEndianInTheirWidth) {
    int32_t i32 = -2;
    int16_t i16 = 0x1234;
    int8_t i8 = -1;
    uint32_t u32 = 0xA1B2C3D4;
    uint16_t u16 = 0xBEEF;
    uint8_t u8 = 0x7F;
    float f = 1.0f;
    bool yes = true, no = false;
    char raw[3] = {'a', 'b', 'c'};
    // One lambda serves both streams, so the calls made for writing and reading cannot drift
    // apart. The Section call sits between two values to show that it adds no byte.
    auto all = [&](IPersistStream* s) {
        ASSERT_EQ(s->Persist(i32), nullptr);
        ASSERT_EQ(s->Persist(i16), nullptr);
        ASSERT_EQ(s->Section("Between"), nullptr);
        ASSERT_EQ(s->Persist(i8), nullptr);
        ASSERT_EQ(s->Persist(u32), nullptr);
        ASSERT_EQ(s->Persist(u16), nullptr);
        ASSERT_EQ(s->Persist(u8), nullptr);
        ASSERT_EQ(s->Persist(f), nullptr);
        ASSERT_EQ(s->Persist(yes), nullptr);
        ASSERT_EQ(s->Persist(no), nullptr);
        ASSERT_EQ(s->PersistBytes(raw, 3), nullptr);
    };
    std::string bytes = WritePersisted(all);
    // Nothing is padded or aligned: -2 takes FE FF FF FF, 0x1234 follows as 34 12, and the int8
    // stands directly behind it. The float 1.0 is 0x3F800000, stored as 00 00 80 3F.
    EXPECT_EQ(Hex(bytes),
              "FE FF FF FF 34 12 FF D4 C3 B2 A1 EF BE 7F 00 00 80 3F 01 00 61 62 63");

    // Every variable is set to something other than its expected value, the bools to their
    // opposites, so a read that stored nothing would be noticed.
    i32 = i16 = i8 = 0;
    u32 = u16 = u8 = 0;
    f = 0;
    yes = false;
    no = true;
    std::memset(raw, 0, 3);
    auto in = ReadPersisted(bytes);
    all(in.Get());
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(i16, 0x1234);
    EXPECT_EQ(i8, -1);
    EXPECT_EQ(u32, 0xA1B2C3D4u);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(u8, 0x7F);
    EXPECT_EQ(f, 1.0f);
    EXPECT_TRUE(yes);
    EXPECT_FALSE(no);
    EXPECT_EQ(std::string(raw, 3), "abc");
    EXPECT_EQ(in->IsWriting(), 0);
}

TEST(PersistTest, BoolIsWrittenAsOneAndAnyNonZeroReadsTrue) {
    bool odd;
    const uint8_t seven = 7;
    std::memcpy(&odd, &seven, 1);  // a bool whose byte is 7, never loaded as a bool here
    EXPECT_EQ(Hex(WritePersisted([&](IPersistStream* s) { EXPECT_EQ(s->Persist(odd), nullptr); })), "01");

    bool value = false;
    auto in = ReadPersisted(std::string(1, '\x07'));
    EXPECT_EQ(in->Persist(value), nullptr);
    EXPECT_TRUE(value);
}

TEST(PersistTest, SharedObjectIsWrittenOnceAndReadAsOne) {
    TestNode a, b;
    a.value = 1;
    a.next = &b;
    b.value = 2;
    b.flag = true;
    int32_t indexOfB = 0;
    std::string bytes = WritePersisted([&](IPersistStream* s) {
        IPersistent* first = &a;
        IPersistent* second = &b;
        ASSERT_EQ(s->PersistObject(first), nullptr);
        ASSERT_EQ(s->PersistObject(second), nullptr);
        // The object b is written while a's members are being written, so it already has index 1
        // when second refers to it. An address that was never written gives -2.
        indexOfB = static_cast<CStreamPSWrite*>(s)->FindObjectIndex(&b);
        EXPECT_EQ(static_cast<CStreamPSWrite*>(s)->FindObjectIndex(&indexOfB), -2);
    });
    EXPECT_EQ(indexOfB, 1);
    // Node a opens with value 1, then b follows whole with value 2, a null next and flag 01. Only
    // then comes a's own flag 00, and the second reference is a tag with index 1.
    EXPECT_EQ(Hex(bytes), std::string(kNodeId) + " 01 00 00 00 " + kNodeId +
                              " 02 00 00 00 61 76 6E 69 01 00 61 63 73 65 01 00 00 00");

    auto in = ReadPersisted(bytes);
    IPersistent* first = nullptr;
    IPersistent* second = nullptr;
    ASSERT_EQ(in->PersistObject(first), nullptr);
    ASSERT_EQ(in->PersistObject(second), nullptr);
    auto* ra = dynamic_cast<TestNode*>(first);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(ra->value, 1);
    EXPECT_FALSE(ra->flag);
    // Reading a already made b through next; the back-reference has to return that same object and
    // not a copy.
    EXPECT_EQ(ra->next, second);
    EXPECT_EQ(ra->next->value, 2);
    EXPECT_TRUE(ra->next->flag);
    EXPECT_EQ(in->GetObjectCount(), 2u);
    EXPECT_EQ(in->GetObjectAt(1), second);
    EXPECT_EQ(in->GetObjectAt(2), nullptr);
    DeleteRead(in.Get());
}

TEST(PersistTest, SelfReferencingObjectsRoundTrip) {
    TestNode loop;
    loop.value = 9;
    // An object must enter the table before its members are handled. Otherwise this reference to
    // itself would find no index and the writer would descend without end.
    loop.next = &loop;
    RCPtr<TestShared> x(new TestShared()), y(new TestShared());
    x->value = 3;
    x->other = y;
    y->value = 4;
    y->other = x;  // a cycle of counted objects
    std::string bytes = WritePersisted([&](IPersistStream* s) {
        IPersistent* p = &loop;
        ASSERT_EQ(s->PersistObject(p), nullptr);
        ASSERT_EQ(PersistRefAs(s, x), nullptr);
    });
    // Breaks the cycle by hand, because x and y would otherwise keep each other's count above zero
    // and never be freed.
    y->other.Reset();
    // The node refers to index 0 in the plain table, and y refers to index 0 in the counted table,
    // which is x.
    EXPECT_EQ(Hex(bytes), std::string(kNodeId) +
                              " 09 00 00 00 61 63 73 65 00 00 00 00 00 "
                              "72 68 73 74 03 00 72 68 73 74 04 00 72 63 73 65 00 00 00 00");

    auto in = ReadPersisted(bytes);
    TestNode* node = nullptr;
    RCPtr<TestShared> rx;
    ASSERT_EQ(PersistObjectAs(in.Get(), node), nullptr);
    ASSERT_EQ(PersistRefAs(in.Get(), rx), nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->next, node);
    EXPECT_EQ(node->value, 9);
    ASSERT_TRUE(rx);
    EXPECT_EQ(rx->value, 3);
    ASSERT_TRUE(rx->other);
    EXPECT_EQ(rx->other->value, 4);
    EXPECT_EQ(rx->other->other, rx);
    // Reading rebuilt the cycle, so it is broken again before the references go out of scope.
    rx->other->other.Reset();
    DeleteRead(in.Get());
}

TEST(PersistTest, PlainAndCountedTablesAreSeparate) {
    // One object through both kinds of reference is written in full twice; both tables count
    // from 0.
    RCPtr<TestShared> shared(new TestShared());
    shared->value = 5;
    std::string bytes = WritePersisted([&](IPersistStream* s) {
        IPersistent* plain = shared.Get();
        RCPtr<IRefCountedPersistent> counted(shared.Get());
        EXPECT_EQ(s->PersistObject(plain), nullptr);
        EXPECT_EQ(s->PersistRef(counted), nullptr);
        EXPECT_EQ(s->PersistObject(plain), nullptr);
        EXPECT_EQ(s->PersistRef(counted), nullptr);
    });
    // The object appears in full twice, as value 5 and a null reference, once for each table. The
    // two repeats are then a plain tag and a counted tag, both with index 0.
    EXPECT_EQ(Hex(bytes),
              "72 68 73 74 05 00 61 76 6E 69 72 68 73 74 05 00 61 76 6E 69 "
              "61 63 73 65 00 00 00 00 72 63 73 65 00 00 00 00");

    auto in = ReadPersisted(bytes);
    IPersistent* plain[2] = {};
    RCPtr<IRefCountedPersistent> counted[2];
    ASSERT_EQ(in->PersistObject(plain[0]), nullptr);
    ASSERT_EQ(in->PersistRef(counted[0]), nullptr);
    ASSERT_EQ(in->PersistObject(plain[1]), nullptr);
    ASSERT_EQ(in->PersistRef(counted[1]), nullptr);
    EXPECT_EQ(plain[0], plain[1]);
    EXPECT_EQ(counted[0], counted[1]);
    // Reading makes two separate objects out of the one written. The plain one belongs to the test
    // and goes through DeleteRead, while the counted references release the other.
    EXPECT_NE(static_cast<IPersistent*>(counted[0].Get()), plain[0]);
    DeleteRead(in.Get());
}

TEST(PersistTest, SectionsWriteNothing) {
    int32_t v = 77;
    std::string with = WritePersisted([&](IPersistStream* s) {
        EXPECT_EQ(s->Section("Terrain"), nullptr);
        EXPECT_EQ(s->Persist(v), nullptr);
        EXPECT_EQ(s->Section("Realm"), nullptr);
    });
    std::string without = WritePersisted([&](IPersistStream* s) { EXPECT_EQ(s->Persist(v), nullptr); });
    EXPECT_EQ(with, without);
}

TEST(PersistTest, BadReferencesFailWithPersistError) {
    // Literals are split after \x00 where a letter from a to f follows, since a hex escape would
    // swallow that letter as a further digit.
    struct Case {
        const char* name;
        std::string bytes;
        bool counted;
    } cases[] = {
        {"back-reference to an index not read yet", Bytes("acse\x00\x00\x00\x00"), false},
        {"counted back-reference past the end",
         Bytes("rhst\x01\x00" "avni" "rcse\x01\x00\x00\x00"), true},
        {"unknown class", Bytes("zzzz"), false},
        {"counted tag in a plain reference", Bytes("rcse\x00\x00\x00\x00"), false},
        {"plain tag in a counted reference", Bytes("acse\x00\x00\x00\x00"), true},
        {"plain-only class in a counted reference", Bytes("dont"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = ReadPersisted(c.bytes);
        if (c.counted) {
            RCPtr<IRefCountedPersistent> keep(new TestShared());
            IRefCountedPersistent* before = keep.Get();
            // Only the past-the-end case is longer than 8 bytes, at 18. Reading its first object
            // fills index 0, so the following reference to index 1 is exactly one past the end.
            if (c.bytes.size() > 8) {  // one object first, so index 0 exists
                RCPtr<IRefCountedPersistent> first;
                ASSERT_EQ(in->PersistRef(first), nullptr);
            }
            EXPECT_EQ(in->PersistRef(keep), Err::PersistError);
            EXPECT_EQ(keep.Get(), before);  // unchanged on failure
        } else {
            IPersistent* object = nullptr;
            EXPECT_EQ(in->PersistObject(object), Err::PersistError);
            EXPECT_EQ(object, nullptr);
        }
    }
    // Repeats the first case on a new stream so that the thread's error slot holds the text of
    // this failure.
    auto in = ReadPersisted(Bytes("acse\x00\x00\x00\x00"));
    IPersistent* object = nullptr;
    EXPECT_EQ(in->PersistObject(object), Err::PersistError);
    EXPECT_EQ(SlotText(), "Persist Error -> <>");
}

TEST(PersistTest, ObjectOfTheWrongClassIsRefused) {
    // A node whose next reference holds a counted object of another class.
    RCPtr<TestShared> intruder(new TestShared());
    std::string members = WritePersisted([&](IPersistStream* s) {
        int32_t value = 1;
        IPersistent* p = intruder.Get();
        EXPECT_EQ(s->Persist(value), nullptr);
        EXPECT_EQ(s->PersistObject(p), nullptr);
    });
    // Puts a node's class id before the value and the reference to the intruder. The flag is left
    // out, as reading has to stop at the refused reference; going on would end in a BlockError
    // instead.
    auto in = ReadPersisted(Bytes("dont") + members);
    TestNode* read = nullptr;
    EXPECT_EQ(PersistObjectAs(in.Get(), read), Err::PersistError);
    ASSERT_NE(read, nullptr);  // the node itself was made; its member was refused
    EXPECT_EQ(read->next, nullptr);
    DeleteRead(in.Get());
}

TEST(PersistTest, TruncatedStreamFailsWithBlockError) {
    TestNode a, b;
    a.next = &b;
    b.next = &a;
    std::string bytes = WritePersisted([&](IPersistStream* s) {
        IPersistent* p = &a;
        EXPECT_EQ(s->PersistObject(p), nullptr);
    });
    // The whole graph takes 26 bytes, and every shorter prefix must fail. With fewer than 4 bytes
    // there is no complete class id and no object; from 4 on the object is made and handed out
    // although its members fail.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto in = ReadPersisted(bytes.substr(0, cut));
        IPersistent* object = nullptr;
        EXPECT_EQ(in->PersistObject(object), Err::BlockError);
        EXPECT_EQ(object != nullptr, cut >= 4);  // made before its members failed
        DeleteRead(in.Get());
    }
}

TEST(PersistTest, NestingDeeperThanTheLimitIsRefused) {
    // A chain of nodes each holding the next: the limit itself is fine, one more is refused on
    // both sides.
    for (int length : {kMaxPersistNesting, kMaxPersistNesting + 1}) {
        SCOPED_TRACE(length);
        const ErrorCat expected = length > kMaxPersistNesting ? Err::PersistError : nullptr;
        // The vector gets its full size at once, so the addresses stored in next stay valid.
        std::vector<TestNode> chain(static_cast<size_t>(length));
        for (int i = 0; i + 1 < length; ++i) chain[i].next = &chain[i + 1];
        ErrorCat written = nullptr;
        std::string bytes = WritePersisted([&](IPersistStream* s) {
            IPersistent* head = &chain[0];
            written = s->PersistObject(head);
        });
        EXPECT_EQ(written, expected);

        // The bytes are built by hand because the writer refuses the longer chain and so cannot
        // supply it as input for the reader.
        std::string crafted;
        for (int i = 0; i < length; ++i) crafted += Bytes("dont\0\0\0\0");
        // The innermost node ends with a null reference, then each node's flag follows as one zero
        // byte. For two nodes this gives id, value, id, value, null tag and two flags.
        crafted += "avni" + std::string(size_t(length), '\0');
        auto in = ReadPersisted(crafted);
        IPersistent* object = nullptr;
        EXPECT_EQ(in->PersistObject(object), expected);
        DeleteRead(in.Get());
    }
}

TEST(PersistTest, PointsAndShortsLayouts) {
    Point points[3] = {{1, -1, NoZ}, {2, 3, 4}, {0, 0, 0}};
    int16_t shorts[4] = {1, -2, 3, 5400};
    std::string bytes = WritePersisted([&](IPersistStream* s) {
        ASSERT_EQ(PersistPoints3(s, points), nullptr);
        ASSERT_EQ(PersistShorts4(s, shorts), nullptr);
    });
    // A point is three 32-bit values, and NoZ is stored like a number, as FF FF FF 7F. The shorts
    // take two bytes each: 5400 is 0x1518, stored as 18 15.
    EXPECT_EQ(Hex(bytes),
              "01 00 00 00 FF FF FF FF FF FF FF 7F 02 00 00 00 03 00 00 00 04 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 01 00 FE FF 03 00 18 15");

    Point read[3];
    int16_t readShorts[4] = {};
    auto in = ReadPersisted(bytes);
    ASSERT_EQ(PersistPoints3(in.Get(), read), nullptr);
    ASSERT_EQ(PersistShorts4(in.Get(), readShorts), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read[i], points[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(readShorts[i], shorts[i]);

    Point cut;
    // Ten bytes hold x, y and half of z.
    auto shortIn = ReadPersisted(bytes.substr(0, 10));
    EXPECT_EQ(PersistPoint(shortIn.Get(), cut), Err::BlockError);
    EXPECT_EQ(cut.x, 1);  // values read before the failure stay
}

TEST(PersistTest, CreatePersistStreamModes) {
    // The temporary keeps the block alive until the new reference has been taken.
    RCPtr<IBlock> block(CreateMemBlock().Get());
    // Mode 0 reads and mode 1 writes; any other number yields no stream.
    EXPECT_EQ(CreatePersistStream(0, block)->IsWriting(), 0);
    EXPECT_EQ(CreatePersistStream(1, block)->IsWriting(), 1);
    EXPECT_FALSE(CreatePersistStream(2, block));
    EXPECT_FALSE(CreatePersistStream(-1, block));
}

TEST(PersistTest, FactoryCreatesByClassId) {
    CPersistFactory factory;
    // A factory built directly starts empty, although the process's own factory already knows this
    // class.
    EXPECT_EQ(factory.CreatePlain(FourCC("tnod")), nullptr);
    EXPECT_EQ(factory.CreatePlain(PersistTag::PlainSeen), nullptr);
    EXPECT_EQ(factory.CreatePlain(PersistTag::Null), nullptr);
    // A creator may return null, and the result then looks the same as for an unknown class.
    factory.RegisterPlain(FourCC("tnod"), [] { return static_cast<IPersistent*>(nullptr); });
    EXPECT_EQ(factory.CreatePlain(FourCC("tnod")), nullptr);
    factory.RegisterPlain(FourCC("tnod"), &PersistClassRegistration<TestNode>::Create);  // replaces
    IPersistent* made = factory.CreatePlain(FourCC("tnod"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetClassID(), FourCC("tnod"));
    delete made;

    RCPtr<IRefCountedPersistent> ref;
    factory.CreateRefCounted(ref, FourCC("tshr"));
    EXPECT_FALSE(ref);
    factory.RegisterRefCounted(FourCC("tshr"), &TestShared::Create);
    factory.CreateRefCounted(ref, FourCC("tshr"));
    ASSERT_TRUE(ref);
    // The reference passed in is the sole owner of the new object.
    EXPECT_EQ(ref->GetRefCount(), 1);
}

// The shutdown deletes the process's factory; one made after it knows the same classes, and a
// class registered in between is known from then on.
TEST(PersistTest, FactoryMadeAfterTheShutdownKnowsTheRegisteredClasses) {
    (void)GetPersistFactory();
    // Pointers to the factory taken before this call are dead afterwards, so it is fetched again
    // each time.
    DestroyPersistFactory();
    IPersistFactory* after = GetPersistFactory();
    std::unique_ptr<IPersistent> made(after->CreatePlain(FourCC("tnod")));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetClassID(), FourCC("tnod"));
    RCPtr<IRefCountedPersistent> ref;
    after->CreateRefCounted(ref, FourCC("tshr"));
    EXPECT_TRUE(ref);
    EXPECT_EQ(after->CreatePlain(PersistTag::Null), nullptr);

    // Registers through one factory and looks the class up in its successor, so the registration
    // has to outlive the factory it was made through.
    after->RegisterPlain(FourCC("tlat"), &PersistClassRegistration<TestNode>::Create);
    DestroyPersistFactory();
    std::unique_ptr<IPersistent> late(GetPersistFactory()->CreatePlain(FourCC("tlat")));
    EXPECT_NE(late, nullptr);
}

}  // namespace
}  // namespace QAR
