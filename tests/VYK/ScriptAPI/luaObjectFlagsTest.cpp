// Object flags, user data and owner for scripts, and the flag constants with the group mask.
#include "VYK/ScriptAPI/luaObjectFlags.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "VYK/World/geDiplomacy.h"

namespace VYK {
namespace {

using ObjectTest::GameObject;

// Enemies by player: player 2's enemies are players 1 and 3.
class FakeDiplomacy final : public IDiplomacy {
public:
    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return QAR::FourCC("_dip"); }
    int32_t GetPlayerCount() override { return 4; }
    // The mask has one bit per player, as PlayerMask builds it: players 1 and 3 give 2 + 8 = 0xA.
    // Any player other than 2 has no enemies.
    int32_t GetEnemyMask(int32_t player) override { return player == 2 ? 0xA : 0; }
    int32_t GetNeutralMask(int32_t) override { return 0; }
    int32_t PlayerMask(int32_t player) override { return 1 << player; }
    void SetRelation(int32_t, int32_t, int32_t) override {}
    int32_t GetRelation(int32_t, int32_t) override { return 0; }
};

// Object tables of the test's class system, reaching the flag functions as their methods.
class ObjectFlagsScript : public ObjectScriptTest::ObjectScript {};

TEST_F(ObjectFlagsScript, UserDataHalvesAndExtendedSlots) {
    GameObject* object = Named("A");
    // The rows run in order on one object, and the first four build on the same 32-bit value.
    // Halves 1 and -1 give 65536 + 65535 = 131071; setting the high half to -1 makes all bits one,
    // so -1; setting the low half to 2 leaves 0xFFFF0002, which is -65534. These halves read back
    // unsigned, those of the extended slots signed.
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"A:SetUserData16(1, -1) return A:GetUserData(), A:GetUserData16()", "131071 1 65535"},
        {"A:SetUserData16Hi(-1) return A:GetUserData(), A:GetUserData16()", "-1 65535 65535"},
        {"A:SetUserData16Lo(2) return A:GetUserData(), A:GetUserData16()", "-65534 65535 2"},
        {"A:SetUserData(7) return A:GetUserData()", "7"},
        // Indices outside 0..7, negatives included, read 0 and write nothing.
        {"A:SetUserDataEx(8, 5) A:SetUserDataEx(-1, 5) return A:GetUserDataEx(8), A:GetUserDataEx(-1)",
         "0 0"},
        {"A:SetUserDataEx16(2, -1, -2) local hi, lo = A:GetUserDataEx16(2) return hi, lo, A:GetUserDataEx(2)",
         "-1 -2 -2"},
        {"A:SetUserDataEx(7, 9) return A:GetUserDataEx(7), A:GetUserDataEx16(9)", "9 0 0"},
    };
    // A new object reads its extended slots from the extension it shares with others. The check
    // must come before the rows, whose writes end the sharing.
    EXPECT_TRUE(object->SharesDefaultEx());
    // A 0 gives no extension of its own.
    EXPECT_EQ(Outcome("A:SetUserDataEx(3, 0) return A:GetUserDataEx(3)"), "0");
    EXPECT_TRUE(object->SharesDefaultEx());
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    // The nonzero writes to valid slots gave the object its own extension, so its values cannot
    // reach objects that still use the shared one.
    EXPECT_FALSE(object->SharesDefaultEx());
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectFlagsScript, FlagsPlayerAndEnemies) {
    GameObject* a = Named("A");
    GameObject* b = Named("B");
    GameObject* c = Named("C");
    // The chain is A, then B, then C, so a hierarchy call on A must pass through two levels to
    // reach C.
    Attach(a, b);
    Attach(b, c);
    Run("A:SetHierarchyFlags(const.gofPermanent + const.gofRedColored)");
    for (GameObject* o : {a, b, c}) EXPECT_EQ(o->GetFlags() & (gofPermanent | gofRedColored), gofPermanent | gofRedColored);
    // Clearing from the middle goes downwards only: C loses the flag and A, above B, keeps it.
    Run("B:ClearHierarchyFlags(const.gofRedColored)");
    EXPECT_TRUE(a->GetFlags() & gofRedColored);
    EXPECT_FALSE(c->GetFlags() & gofRedColored);
    // With a mask the result is the masked bits themselves, here 4 for gofPermanent, not a
    // boolean.
    EXPECT_EQ(Outcome("return A:GetFlags(const.gofPermanent), C:GetFlags(const.gofRedColored)"), "4 0");
    EXPECT_EQ(Outcome("return A:GetFlags() == " + std::to_string(int32_t(a->GetFlags()))), "true");
    // The plain ClearEnumFlags touches C alone, so A and B keep the 512 that the hierarchy call
    // gave all three.
    Run("A:SetHierarchyEnumFlags(const.efUnit) C:ClearEnumFlags(const.efUnit)");
    EXPECT_EQ(Outcome("return A:GetEnumFlags(const.efUnit), B:GetEnumFlags(const.efUnit), "
                      "C:GetEnumFlags(const.efUnit)"),
              "512 512 0");
    Run("C:SetFlags(0x80) A:ClearFlags(0x80)");
    EXPECT_EQ(Outcome("return A:GetFlags(0x80), C:GetFlags(0x80)"), "0 128");

    FakeDiplomacy diplomacy;
    EXPECT_EQ(Outcome("A:SetPlayer(2) return A:GetPlayer(), A:GetEnemies()"), "2 0");  // no diplomacy
    // The realm holds only a pointer to this local object, so it is set back to null below before
    // the test ends.
    realm.diplomacy = &diplomacy;
    EXPECT_EQ(Outcome("return A:GetEnemies(), B:GetEnemies()"), "10 0");
    // 200 does not fit a signed byte and wraps to 200 - 256 = -56.
    EXPECT_EQ(Outcome("B:SetPlayer(200) return B:GetPlayer()"), "-56");  // a signed byte
    realm.diplomacy = nullptr;
    EXPECT_EQ(Reported(), "");

    // Refused calls: the row's error result and one report each.
    EXPECT_EQ(Outcome("return A:GetFlags('1')"), "0");
    // The object is argument 1, so the flag mask is argument 2. A numeric string is refused, not
    // converted.
    EXPECT_NE(Reported().find("arg 2 - 'number' expected, got 'string'"), std::string::npos);
    // Going through the function table lets something other than an object stand in the first
    // place, which a method call could not do.
    EXPECT_EQ(Outcome("return g_CObjectFuncs.GetPlayer(false), g_CObjectFuncs.GetEnemies({})"), "0 0");
    EXPECT_NE(Reported().find("'luaGameObject' expected"), std::string::npos);
    EXPECT_EQ(Outcome("return A:SetUserData16(1)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 2"), std::string::npos);
}

TEST_F(ObjectFlagsScript, ConstantsAndTheGroupMask) {
    const uint32_t before = GetGroupFlagMask();
    // Only the presence of these bits is tested, since the mask may already hold more, for example
    // after an earlier registration in the same process.
    EXPECT_EQ(before & 0x20AB03u, 0x20AB03u);
    RegisterEnumGroupConstants(L);
    // Registration adds to the mask and drops nothing. The added bits are the top byte, which
    // includes efGroup8, with 0x20000 for efGroup9 and 0x400 for efGroup10.
    EXPECT_EQ(GetGroupFlagMask(), before | 0xFF020400u);
    // Scripts see the constants as signed 32-bit numbers, so a flag in the top bit, 0x80000000,
    // reads -2147483648 and all bits set read -1.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"const.asAllPass == const.asRoad + const.asSail + const.asWalk + const.asBlockPass + const.asGate", "true"},
        {"const.asAllPass", "122912"},
        {"const.asAll", "-1"},
        {"const.gofGameSpecificFlag0", "-2147483648"},
        {"const.efGroup8", "-2147483648"},
        {"const.efGroup9 .. ' ' .. const.efGroup10", "131072 1024"},
        {"const.cfShapeshifter .. ' ' .. const.cfOutsider", "64 4096"},
        {"const.eKeepWeight .. ' ' .. const.eReverse", "64 1"},
        {"const.efRoad .. ' ' .. const.efVisibleAfterFCR", "2097152 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval((std::string("return tostring(") + c.expression + ")").c_str()), c.value) << c.expression;
}

}  // namespace
}  // namespace VYK
