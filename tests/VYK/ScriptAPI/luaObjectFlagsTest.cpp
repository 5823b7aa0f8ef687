// Object flags, user data and owner for scripts, and the flag constants with the group mask.
#include "VYK/ScriptAPI/luaObjectFlags.h"

#include <gtest/gtest.h>

#include <string>

#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/World/geDiplomacy.h"
#include "VYK/World/geStaticClassData.h"
#include "World/geObjectTestSupport.h"

namespace VYK {
namespace {

using ObjectTest::GameObject;

// Enemies by player: player 2's enemies are players 1 and 3.
class FakeDiplomacy final : public IDiplomacy {
public:
    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return QAR::FourCC("_dip"); }
    int32_t GetPlayerCount() override { return 4; }
    int32_t GetEnemyMask(int32_t player) override { return player == 2 ? 0xA : 0; }
    int32_t GetNeutralMask(int32_t) override { return 0; }
    int32_t PlayerMask(int32_t player) override { return 1 << player; }
    void SetRelation(int32_t, int32_t, int32_t) override {}
    int32_t GetRelation(int32_t, int32_t) override { return 0; }
};

// Objects as plain tables holding their record: the flag functions need nothing more.
class ObjectFlagsScript : public ObjectTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        ObjectTest::MakeClass("Unit");
        RegisterCObjectFunctions(L);
        Run("__cobjectToCObject = {} "
            "function Outcome(f, ...) local function pack(...) return select('#', ...), {...} end "
            "local n, r = pack(pcall(f, ...)) local t = {} for i = 2, n do t[i - 1] = tostring(r[i]) end "
            "return (r[1] and '' or 'raised: ') .. table.concat(t, ' ') end");
    }
    GameObject* Named(const char* global) {
        GameObject* object = Make("Unit", QAR::Point{100, 100, 0});
        lua_newtable(L);
        lua_pushlightuserdata(L, object);
        lua_setfield(L, -2, "__cobject");
        lua_setglobal(L, global);
        return object;
    }
    std::string Outcome(const std::string& code) {
        return Eval(("return Outcome(function() local F = g_CObjectFuncs " + code + " end)").c_str());
    }
    std::string Reported() {
        std::string text;
        for (const std::string& line : Lines()) text += (text.empty() ? "" : "|") + line;
        ClearLines();
        return text;
    }
};

TEST_F(ObjectFlagsScript, UserDataHalvesAndExtendedSlots) {
    GameObject* object = Named("A");
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"F.SetUserData16(A, 1, -1) return F.GetUserData(A), F.GetUserData16(A)", "131071 1 65535"},
        {"F.SetUserData16Hi(A, -1) return F.GetUserData(A), F.GetUserData16(A)", "-1 65535 65535"},
        {"F.SetUserData16Lo(A, 2) return F.GetUserData(A), F.GetUserData16(A)", "-65534 65535 2"},
        {"F.SetUserData(A, 7) return F.GetUserData(A)", "7"},
        // Indices outside 0..7, negatives included, read 0 and write nothing.
        {"F.SetUserDataEx(A, 8, 5) F.SetUserDataEx(A, -1, 5) return F.GetUserDataEx(A, 8), F.GetUserDataEx(A, -1)",
         "0 0"},
        {"F.SetUserDataEx16(A, 2, -1, -2) local hi, lo = F.GetUserDataEx16(A, 2) return hi, lo, F.GetUserDataEx(A, 2)",
         "-1 -2 -2"},
        {"F.SetUserDataEx(A, 7, 9) return F.GetUserDataEx(A, 7), F.GetUserDataEx16(A, 9)", "9 0 0"},
    };
    EXPECT_TRUE(object->SharesDefaultEx());
    // A 0 gives no extension of its own.
    EXPECT_EQ(Outcome("F.SetUserDataEx(A, 3, 0) return F.GetUserDataEx(A, 3)"), "0");
    EXPECT_TRUE(object->SharesDefaultEx());
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    EXPECT_FALSE(object->SharesDefaultEx());
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectFlagsScript, FlagsPlayerAndEnemies) {
    GameObject* a = Named("A");
    GameObject* b = Named("B");
    GameObject* c = Named("C");
    Attach(a, b);
    Attach(b, c);
    Run("g_CObjectFuncs.SetHierarchyFlags(A, const.gofPermanent + const.gofRedColored)");
    for (GameObject* o : {a, b, c}) EXPECT_EQ(o->GetFlags() & (gofPermanent | gofRedColored), gofPermanent | gofRedColored);
    Run("g_CObjectFuncs.ClearHierarchyFlags(B, const.gofRedColored)");
    EXPECT_TRUE(a->GetFlags() & gofRedColored);
    EXPECT_FALSE(c->GetFlags() & gofRedColored);
    EXPECT_EQ(Outcome("return F.GetFlags(A, const.gofPermanent), F.GetFlags(C, const.gofRedColored)"), "4 0");
    EXPECT_EQ(Outcome("return F.GetFlags(A) == " + std::to_string(int32_t(a->GetFlags()))), "true");
    Run("g_CObjectFuncs.SetHierarchyEnumFlags(A, const.efUnit) g_CObjectFuncs.ClearEnumFlags(C, const.efUnit)");
    EXPECT_EQ(Outcome("return F.GetEnumFlags(A, const.efUnit), F.GetEnumFlags(B, const.efUnit), "
                      "F.GetEnumFlags(C, const.efUnit)"),
              "512 512 0");
    Run("g_CObjectFuncs.SetFlags(C, 0x80) g_CObjectFuncs.ClearFlags(A, 0x80)");
    EXPECT_EQ(Outcome("return F.GetFlags(A, 0x80), F.GetFlags(C, 0x80)"), "0 128");

    FakeDiplomacy diplomacy;
    EXPECT_EQ(Outcome("F.SetPlayer(A, 2) return F.GetPlayer(A), F.GetEnemies(A)"), "2 0");  // no diplomacy
    realm.diplomacy = &diplomacy;
    EXPECT_EQ(Outcome("return F.GetEnemies(A), F.GetEnemies(B)"), "10 0");
    EXPECT_EQ(Outcome("F.SetPlayer(B, 200) return F.GetPlayer(B)"), "-56");  // a signed byte
    realm.diplomacy = nullptr;
    EXPECT_EQ(Reported(), "");

    // Refused calls: the row's error result and one report each.
    EXPECT_EQ(Outcome("return F.GetFlags(A, '1')"), "0");
    EXPECT_NE(Reported().find("arg 2 - 'number' expected, got 'string'"), std::string::npos);
    EXPECT_EQ(Outcome("return F.GetPlayer(false), F.GetEnemies({})"), "0 0");
    EXPECT_NE(Reported().find("'luaGameObject' expected"), std::string::npos);
    EXPECT_EQ(Outcome("return F.SetUserData16(A, 1)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 2"), std::string::npos);
}

TEST_F(ObjectFlagsScript, ConstantsAndTheGroupMask) {
    const uint32_t before = GetGroupFlagMask();
    EXPECT_EQ(before & 0x20AB03u, 0x20AB03u);
    RegisterEnumGroupConstants(L);
    EXPECT_EQ(GetGroupFlagMask(), before | 0xFF020400u);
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
