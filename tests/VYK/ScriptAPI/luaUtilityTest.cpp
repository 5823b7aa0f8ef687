// The utility globals on the real script state: integer maths, angles, colours, flags and the
// hash by their results, and each error convention row by row.
#include "VYK/ScriptAPI/luaUtility.h"

#include <gtest/gtest.h>

#include <string>

#include "QAR/crString.h"
#include "ScriptAPI/PointScriptSupport.h"

namespace VYK {
namespace {

class UtilityScript : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        RegisterUtilityFunctions(L);
        lua_settop(L, 0);
    }
};

// A 32-bit pattern as the script number that holds it.
std::string Num(uint32_t bits) { return std::to_string(static_cast<int32_t>(bits)); }

TEST_F(UtilityScript, IntegerMaths) {
    const Case cases[] = {
        {"abs(-5), abs(7), abs(0)", "5 7 0"},
        // The one value without a positive twin stays as it is.
        {"abs(-2147483647 - 1)", "-2147483648"},
        {"sqrt(17), sqrt(0), sqrt(2147483647)", "4 0 46340"},
        {"sin(30), sin(-90), sin(390), cos(0), cos(90), cos(180)", "2048 -4096 2048 4096 0 -4096"},
        {"asin(2048), asin(-4096), acos(2048), acos(4096)", "30 -90 60 0"},
        {"atan(1, 1), atan(0, -1), atan(-1, -1), atan(1, 0), atan(0, 0)", "45 180 -135 90 0"},
        {"AngleNormalize(-1), AngleNormalize(360), AngleNormalize(725), AngleNormalize(-360)", "359 0 5 0"},
        {"AngleNormalize(0), AngleNormalize(359), AngleNormalize(-361), AngleNormalize(-2147483647 - 1)",
         "0 359 359 232"},
        {"Min(3), Min(3, 1, 2), Max(3, 1, 2), Min(-5, 5), Max(-5, -7)", "3 1 3 -5 -5"},
        // The lower bound wins when the bounds cross.
        {"Clamp(5, 10, 1), Clamp(-3, 0, 9), Clamp(12, 0, 9), Clamp(4, 0, 9)", "10 0 9 4"},
        {"AngleBetweenVectors(point(1, 0), point(0, 1)), AngleBetweenVectors(point(1, 0), point(-1, 0))", "90 180"},
        // z is ignored; a vector without length gives 0.
        {"AngleBetweenVectors(point(100, 0, 9), point(0, -100, -9)), AngleBetweenVectors(point(0, 0), point(1, 1))",
         "90 0"},
        // Across a 4096 m realm the dot product needs more than 32 bits (in 32 it reads 268435456).
        {"AngleBetweenVectors(point(409600, 0), point(-409600, 0))", "180"},
    };
    ExpectResults(cases);
}

// Rows whose texts are built at run time.
struct Row {
    std::string call;
    std::string result;
};

TEST_F(UtilityScript, ColoursAndFlags) {
    const std::string red = Num(0x80FF0000u), c = Num(0x12345678u);
    const Row rows[] = {
        {"RGB(300, -5, 128)", Num(0xFFFF0080u)},
        {"RGBA(1, 2, 3, 4), RGBA(0, 0, 0, 999)", Num(0x04010203u) + " " + Num(0xFF000000u)},
        {"GetRGBA(" + red + ")", "255 0 0 128"},
        {"GetRGB(" + red + ")", "255 0 0"},
        // Each setter clamps its channel and keeps the other three bit for bit.
        {"SetR(" + c + ", 300), SetG(" + c + ", 0), SetB(" + c + ", 1), SetA(" + c + ", -1)",
         Num(0x12FF5678u) + " " + Num(0x12340078u) + " " + Num(0x12345601u) + " " + Num(0x00345678u)},
        {"InterpolateRGB(" + c + ", 0, 5, 0)", c},
        {"InterpolateRGB(RGB(0, 0, 0), RGB(200, 100, 50), 0, 4), InterpolateRGB(RGB(0, 0, 0), RGB(200, 100, 50), 4, 4)",
         Num(0xFF000000u) + " " + Num(0xFFC86432u)},
        {"InterpolateRGB(RGBA(0, 0, 0, 0), RGBA(200, 100, 50, 255), 1, 2)", Num(0x7F643219u)},
        {"IsFlagSet(6, 2), IsFlagSet(6, 1), IsFlagSet(-1, -2147483647 - 1)", "true false true"},
        {"SetFlag(4, 3, true), SetFlag(7, 2, false), SetFlag(0, -2147483647 - 1, true)", "7 5 -2147483648"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Outcome(row.call), row.result) << row.call;
        EXPECT_EQ(Reported(), "") << row.call;
    }
}

TEST_F(UtilityScript, SuperFastHashHashesTheTextsBytes) {
    const std::string abc = Num(QAR::SuperFastHash("abc", 3)), n = Num(QAR::SuperFastHash("-123", 4));
    EXPECT_EQ(Outcome("SuperFastHash('abc')"), abc);
    // A number is hashed as its decimal text.
    EXPECT_EQ(Outcome("SuperFastHash(-123), SuperFastHash('-123')"), n + " " + n);
    EXPECT_EQ(Outcome("SuperFastHash({}), SuperFastHash(), SuperFastHash(nil), SuperFastHash('')"), "0 0 0 0");
    EXPECT_EQ(Reported(), "");
}

TEST_F(UtilityScript, RefusedCallsReportAndReturnTheirErrorResult) {
    const ErrorCase cases[] = {
        {"abs('x')", "0", "'number' expected"},
        {"abs(1, 2)", "0", "Invalid number of arguments - 1 expected, got 2"},
        {"sqrt(-4)", "0", "n >= 0"},
        {"sin(), cos('1'), asin({}), acos(true)", "0 0 0 0", "expected"},
        {"atan(1)", "0", "Invalid number of arguments - 2 expected, got 1"},
        {"AngleNormalize(nil)", "0", "'number' expected"},
        {"AngleBetweenVectors(point(1, 0), 5)", "0", "'point' expected"},
        {"Min()", "0", "Invalid number of arguments at least 1 expected, got 0"},
        {"Max(1, 'x', 3)", "0", "'number' expected"},
        {"Clamp(1, 'x', 3)", "raised: bad argument #2 to 'Clamp'", ""},
        {"IsFlagSet(1)", "false", "Invalid number of arguments - 2 expected, got 1"},
        {"SetFlag(1, 2, 3)", "0", "'boolean' expected"},
        {"RGB(1, 2)", "0", "Invalid number of arguments - 3 expected, got 2"},
        {"RGBA(1, 2, 3, '4')", "0", "'number' expected"},
        {"GetRGB('x')", "", "'number' expected"},
        {"GetRGBA()", "", "Invalid number of arguments - 1 expected, got 0"},
        {"SetR(1), SetA(1, nil)", "0 0", "expected"},
        {"InterpolateRGB(1, 2, 3)", "0", "Invalid number of arguments - 4 expected, got 3"},
    };
    ExpectErrors(cases);
}

TEST_F(UtilityScript, EveryMemberIsAGlobal) {
    EXPECT_EQ(Outcome("type(RGB), type(atan), type(AngleBetweenVectors), type(SuperFastHash)"),
              "function function function function");
    EXPECT_EQ(Outcome("type(GetTextureId), type(BlendImages), type(CreateCustomTexture), type(GetCustomTextureStatus)"),
              "function function function function");
}

}  // namespace
}  // namespace VYK
