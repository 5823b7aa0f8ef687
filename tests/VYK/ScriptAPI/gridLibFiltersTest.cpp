// Grid filters, distance fields, shapes and geometric queries through the main script state.
#include "Map/GridTestSupport.h"

namespace GridTest {
namespace {

using Case = std::pair<const char*, const char*>;

TEST_F(GridLibTest, FiltersAndFields) {
    Run("function Ones(n) local g = grid(n) g:add_i(1024) return g end "
        "function Seed(n, x, y) local g = grid(n) g:set(x, y, 1024) return g end");
    const Case cases[] = {
        // n = 0 sums 3 x 3 windows without dividing; in place it changes nothing.
        {"return Cells(Ones(2):blur(0))", "9216 9216 9216 9216"},
        {"local g = Seed(3, 0, 0) g:blur_i(0) return Cells(g)", "1024 0 0 0 0 0 0 0 0"},
        // The window wraps: a seed in a corner reaches the opposite corner.
        {"local b = Seed(4, 0, 0):blur(0) return b:get(3, 3), b:get(1, 1), b:get(2, 2)", "1024 | 1024 | 0"},
        // On a grid of side 1 the radius is 1, wrapping onto the one cell; the divisor follows n.
        {"return G{{1024}}:blur(0):get(0, 0), G{{1024}}:blur(2):get(0, 0)", "9216 | 368"},
        {"local g = G{{1024}} g:blur_i(2) return g:get(0, 0)", "368"},
        // Weighted: the ratio of the sums where the weight is above 0, the own value elsewhere.
        {"return Cells(G{{2048, 2048}, {2048, 5120}}:blur(G{{1024, 1024}, {1024, 0}}, 1))", "2048 2048 2048 5120"},
        {"return IsGrid(Ones(2):blur(grid(3), 1)), (pcall(function() return Ones(2):blur(grid(3), 1):size() end))",
         "true | false"},
        {"return Cells(G{{1, 2}, {3, 4}}:convolve(G{{2048}}))", "2 4 6 8"},
        // The kernel is anchored at its first cell.
        {"return Cells(G{{1, 2}, {3, 4}}:convolve(G{{0, 1024}, {0, 0}}))", "2 1 4 3"},
        {"return Cells(G{{1, 2}, {3, 4}}:convolve(G{{2048}}, G{{1024, 0}, {0, 1024}}))", "2 0 0 8"},
        {"return Cells(G{{0, 2048, 0}, {0, 0, 4096}, {0, 0, 0}}:slope())", "0 0 0 0 2289 0 0 0 0"},
        // A horizontal line runs at 0 degrees, a vertical one at 90.
        {"local g = grid(5) for x = 0, 4 do g:set(x, 2, 1024) end return g:orientation(2):get(2, 2)", "0"},
        {"local g = grid(5) for y = 0, 4 do g:set(2, y, 1024) end local v = g:orientation(2):get(2, 2) "
         "return v >= 92150 and v <= 92170",
         "true"},
        {"return Cells(Ones(3):outline(1024))", "0 0 0 0 0 0 0 0 0"},
        {"return Cells(Seed(5, 2, 2):outline(512))",
         "0 0 0 0 0 0 0 1024 0 0 0 1024 0 1024 0 0 0 1024 0 0 0 0 0 0 0"},
        // Chamfer distances are doubled; the first row stays side x 4 with 0 at its end.
        {"local g = grid(3) return rawequal(g:DistanceTransform(), g), Cells(g)",
         "true | 12288 12288 0 12288 14336 14336 12288 14336 16384"},
        {"local g = Seed(5, 2, 2) g:DistanceTransform() return g:get(2, 2), g:get(2, 1), g:get(1, 1), g:get(2, 0), "
         "g:get(4, 0)",
         "0 | 2048 | 2896 | 4096 | 0"},
        {"return Cells(G{{1024}}:DistanceTransform())", "0"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(One(code), expected) << code;
}

TEST_F(GridLibTest, ProximityCountsRingsAndDistances) {
    Run("function Block() local g = grid(9) for y = 2, 6 do for x = 2, 6 do g:set(x, y, 1024) end end return g end");
    EXPECT_EQ(One("local p = Block():CalculateProximity(512, 5) return p:get(2, 4), p:get(3, 4), p:get(4, 4), "
                  "p:get(1, 4), p:get(3, 3)"),
              "1024 | 2048 | 3072 | 0 | 2048");
    // Beyond d rings cells stay 0.
    EXPECT_EQ(One("return Block():CalculateProximity(512, 2):get(4, 4)"), "0");
    EXPECT_EQ(One("local g = grid(7) g:set(3, 3, 1024) local p = g:CalculateProximityPrecise(512, 2) "
                  "return p:get(3, 3), p:get(4, 3), p:get(4, 4), p:get(5, 3), p:get(5, 5), p:get(0, 0)"),
              "0 | 1024 | 1448 | 2048 | 3072 | 3072");
    EXPECT_EQ(One("return grid(3):CalculateProximityPrecise(0, 0):get(1, 1)"), "1024");
    EXPECT_NE(One("return grid(3):CalculateProximityPrecise(0, -1)").find("distance must not be negative"),
              std::string::npos);
    for (const char* code : {"return grid(3):orientation(-1)", "return grid(3):orientation(4)"})
        EXPECT_NE(One(code).find("radius must be 0 to the grid's side"), std::string::npos) << code;
}

TEST_F(GridLibTest, CirclesAndEllipses) {
    // Centre (250, 250) on 100-unit cells: full value inside 100 units, a ramp out to 200.
    EXPECT_EQ(One("local g = grid(5) local lo, hi = g:AddCircle(1024, P(250, 250), 100, 200, 100, -10240, 10240) "
                  "return g:get(2, 2), g:get(1, 2), g:get(0, 0), hi"),
              "1024 | 430 | 0 | 1024");
    // lo = hi pins every written cell.
    EXPECT_EQ(One("local g = grid(3) g:AddCircle(4096, P(100, 100), 50, 150, 100, 512, 512) return Cells(g)"),
              "512 512 512 512 512 512 512 512 512");
    // Squashed to half on the right: offsets there count half, so the ramp reaches further.
    EXPECT_EQ(One("local g = grid(7) g:AddCircle(1024, P(300, 300), 0, 200, 100, 0, 1024, P(50, 100)) "
                  "return g:get(1, 3), g:get(5, 3), g:get(6, 3)"),
              "0 | 512 | 256");
    EXPECT_EQ(One("local g = grid(3) g:AddCircle(1024, P(100, 100), 50, 150, 100, 0, 1024, nil) return g:get(1, 1)"),
              "1024");
    EXPECT_NE(One("grid(3):AddCircle(1024, P(100, 100), 50, 150, 100, 0, 1024, 7)").find("'point' expected"),
              std::string::npos);

    EXPECT_EQ(One("local g = grid(10) g:AddEllipse(2048, P(500, 500), 0, 300, 100, 0, 100) "
                  "return g:get(5, 5), g:get(0, 0), g:get(9, 9)"),
              "2048 | 0 | 0");
    EXPECT_EQ(One("local g = grid(10) g:AddEllipse(2048, P(500, 500), 90, 300, 100, 0, 100) return g:get(5, 5)"),
              "2048");

    // Refused shapes are reported and draw nothing.
    const Case refused[] = {
        {"AddCircle(1024, P(100, 100), 50, 150, 0, 0, 1024)", "cell size must be above 0"},
        {"AddCircle(1024, P(100, 100), 50, 150, 'x', 0, 1024)", "'number' expected"},
        {"AddEllipse(1024, P(500, 500), 0, 300, 100, 0, 0)", "must be above 0"},
        {"AddEllipse(1024, P(500, 500), 0, 0, 100, 0, 100)", "must be above 0"},
        {"AddEllipse(1024, P(500, 500), 0, 300, -1, 0, 100)", "must be above 0"},
        {"AddEllipse(1024, P(500, 500), 0, 300, 100, 0)", "Invalid number of arguments - 8 expected, got 7"},
    };
    for (const auto& [call, message] : refused) {
        ClearLines();
        EXPECT_EQ(One(std::string("local g = grid(10) local r = g:") + call + " return r, Cells(g) == Cells(grid(10))"),
                  "nil | true")
            << call;
        std::string console;
        for (const std::string& line : Lines()) console += line + "\n";
        EXPECT_NE(console.find(message), std::string::npos) << call << "\n" << console;
    }
}

TEST_F(GridLibTest, GeometricQueries) {
    Run("function Scatter() local g = grid(4) g:set(1, 0, 1024) g:set(0, 2, 1024) g:set(3, 1, 1024) "
        "g:set(2, 3, 1024) return g end "
        "function Points(...) local t = {} for i = 2, select('#', ...) do local x, y = XY((select(i, ...))) "
        "t[#t + 1] = x .. ',' .. y end return (select(1, ...)) .. ' ' .. table.concat(t, ' ') end");
    const Case cases[] = {
        // The threshold as given, then the left, right, top and bottom extremes.
        {"return Points(Scatter():GetBounds(512))", "512 0,2 3,1 1,0 2,3"},
        {"return grid(4):GetBounds(512)", ""},
        {"return BoxXY(Scatter():GetBounds(512, 0))", "0 | 0 | 3 | 3"},
        {"return BoxXY(G{{1024, 0}, {0, 0}}:GetBounds(512, 90))", "0 | 0 | 0 | 0"},
        {"return grid(4):GetBounds(512, 30)", ""},
        {"return XY(grid(4):GetMidPt(512))", "-1 | -1"},
        // A ring: the centroid is its hole; the nearest ring cell in search order answers.
        {"local g = grid(7) for y = 1, 5 do for x = 1, 5 do if x == 1 or x == 5 or y == 1 or y == 5 then "
         "g:set(x, y, 1024) end end end return XY(g:GetMidPt(512))",
         "1 | 3"},
        {"local g = grid(8) for y = 0, 7 do g:set(5, y, 1024) end return XY(g:GetClosestSL(P(0, 0), P(4, 1), 512))",
         "5 | 1"},
        {"local g = grid(8) for y = 0, 7 do g:set(5, y, 1024) end return XY(g:GetClosestSL(P(7, 7), P(-4, -1), 512))",
         "5 | 7"},
        // The start itself, with its height; a line that leaves the grid or has no direction: none.
        {"return XY(G{{1024}}:GetClosestSL(P(3, -2, 40), P(1, 0), 512))", "3 | -2 | 40"},
        {"return XY(grid(8):GetClosestSL(P(0, 0), P(1, 3), 512))", "-1 | -1"},
        {"return XY(grid(8):GetClosestSL(P(2, 2), P(0, 0), 512))", "-1 | -1"},
        {"return XY(grid(8):GetClosestSL(P(-100000, 0), P(1, 0), 512))", "-1 | -1"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(One(code), expected) << code;
}

}  // namespace
}  // namespace GridTest
