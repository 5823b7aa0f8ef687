// The scripts' box values: every method and global by its results, the argument forms of box,
// boxdiag and ScaleBox, the two error conventions row by row, and the registration.
#include "VYK/ScriptAPI/luaBoxFunctions.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/PointScriptSupport.h"

namespace VYK {
namespace {

using ScriptTest::PointScript;
using BoxScript = PointScript;

// Evaluates Lua expressions on box values and compares their printed results, or their error
// texts, with tables of expected strings. Two tables cover correct calls to methods and globals, a
// third covers wrong arguments, and the last test inspects the metatable and the global names. The
// tables share the point fixture's helpers, which run the rows and collect raised and reported
// errors. Rows build their own boxes, so they do not depend on one another.
TEST_F(BoxScript, Methods) {
    // A row may list several expressions; their values are joined by one blank. Z counts for the
    // box when both corners have it: with one, minz is nil and IsValid skips that axis, yet
    // equality still tells z 0 from no z. An inverted axis has size 0. Center halves and drops the
    // rest, so 11 and 21 give 5 and 10. In the wrapping row max x is 10 + 2147483647 = 2147483657,
    // which less 2^32 is -2147483639.
    const Case cases[] = {
        {"tostring(box(1, 2, 3, 4)), tostring(box(1, 2, 3, 4, 5, 6))", "(1, 2)-(3, 4) (1, 2, 3)-(4, 5, 6)"},
        {"tostring(box(1, 2, 3, 4, 5, 6):min()), tostring(box(1, 2, 3, 4, 5, 6):max())", "(1, 2, 3) (4, 5, 6)"},
        // A corner keeps the z it has even when the box is 2D.
        {"tostring(box(point(1, 2, 3), point(4, 5)):min()), box(point(1, 2, 3), point(4, 5)):minz()", "(1, 2, 3) nil"},
        {"box(1, 2, 3, 4, 5, 6):minx(), box(1, 2, 3, 4, 5, 6):miny(), box(1, 2, 3, 4, 5, 6):minz()", "1 2 3"},
        {"box(1, 2, 3, 4, 5, 6):maxx(), box(1, 2, 3, 4, 5, 6):maxy(), box(1, 2, 3, 4, 5, 6):maxz()", "4 5 6"},
        {"box(1, 2, 3, 4):minz(), box(1, 2, 3, 4):maxz(), box(1, 2, 3, 4):sizez()", "nil nil nil"},
        {"box(0, 0, 0, 10, 20, 30):sizex(), box(0, 0, 0, 10, 20, 30):sizey(), box(0, 0, 0, 10, 20, 30):sizez()",
         "10 20 30"},
        {"box(10, 10, 10, 0, 0, 0):sizex(), box(10, 10, 10, 0, 0, 0):sizey(), box(10, 10, 10, 0, 0, 0):sizez()",
         "0 0 0"},
        {"tostring(box(0, 0, 10, 10):size()), tostring(box(0, 0, 0, 10, 20, 30):size())", "(10, 10) (10, 20, 30)"},
        {"tostring(box(0, 0, 10, 10):grow(5)), tostring(box(0, 0, 0, 10, 10, 10):grow(-1))",
         "(-5, -5)-(15, 15) (1, 1, 1)-(9, 9, 9)"},
        // Only a corner with z grows on z; 2147483647 leaves z alone and wraps x and y.
        {"box(point(0, 0, 0), point(1, 1)):grow(1):min():z()", "-1"},
        {"tostring(box(0, 0, 0, 10, 10, 10):grow(2147483647))",
         "(-2147483647, -2147483647, 0)-(-2147483639, -2147483639, 10)"},
        {"box(1, 2, 3, 4):IsValidZ(), box(1, 2, 3, 4, 5, 6):IsValidZ(), box(point(1, 2, 3), point(4, 5)):IsValidZ()",
         "false true false"},
        {"box(0, 0, 0, 0):IsValid(), box(1, 0, 0, 0):IsValid(), box(0, 1, 0, 0):IsValid()", "true false false"},
        {"box(0, 0, 1, 1, 1, 0):IsValid(), box(point(0, 0, 1), point(1, 1)):IsValid()", "false true"},
        {"tostring(box(0, 0, 0, 10, 20, 30):Center()), tostring(box(0, 0, 11, 21):Center())", "(5, 10, 15) (5, 10)"},
        {"box(1, 2, 3, 4) == box(1, 2, 3, 4), box(1, 2, 3, 4) == box(1, 2, 3, 5)", "true false"},
        {"box(1, 2, 3, 4) == box(point(1, 2), point(3, 4, 0))", "false"},
    };
    ExpectResults(cases);
}

// Results are 3D when all the inputs have z; one 2D box or point makes the result of AddRects,
// IntersectRects or Offset 2D. AddRects ignores a box of zero size on either side: the one at (3,
// 3) does not stretch (1, 1)-(2, 2). Boxes that do not overlap intersect to an invalid box, as the
// larger minimum 6 lies above the smaller maximum 5.
TEST_F(BoxScript, Globals) {
    // AddPoint treats max as exclusive: adding (5, -1, 9) to (0, 0, 0)-(2, 2, 2) lowers min y to
    // -1 and raises max to x 6 and z 10, one past the point. Resize and MoveTo work from min, so
    // MoveTo keeps the size 4 and ends at 14. ScaleBox also holds min and scales the size in
    // thousandths: z from 1 to 31 at 2000 gives 1 + 60 = 61. Two numbers leave z unscaled, and an
    // inverted box has size 0 and collapses onto min.
    const Case cases[] = {
        // box keeps the corners as given; boxdiag orders them.
        {"tostring(box(point(5, 5), point(0, 0))), tostring(boxdiag(point(5, 5), point(0, 0)))",
         "(5, 5)-(0, 0) (0, 0)-(5, 5)"},
        {"tostring(boxdiag(1, 9, 4, 2)), tostring(boxdiag(1, 9, 3, 4, 2, 6))", "(1, 2)-(4, 9) (1, 2, 3)-(4, 9, 6)"},
        // A corner without z: the other's z becomes min.z and max has none.
        {"boxdiag(point(5, 5, 1), point(0, 0)):min():z(), boxdiag(point(5, 5, 1), point(0, 0)):max():z()", "1 nil"},
        {"tostring(sizebox(point(1, 2), point(3, 4))), tostring(sizebox(point(1, 2, 3), point(3, 4, 5)))",
         "(1, 2)-(4, 6) (1, 2, 3)-(4, 6, 8)"},
        {"tostring(AddRects(box(0, 0, 0, 5, 5, 5), box(1, 1, 1, 9, 9, 9)))", "(0, 0, 0)-(9, 9, 9)"},
        {"tostring(AddRects(box(0, 0, 0, 5, 5, 5), box(point(1, 1), point(9, 9, 9))))", "(0, 0)-(9, 9)"},
        {"tostring(AddRects(box(3, 3, 3, 3, 3, 3), box(1, 1, 2, 2))), tostring(AddRects(box(1, 1, 2, 2), box(3, 3, 3, 3)))",
         "(1, 1)-(2, 2) (1, 1)-(2, 2)"},
        {"tostring(IntersectRects(box(0, 0, 0, 5, 5, 5), box(2, 2, 2, 9, 9, 9)))", "(2, 2, 2)-(5, 5, 5)"},
        {"tostring(IntersectRects(box(0, 0, 0, 5, 5, 5), box(2, 2, 9, 9)))", "(2, 2)-(5, 5)"},
        {"IntersectRects(box(0, 0, 5, 5), box(6, 6, 9, 9)):IsValid()", "false"},
        {"IsBox(box(0, 0, 1, 1)), IsBox(point(1, 1)), IsBox(5), IsBox()", "true false false false"},
        {"tostring(Offset(box(0, 0, 10, 10), point(1, 2))), tostring(Offset(box(0, 0, 0, 1, 1, 1), point(1, 2)))",
         "(1, 2)-(11, 12) (1, 2)-(2, 3)"},
        {"tostring(Offset(box(0, 0, 0, 1, 1, 1), point(1, 2, 3)))", "(1, 2, 3)-(2, 3, 4)"},
        {"tostring(Resize(box(1, 1, 5, 5), point(2, 3))), tostring(MoveTo(box(1, 1, 5, 5), point(10, 10)))",
         "(1, 1)-(3, 4) (10, 10)-(14, 14)"},
        {"tostring(MoveTo(box(1, 1, 1, 5, 5, 5), point(10, 10, 10)))", "(10, 10, 10)-(14, 14, 14)"},
        {"tostring(AddPoint(box(point(0, 0, 0), point(0, 0, 0)), point(3, 4, 5)))", "(3, 4, 5)-(4, 5, 6)"},
        {"tostring(AddPoint(box(0, 0, 0, 0), point(3, 4)))", "(3, 4)-(4, 5)"},
        {"tostring(AddPoint(box(0, 0, 0, 2, 2, 2), point(5, -1, 9))), tostring(AddPoint(box(0, 0, 2, 2), point(1, 1, 1)))",
         "(0, -1, 0)-(6, 2, 10) (0, 0)-(2, 2)"},
        // ScaleBox: one number, two, three, then a point of scales; a 2D box stays 2D.
        {"tostring(ScaleBox(box(0, 0, 0, 10, 20, 30), 500)), tostring(ScaleBox(box(0, 0, 0, 10, 20, 30), 500, 2000))",
         "(0, 0, 0)-(5, 10, 15) (0, 0, 0)-(5, 40, 30)"},
        {"tostring(ScaleBox(box(1, 1, 1, 11, 21, 31), 1000, 1000, 2000))", "(1, 1, 1)-(11, 21, 61)"},
        {"tostring(ScaleBox(box(0, 0, 0, 10, 20, 30), point(2000, 1000, 0)))", "(0, 0, 0)-(20, 20, 0)"},
        {"tostring(ScaleBox(box(0, 0, 10, 20), 1500)), tostring(ScaleBox(box(10, 10, 0, 0), 2000))",
         "(0, 0)-(15, 30) (10, 10)-(10, 10)"},
    };
    ExpectResults(cases);
}

// Raising functions stop the expression with a Lua error. Reporting ones log the message and carry
// on, returning nothing or a stand-by box. That box is (0, 0)-(-1, -1), whose min lies above its
// max, so it is invalid by the rule IsValid follows; grow answers (0, 0)-(0, 0) instead.
TEST_F(BoxScript, ErrorConventions) {
    // A row holds the expression, its value or raised text, and the reported text. Methods are
    // called with a dot so that a wrong value can take the place of the box. Argument numbers
    // count the box itself, so a bad argument to grow is number 2. The argument forms show in the
    // counts: a point first asks for 2, three numbers ask for 4, and five or seven ask for 6.
    // Numeric strings are not converted.
    const ErrorCase cases[] = {
        // Raising rows.
        {"box(0, 0, 1, 1).min(5)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).max(point(1, 1))", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).minx({})", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).miny()", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).minz(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).maxx(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).maxy(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).maxz(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).sizex(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).sizey(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).sizez(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).IsValidZ(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).IsValid(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).Center(1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).__eq(box(0, 0, 1, 1), 1)", "raised: 'box' expected", ""},
        {"box(0, 0, 1, 1).__tostring(1)", "raised: 'box' expected", ""},
        {"AddRects(box(0, 0, 1, 1), 1)", "raised: 'box' expected", ""},
        {"IntersectRects(1, box(0, 0, 1, 1))", "raised: 'box' expected", ""},
        {"IsBox('box')", "false", ""},
        // Reporting rows.
        {"box(0, 0, 1, 1).size(1)", "", "arg 1 - 'box' expected, got 'number'"},
        {"tostring(box(0, 0, 1, 1):grow('1'))", "(0, 0)-(0, 0)", "arg 2 - 'number' expected, got 'string'"},
        {"box(point(1, 1))", "", "Invalid number of arguments - 2 expected, got 1"},
        {"box(1, 2, 3)", "", "Invalid number of arguments - 4 expected, got 3"},
        {"box(1, 2, 3, 4, 5)", "", "Invalid number of arguments - 6 expected, got 5"},
        {"box(1, 2, 3, 4, 5, 6, 7)", "", "Invalid number of arguments - 6 expected, got 7"},
        {"box(1, 2, '3', 4)", "", "arg 3 - 'number' expected, got 'string'"},
        {"box(point(1, 1), 5)", "", "arg 2 - 'point' expected, got 'number'"},
        {"boxdiag(1, 2, 3)", "", "Invalid number of arguments - 4 expected, got 3"},
        {"boxdiag(1, point(1, 1))", "", "arg 1 - 'point' expected, got 'number'"},
        {"sizebox(point(1, 1))", "", "Invalid number of arguments - 2 expected, got 1"},
        {"tostring(Offset(5, point(1, 1)))", "(0, 0)-(-1, -1)", "arg 1 - 'box' expected, got 'number'"},
        {"tostring(Resize(box(0, 0, 1, 1), 5))", "(0, 0)-(-1, -1)", "arg 2 - 'point' expected, got 'number'"},
        {"tostring(MoveTo(box(0, 0, 1, 1)))", "(0, 0)-(-1, -1)", "Invalid number of arguments - 2 expected, got 1"},
        {"tostring(AddPoint(point(1, 1), point(1, 1)))", "(0, 0)-(-1, -1)", "arg 1 - 'box' expected, got 'userdata'"},
        {"tostring(ScaleBox(box(0, 0, 1, 1), 'x'))", "(0, 0)-(-1, -1)", "arg 2 - 'point' expected, got 'string'"},
        {"tostring(ScaleBox(box(0, 0, 1, 1), 1, 2, '3'))", "(0, 0)-(-1, -1)", "arg 4 - 'number' expected, got 'string'"},
    };
    ExpectErrors(cases);
}

TEST_F(BoxScript, RegistrationFillsTheMetatableAndTheGlobalsInOrder) {
    const char* methods[] = {"min", "max", "minx", "miny", "minz", "maxx", "maxy", "maxz", "sizex",
                             "sizey", "sizez", "size", "grow", "IsValidZ", "IsValid", "Center", "__eq", "__tostring"};
    const char* globals[] = {"box", "boxdiag", "sizebox", "AddRects", "IntersectRects", "IsBox",
                             "Offset", "Resize", "ScaleBox", "MoveTo", "AddPoint"};
    // The counts pin the two lists, so a name dropped from either by mistake fails here and does
    // not just go unchecked.
    EXPECT_EQ(std::size(methods), 18u);
    EXPECT_EQ(std::size(globals), 11u);
    // Fetches the metatable from the Lua registry by its integer key, so the checks below look at
    // the table itself and not at a box.
    Run("Meta = debug.getregistry()[-1207959550]");
    // rawget sees just the table's own entries, so a name answered through some other table would
    // not count.
    for (const char* name : methods)
        EXPECT_EQ(Eval(std::string("return type(rawget(Meta, '") + name + "'))"), "function") << name;
    for (const char* name : globals) EXPECT_EQ(Eval(std::string("return type(") + name + ")"), "function") << name;
    // The 18 methods and __index make 19 entries, so an additional or missing one shows. __index
    // must be the metatable itself, as that is how a box finds its methods.
    EXPECT_EQ(Call("rawequal(Meta.__index, Meta), (function() local n = 0 for _ in pairs(Meta) do n = n + 1 end "
                   "return n end)()"),
              "true 19");
    // A box never passes for a 24-byte userdata of another type, nor a proxy with its metatable.
    Run("Proxy = newproxy() debug.setmetatable(Proxy, Meta)");
    // debug.setmetatable is needed because Lua's plain setmetatable takes tables only. The proxy
    // then finds sizex through the box metatable, but the list must still end in a raised error;
    // rfind at position 0 checks that the outcome begins with that word.
    EXPECT_EQ(Outcome("IsBox(Proxy), Proxy:sizex()").rfind("raised: ", 0), 0u);
}

}  // namespace
}  // namespace VYK
