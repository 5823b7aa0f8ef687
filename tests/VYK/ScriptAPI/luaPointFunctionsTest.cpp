// The scripts' point values: every method and global by its results, the two error conventions
// row by row, the registration, and the values that must never be taken for points.
#include "VYK/ScriptAPI/luaPointFunctions.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/PointScriptSupport.h"
#include "VYK/World/geObjectWorld.h"
#include "World/geObjectTestSupport.h"

namespace VYK {
namespace {

using ScriptTest::PointScript;

// Each row pairs a script expression with its results as text, several values being separated by
// one space. The rows also fix when a point is flat. A point without a z prints two coordinates,
// and z() gives nil for it. Where one operand has a z and the other has none, the z is dropped:
// point(1, 2, 3) + point(1, 1) is (2, 3), and point(0, 0):Dist(point(3, 4, 12)) is 5, the flat
// distance, whereas point(0, 0, 0) gives 13.
TEST_F(PointScript, Methods) {
    // Boxes include their lower edge and exclude the upper one, so in box(0, 0, 10, 10) the corner
    // (0, 0) is inside and (10, 10) is not. InRect ignores z, which is why z 99 still passes.
    // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
    // gives -3 and -7 % 3 gives -1. A divisor of 0 raises nothing and gives (0, 0), even for the
    // dividend with a z in the remainder row.
    const Case cases[] = {
        {"tostring(point(1, 2))", "(1, 2)"},
        {"tostring(point(1, 2, 3))", "(1, 2, 3)"},
        {"point(1, 2, const.InvalidZ):IsValidZ()", "false"},
        {"point(1, 2, 0):IsValidZ()", "true"},
        {"point(1, 2):x(), point(1, 2):y(), point(1, 2):z(), point(1, 2, 3):z()", "1 2 nil 3"},
        {"point(1, 2):xy()", "1 2"},
        {"point(1, 2):xyz()", "1 2"},
        {"point(1, 2, 3):xyz()", "1 2 3"},
        {"tostring(point(1, 2, 3):SetX(9)), tostring(point(1, 2, 3):SetY(9)), tostring(point(1, 2):SetZ(9))",
         "(9, 2, 3) (1, 9, 3) (1, 2, 9)"},
        {"tostring(point(1, 2, 3):SetZ(const.InvalidZ))", "(1, 2)"},
        {"tostring(point(1, 2, 3):IncX(10)), tostring(point(1, 2, 3):IncY(10)), tostring(point(1, 2, 3):IncZ(10))",
         "(11, 2, 3) (1, 12, 3) (1, 2, 13)"},
        {"tostring(point(1, 2, 3):SetInvalidZ())", "(1, 2)"},
        {"point(3, 4):Len(), point(3, 4, 12):Len(), point(3, 4, 12):Len2D()", "5 13 5"},
        {"point(3, 4, 12):Len2(), point(3, 4, 12):Len2D2()", "169 25"},
        // The squares keep their low 32 bits: 2^32 reads 0.
        {"point(65536, 0):Len2(), point(65536, 0):Len2D2(), point(65536, 0):Len()", "0 0 65536"},
        {"point(0, 0, 0):Dist(point(3, 4, 12)), point(0, 0):Dist(point(3, 4, 12))", "13 5"},
        {"point(0, 0, 0):Dist2(point(3, 4, 12)), point(0, 0, 0):Dist2D(point(3, 4, 12))", "169 5"},
        {"point(1, 1, 7):Dist2D2(point(4, 5))", "25"},
        {"point(10, 10):InBox(box(0, 0, 10, 10)), point(0, 0):InBox(box(0, 0, 10, 10))", "false true"},
        {"point(5, 5, 10):InBox(box(0, 0, 0, 10, 10, 10)), point(5, 5, 5):InBox(box(0, 0, 0, 10, 10, 10))",
         "false true"},
        {"point(5, 5, 99):InRect(box(0, 0, 0, 10, 10, 10)), point(10, 5):InRect(box(0, 0, 10, 10))", "true false"},
        {"tostring(point(1, 2, 3) + point(1, 1)), tostring(point(1, 2, 3) + point(1, 1, 1))", "(2, 3) (2, 3, 4)"},
        {"tostring(point(1, 2, 3) - point(1, 1, 1)), tostring(point(1, 2) - point(1, 1, 1))", "(0, 1, 2) (0, 1)"},
        {"tostring(point(1, 2, 3) * 2), tostring(3 * point(1, 2))", "(2, 4, 6) (3, 6)"},
        {"tostring(point(4, 6) / 0), tostring(point(7, -7, 9) / 2)", "(0, 0) (3, -3, 4)"},
        {"tostring(point(-7, 7, 5) % 3), tostring(point(4, 6, 1) % 0)", "(-1, 1, 2) (0, 0)"},
        {"point(1, 2) == point(1, 2), point(1, 2, 3) == point(1, 2), point(1, 2, 3) == point(1, 2, 3)",
         "true false true"},
        {"tostring(-point(1, -2)), tostring(-point(1, -2, 3))", "(-1, 2) (-1, 2, -3)"},
        // Methods are fields of the metatable: p.x is the function.
        {"type(point(1, 2).x), point(1, 2).x == point(3, 4).x", "function true"},
    };
    ExpectResults(cases);
}

// Angle units differ between functions. Rotate, RotateAxis, RotateXYZ and the Calc functions work
// in degrees, while RotatePrecise and atan2seconds count sixtieths of a degree: 5400 is a quarter
// turn, and 2700 turns (1000, 0) into (707, 707). CalcOrientation measures from the first point to
// the second, or from the origin when given one. It rounds after bringing the angle into the
// positive range, so (1000, -1), at about 359.94 degrees, reads 360 and not 0. The signed angle of
// opposite vectors is 180 in both orders.
TEST_F(PointScript, Globals) {
    // SetLen gives a zero vector the direction +y. Shorten and Lengthen change the length by an
    // amount: (30, 40) is 50 long, so taking off 10 scales it by 40/50 to (24, 32). LimitLen
    // returns the very same userdata when nothing needs cutting, so a script then holds two names
    // for one point. ScalePoint factors are thousandths; with two factors z is left alone.
    // MulDivRound rounds halves away from zero. MulDivAdd adds before it divides: for the y of
    // point(1, 2, 3), (2 * 3 + 1) / 2 gives 3.
    const Case cases[] = {
        {"tostring(SetLen(point(0, 0), 7)), tostring(SetLen(point(0, 0, 0), 7))", "(0, 7) (0, 7, 0)"},
        {"tostring(SetLen(point(30, 40), 10)), tostring(SetLen(point(3, 4, 12), 26))", "(6, 8) (6, 8, 24)"},
        {"tostring(Shorten(point(30, 40), 10)), tostring(Lengthen(point(30, 40), 10))", "(24, 32) (36, 48)"},
        {"tostring(LimitLen(point(30, 40), 5))", "(3, 4)"},
        {"local p = point(30, 40) return rawequal(LimitLen(p, 50), p), rawequal(LimitLen(p, 49), p)", "true false"},
        {"tostring(ScalePoint(point(1000, 2000, 3000), 500))", "(500, 1000, 1500)"},
        {"tostring(ScalePoint(point(1000, 2000, 3000), 500, 2000))", "(500, 4000, 3000)"},
        {"tostring(ScalePoint(point(1000, 2000, 3000), 1, 2, 3))", "(1, 4, 9)"},
        {"tostring(ScalePoint(point(1000, 2000, 3000), point(1000, 500, 0)))", "(1000, 1000, 0)"},
        {"tostring(ScalePoint(point(-1000, 2000), 1500))", "(-1500, 3000)"},
        {"tostring(Rotate(point(4096, 0), 90)), tostring(Rotate(point(4096, 0, 7), -90))", "(0, 4096) (0, -4096, 7)"},
        {"tostring(RotatePrecise(point(100, 0), 5400)), tostring(RotatePrecise(point(100, 0, 3), 10800))",
         "(0, 100) (-100, 0, 3)"},
        {"tostring(RotatePrecise(point(1000, 0), 2700)), tostring(RotatePrecise(point(1000, 0), -21600 - 2700))",
         "(707, 707) (707, -707)"},
        {"tostring(RotateAxis(point(100, 0, 5), point(0, 0, 1), 90))", "(0, 100, 5)"},
        {"tostring(RotateAxis(point(100, 0, 5), point(0, 0, -1), 90))", "(0, -100, 5)"},
        {"tostring(RotateAxis(point(100, 20, 5), point(1, 0, 0), 0))", "(100, 20, 5)"},
        // Every step lands in argument 1.
        {"local p = point(100, 0, 5) local r = RotateXYZ(p, 0, 0, 90) return tostring(p), tostring(r), rawequal(p, r)",
         "(0, 100, 5) (0, 100, 5) false"},
        {"CalcOrientation(point(0, 0), point(0, 100)), CalcOrientation(point(100, 0))", "90 0"},
        {"CalcOrientation(point(1000, -1)), CalcOrientation(point(0, -100)), CalcOrientation(point(5, 5), point(0, 5))",
         "360 270 180"},
        {"CalcSignedAngleBetween(point(1, 0), point(-1, 0)), CalcSignedAngleBetween(point(-1, 0), point(1, 0))",
         "180 180"},
        {"CalcSignedAngleBetween(point(1, 0), point(0, 1)), CalcSignedAngleBetween(point(0, 1), point(1, 0))", "90 -90"},
        {"CalcAngleBetween(point(0, 1), point(1, 0)), CalcAngleBetween(point(1, 0, 5), point(1, 1))", "90 45"},
        {"IsPoint(point(1, 2)), IsPoint(box(0, 0, 1, 1)), IsPoint(5), IsPoint({}), IsPoint()", "true false false false false"},
        {"Dot(point(1, 2, 3), point(4, 5, 6)), Dot(point(1, 2), point(4, 5, 6))", "32 14"},
        {"tostring(Cross(point(100, 0, 0), point(0, 100, 0))), tostring(Cross(point(0, 100), point(100, 0)))",
         "(0, 0, 100) (0, 0, -99)"},
        {"MulDivRound(7, 1, 2), MulDivRound(-7, 1, 2), MulDivTrunc(7, 1, 2), MulDivTrunc(-7, 1, 2)", "4 -4 3 -3"},
        {"MulDivTrunc(2000000000, 3, 4), MulDivAdd(7, 3, 2, 1)", "1500000000 11"},
        {"tostring(MulDivTrunc(point(7, 9), 1, 2)), tostring(MulDivTrunc(2, point(7, 9, 11), 4))", "(3, 4) (3, 4, 5)"},
        {"tostring(MulDivRound(point(-7, 7), 1, 2)), tostring(MulDivAdd(point(1, 2, 3), 3, 2, 1))", "(-3, 4) (2, 3, 5)"},
        {"atan2seconds(1, 0), atan2seconds(0, -1), atan2seconds(-1, 0), atan2seconds(1, 1), atan2seconds(0, 0)",
         "5400 10800 -5400 2700 0"},
        {"GetAngle(point(100, 0), point(0, 100)), GetAngle(point(100, 0, 0), point(-100, 0, 0))", "90 180"},
        {"GetAngle(point(300, 400, 0), point(300, 400, 0)), GetAngle(point(0, 0), point(5, 0))", "0 0"},
        // One z only: both are taken flat.
        {"GetAngle(point(100, 0, 50), point(0, 100))", "90"},
        {"local c, a = GetAxisAngle(point(100, 0, 0), point(0, 100, 0)) return tostring(c), a", "(0, 0, 100) 90"},
        {"tostring(InvalidPos())", "(-2147483648, -2147483648, -2147483648)"},
    };
    ExpectResults(cases);
}


// The columns are the expression, its outcome and a fragment of the reported text. A raising
// function stops the script's expression, so its outcome starts with "raised:" and nothing is
// reported. A reporting function returns and the script goes on with a fallback: nothing for the
// setters, false for InRect, 0 for the numeric ones, (-1, -1, -1) for ScalePoint and (0, 0, 0) for
// the rotations and Cross. Moving a function to the other convention therefore changes what
// scripts see after a bad call.
TEST_F(PointScript, ErrorConventions) {
    // Rows written with a dot instead of a colon pass their first argument as self, which is how a
    // method gets a self that is no point. An explicit nil counts as an argument: point(1, 2, nil)
    // raises, although point(1, 2) is valid. CalcOrientation has two forms, and a count that fits
    // neither is reported against the one-argument form. The zero divisors at the end give both a
    // usable result and a report.
    const ErrorCase cases[] = {
        // Raising rows: the argument error; numeric strings pass as numbers.
        {"point(1, 2).x(5)", "raised: 'point' expected", ""},
        {"point(1, 2).y('1')", "raised: 'point' expected", ""},
        {"point(1, 2).z({})", "raised: 'point' expected", ""},
        {"point(1, 2).xy(box(0, 0, 1, 1))", "raised: 'point' expected", ""},
        {"point(1, 2).xyz()", "raised: 'point' expected", ""},
        {"point(1, 2).IsValidZ(1)", "raised: 'point' expected", ""},
        {"point(1, 2).SetInvalidZ(1)", "raised: 'point' expected", ""},
        {"point(1, 2).Len(1)", "raised: 'point' expected", ""},
        {"point(1, 2).Len2D(1)", "raised: 'point' expected", ""},
        {"point(1, 2).Len2(1)", "raised: 'point' expected", ""},
        {"point(1, 2).Len2D2(1)", "raised: 'point' expected", ""},
        {"point(1, 2):Dist(1)", "raised: 'point' expected", ""},
        {"point(1, 2):Dist2(1)", "raised: 'point' expected", ""},
        {"point(1, 2):Dist2D(nil)", "raised: 'point' expected", ""},
        {"point(1, 2):Dist2D2('x')", "raised: 'point' expected", ""},
        {"point(1, 2):InBox(point(1, 2))", "raised: 'box' expected", ""},
        {"point(0, 0, 0):InBox(box(0, 0, 10, 10))", "raised: 3D 'box' expected instead of 2D 'box'", ""},
        {"point(0, 0):InBox(box(0, 0, 0, 10, 10, 10))", "raised: 2D 'box' expected instead of 3D 'box'", ""},
        {"point(1, 2) + 1", "raised: 'point' expected", ""},
        {"point(1, 2) - {}", "raised: 'point' expected", ""},
        {"point(1, 2) * {}", "raised: number expected", ""},
        {"tostring(point(1, 2) * '3')", "(3, 6)", ""},
        {"tostring(point(6, 9) / '3'), tostring(point(7, 9) % '4')", "(2, 3) (3, 1)", ""},
        {"point(1, 2) / nil", "raised: number expected", ""},
        {"point(1, 2) % true", "raised: number expected", ""},
        {"point(1, 2).__eq(1, point(1, 2))", "raised: 'point' expected", ""},
        {"point(1, 2).__tostring(1)", "raised: 'point' expected", ""},
        {"point(1, 2).__unm(1)", "raised: 'point' expected", ""},
        {"tostring(point('3', '0x10', '5'))", "(3, 16, 5)", ""},
        {"point(1, 2, nil)", "raised: number expected", ""},
        {"point(1)", "raised: number expected", ""},
        {"SetLen(1, 2)", "raised: 'point' expected", ""},
        {"tostring(SetLen(point(3, 4), '10'))", "(6, 8)", ""},
        {"Shorten(point(3, 4), {})", "raised: number expected", ""},
        {"Lengthen(5, 1)", "raised: 'point' expected", ""},
        {"LimitLen(point(3, 4))", "raised: number expected", ""},
        {"tostring(Rotate(point(4096, 0), '90'))", "(0, 4096)", ""},
        {"RotatePrecise(box(0, 0, 1, 1), 1)", "raised: 'point' expected", ""},
        {"CalcSignedAngleBetween(point(1, 0), 1)", "raised: 'point' expected", ""},
        {"CalcAngleBetween(1, point(1, 0))", "raised: 'point' expected", ""},
        {"GetAngle(point(1, 0))", "raised: 'point' expected", ""},
        {"MulDivTrunc(point(1, 0), 'x', 2)", "raised: number expected", ""},
        {"MulDivRound('7', 1, '2')", "4", ""},
        {"MulDivAdd(box(0, 0, 1, 1), 1, 2, 3)", "raised: 'point' expected", ""},
        {"MulDivAdd(1, 2, 3)", "raised: number expected", ""},
        {"IsPoint('1')", "false", ""},
        {"tostring(InvalidPos(1, 2))", "(-2147483648, -2147483648, -2147483648)", ""},
        // Reporting rows: the parser's text and the row's error result; numeric strings are refused.
        {"point(1, 2):SetX('3')", "", "arg 2 - 'number' expected, got 'string'"},
        {"point(1, 2):SetY()", "", "Invalid number of arguments - 2 expected, got 1"},
        {"point(1, 2):SetZ(1, 2)", "", "Invalid number of arguments - 2 expected, got 3"},
        {"point(1, 2).IncX(5, 1)", "", "arg 1 - 'point' expected, got 'number'"},
        {"point(1, 2):IncY(true)", "", "arg 2 - 'number' expected, got 'boolean'"},
        {"point(1, 2):IncZ('1')", "", "arg 2 - 'number' expected, got 'string'"},
        {"point(1, 2):InRect(5)", "false", "arg 2 - 'box' expected, got 'number'"},
        {"tostring(ScalePoint(point(1, 2), '5'))", "(-1, -1, -1)", "arg 2 - 'point' expected, got 'string'"},
        {"tostring(ScalePoint(point(1, 2), 1, '2'))", "(-1, -1, -1)", "arg 3 - 'number' expected, got 'string'"},
        {"tostring(ScalePoint(1, 2, 3, 4))", "(-1, -1, -1)", "arg 1 - 'point' expected, got 'number'"},
        {"tostring(RotateAxis(point(1, 2), point(0, 0, 1), '9'))", "(0, 0, 0)", "arg 3 - 'number' expected"},
        {"tostring(RotateXYZ(point(1, 2), 1, 2))", "(0, 0, 0)", "Invalid number of arguments - 4 expected, got 3"},
        {"CalcOrientation(point(1, 2), 5)", "0", "arg 2 - 'point' expected, got 'number'"},
        {"CalcOrientation(5)", "0", "arg 1 - 'point' expected, got 'number'"},
        {"CalcOrientation(point(1, 2), point(1, 2), point(1, 2))", "0", "1 expected, got 3"},
        {"Dot(point(1, 2), 5)", "0", "arg 2 - 'point' expected, got 'number'"},
        {"tostring(Cross(point(1, 2)))", "(0, 0, 0)", "Invalid number of arguments - 2 expected, got 1"},
        {"atan2seconds('1', 2)", "", "arg 1 - 'number' expected, got 'string'"},
        {"GetAxisAngle(point(1, 2), {})", "", "arg 2 - 'point' expected, got 'table'"},
        // Division by zero in the MulDiv forms: the number 0, also in place of a point.
        {"MulDivTrunc(1, 1, 0)", "0", "division by zero in MulDiv"},
        {"MulDivRound(point(1, 1), 1, 0)", "0", "division by zero in MulDiv"},
        {"MulDivAdd(2, point(1, 1), 0, 5)", "0", "division by zero in MulDiv"},
    };
    ExpectErrors(cases);
}

// IncZ treats the two kinds of point differently. A point with a z is raised from that z; a flat
// one first takes the height of the surface below it and so becomes a point with a z.
TEST_F(PointScript, IncZRisesFromTheSurfaceOfTheCurrentRealm) {
    // Without a realm the ground is at 0.
    EXPECT_EQ(Call("tostring(point(1000, 2000):IncZ(5))"), "(1000, 2000, 5)");
    ObjectTest::FakeRealm realm;  // terrain x / 10 + y / 100
    // The realm is global state, so the expectation without a realm has to come before this call.
    SetObjectRealm(&realm);
    // The ground at (1000, 2000) is 1000 / 10 + 2000 / 100 = 120, so the flat point ends at 125.
    // The second point ignores the ground and goes from 7 to 12.
    EXPECT_EQ(Call("tostring(point(1000, 2000):IncZ(5)), tostring(point(1000, 2000, 7):IncZ(5))"),
              "(1000, 2000, 125) (1000, 2000, 12)");
    // Water at 300 covers the ground at 120, and the flat point now rises from the water: 300 + 5
    // = 305.
    realm.water = [](const QAR::Point&) { return 300; };
    EXPECT_EQ(Call("tostring(point(1000, 2000):IncZ(5))"), "(1000, 2000, 305)");
    // A realm without terrain has no surface either.
    realm.terrain = [](const QAR::Point&) { return QAR::NoZ; };
    // The water set above has to go too, since it would still answer 300 and the realm would not
    // be without a height.
    realm.water = nullptr;
    // With neither height the base falls back to 0, the same result as with no realm.
    EXPECT_EQ(Call("tostring(point(1000, 2000):IncZ(5))"), "(1000, 2000, 5)");
}

// Checks presence, type and number of the registered functions; the order of registration is not
// compared. A new method needs its name in the list below, the list size raised and the count of
// metatable fields raised as well.
TEST_F(PointScript, RegistrationFillsTheMetatableAndTheGlobalsInOrder) {
    const char* methods[] = {"x", "y", "z", "xy", "xyz", "SetX", "SetY", "SetZ", "IncX", "IncY", "IncZ", "IsValidZ",
                             "SetInvalidZ", "Len", "Len2D", "Len2", "Len2D2", "Dist", "Dist2", "Dist2D", "Dist2D2",
                             "InBox", "InRect", "__add", "__sub", "__mul", "__div", "__mod", "__eq", "__tostring",
                             "__unm"};
    const char* globals[] = {"point", "SetLen", "ScalePoint", "Shorten", "Lengthen", "LimitLen", "Rotate",
                             "RotatePrecise", "RotateAxis", "RotateXYZ", "CalcOrientation", "CalcSignedAngleBetween",
                             "CalcAngleBetween", "IsPoint", "Dot", "Cross", "MulDivTrunc", "MulDivRound", "MulDivAdd",
                             "atan2seconds", "GetAxisAngle", "GetAngle", "InvalidPos"};
    // The sizes guard the lists themselves: a name dropped from one by accident would otherwise
    // just go unchecked.
    EXPECT_EQ(std::size(methods), 31u);
    EXPECT_EQ(std::size(globals), 23u);
    // The point metatable sits in the Lua registry under a negative integer key. It is kept in a
    // script global because the checks below are separate chunks and could not share a local.
    Run("Meta = debug.getregistry()[-1207959551]");
    // rawget looks at the table's own fields only, so a function found through some __index would
    // not count.
    for (const char* name : methods)
        EXPECT_EQ(Eval(std::string("return type(rawget(Meta, '") + name + "'))"), "function") << name;
    // The last check on the metatable counts 32 fields: the 31 methods plus __index.
    for (const char* name : globals) EXPECT_EQ(Eval(std::string("return type(") + name + ")"), "function") << name;
    // The metatable holds the methods, itself as __index, and nothing else.
    EXPECT_EQ(Call("rawequal(Meta.__index, Meta), (function() local n = 0 for _ in pairs(Meta) do n = n + 1 end "
                   "return n end)()"),
              "true 32");
    // This z marks a point as flat, so it can't serve as a real height: SetZ with it turns (1, 2,
    // 3) into (1, 2).
    EXPECT_EQ(Call("const.InvalidZ"), "2147483647");
}

// Values of the right metatable but the wrong kind or size never pass as points: their methods
// would read past them, and RotateXYZ would write through any address.
TEST_F(PointScript, OnlyFullUserdataOfPointSizeAreTakenAsPoints) {
    // newproxy makes a full userdata with no bytes of its own. With the point metatable set on it,
    // a check of the metatable alone would accept it, and only the size tells it apart.
    Run("Proxy = newproxy() debug.setmetatable(Proxy, debug.getregistry()[-1207959551])");
    EXPECT_EQ(Call("IsPoint(Proxy)"), "false");
    // The method is found through the metatable, so the call does reach the point code and the
    // refusal must come from its own argument check.
    EXPECT_NE(Outcome("Proxy:x()").find("calling 'x' on bad self ('point' expected)"), std::string::npos);
    EXPECT_NE(Outcome("Proxy + point(1, 1)").find("'point' expected"), std::string::npos);
    // RotateXYZ belongs to the reporting functions, so the refusal shows as the fallback point and
    // a report instead of an error.
    EXPECT_EQ(Call("tostring(RotateXYZ(Proxy, 0, 0, 90))"), "(0, 0, 0)");
    EXPECT_NE(Reported().find("'point' expected"), std::string::npos);

    // A box is 24 bytes with its own metatable; given the point metatable it is still no point.
    Run("Wide = box(0, 0, 1, 1) debug.setmetatable(Wide, debug.getregistry()[-1207959551])");
    // The value fails both tests: its metatable is no longer that of a box, and its size is not
    // that of a point.
    EXPECT_EQ(Call("IsPoint(Wide), IsBox(Wide)"), "false false");

    // Light userdata share one metatable for all of them; none is a point.
    QAR::Point target{1, 2, 3};
    // The light userdata is the bare address of target, which lets the test see from C++ whether a
    // script function wrote through it.
    lua_pushlightuserdata(L, &target);
    // The registry key is the type id as a signed 32-bit integer. Without the cast a large
    // unsigned id would name a different, positive key.
    lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int32_t>(kPointTypeId));
    // Takes the metatable off the stack and sets it for every light userdata in this Lua state,
    // not just this one. That is why it has to be undone at the end of the test.
    lua_setmetatable(L, -2);
    lua_setglobal(L, "Light");
    EXPECT_EQ(Call("IsPoint(Light)"), "false");
    EXPECT_EQ(Call("tostring(RotateXYZ(Light, 0, 0, 90))"), "(0, 0, 0)");
    EXPECT_NE(Reported().find("'point' expected"), std::string::npos);
    // RotateXYZ writes its steps into argument 1, so an accepted address would have left target
    // turned by 90 degrees.
    EXPECT_EQ(target, (QAR::Point{1, 2, 3}));
    // Any light userdata serves to clear the shared metatable. Setting nil takes the nil off the
    // stack, and the final pop removes the userdata, leaving the stack as it was.
    lua_pushlightuserdata(L, &target);
    lua_pushnil(L);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

// Covers wrapping, 64-bit intermediates and saturation at the limits of 32-bit coordinates.
TEST_F(PointScript, ResultsStayDefinedAtTheEndsOfTheRange) {
    // In 32 bits 46341 squared, 2147488281, would turn negative and 65536 squared would become 0,
    // so either limit would seem shorter than the length 5 of (3, 4). The largest GetAngle row
    // still fits in 64 bits: the squared length of its second vector is 8 * 10^18, below about
    // 9.22 * 10^18. Turning the far corner by 45 degrees gives a y of about 3.04 * 10^9, which is
    // held at 2147483647, while x cancels to 0.
    const Case cases[] = {
        // The most negative coordinate divided by -1 wraps instead of trapping; its remainder is 0.
        {"tostring(InvalidPos() / -1), tostring(InvalidPos() % -1)",
         "(-2147483648, -2147483648, -2147483648) (0, 0, 0)"},
        // The square of the limit in 64 bits: 46341 squared wraps in 32 bits and would stretch (3, 4).
        {"tostring(LimitLen(point(3, 4), 46341)), tostring(LimitLen(point(3, 4), 65536))", "(3, 4) (3, 4)"},
        // Products of far vectors in 64 bits: 32-bit ones wrap past about 463 m.
        {"GetAngle(point(100000, 0), point(100000, 1)), GetAngle(point(100000, 0), point(-100000, 0))", "0 180"},
        {"GetAngle(point(2000000000, 0, 0), point(0, 2000000000, 2000000000))", "90"},
        // Float results out of range saturate.
        {"tostring(RotatePrecise(point(2147483647, 2147483647), 2700))", "(0, 2147483647)"},
        {"tostring(Cross(point(0, 2000000000, 0), point(0, 0, 2000000000)))", "(2147483647, 0, 0)"},
        {"tostring(Cross(point(2000000000, 0, 0), point(0, -2000000000, 0)))", "(0, 0, -2147483648)"},
    };
    ExpectResults(cases);
}

}  // namespace
}  // namespace VYK
