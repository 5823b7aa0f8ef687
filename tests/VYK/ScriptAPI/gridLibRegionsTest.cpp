// Grid flood fills and region cuts through the main script state.
#include "Map/GridTestSupport.h"
#include "VYK/World/geSession.h"

namespace GridTest {
namespace {

using Case = std::pair<const char*, const char*>;

TEST_F(GridLibTest, FloodFillsAndMasks) {
    const Case cases[] = {
        // -0.0 is not 0.0: the fill stops at its bit pattern, which stays as it was.
        {"local g = grid(2) g:SetData({0, 0, -2147483647 - 1, -2147483647 - 1}) local f = g:floodfill(P(0, 0), 1024) "
         "return Cells(f), f:GetData():sub(9, 16) == string.rep(string.char(0, 0, 0, 128), 2)",
         "1024 1024 0 0 | true"},
        // The patch reaches column 0 round the bottom of the wall.
        {"return Cells(G{{0, 5, 0, 0}, {0, 5, 0, 0}, {0, 5, 0, 0}, {0, 0, 0, 0}}:floodfill(P(3, 0), 1024))",
         "1024 5 1024 1024 1024 5 1024 1024 1024 5 1024 1024 1024 1024 1024 1024"},
        {"local g = G{{0, 5}, {0, 0}} local f = g:floodfill(P(0, 0), 0) return Cells(f), rawequal(f, g)",
         "0 5 0 0 | false"},
        {"return Cells(G{{0, 5}, {0, 0}}:floodfill(P(9, 9), 1024))", "0 5 0 0"},
        {"return Cells(G{{1024, 1024, 0}, {0, 1024, 0}, {1024, 0, 1024}}:ContiniousMask(0, 0))",
         "1024 1024 0 0 1024 0 0 0 0"},
        {"return Cells(G{{1024, 1024, 0}, {0, 1024, 0}, {1024, 0, 1024}}:ContiniousMask8dir(0, 0))",
         "1024 1024 0 0 1024 0 1024 0 1024"},
        {"return Cells(G{{1024, 1200}, {2048, 0}}:ContiniousMask(0, 0, 200))", "1024 1024 0 0"},
        // The tolerance is read only from a call of exactly four arguments.
        {"return Cells(G{{1024, 1200}, {2048, 0}}:ContiniousMask(0, 0, 200, 0))", "1024 0 0 0"},
        {"return G{{1024, 1200}, {2048, 0}}:ContiniousMask(2, 0)", ""},
        {"return G{{1024, 1200}, {2048, 0}}:ContiniousMask8dir(0, -1)", ""},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(One(code), expected) << code;
}

TEST_F(GridLibTest, BlockCutsNumberTheirBlocksInOrder) {
    // Rows shift by (y * y + c) mod 5 cells: the third row reaches block index 5 of a 2 x 2 layout.
    EXPECT_EQ(One("local r, t = grid(4, {{1024, 1024, 1024, 1024}, {1024, 1024, 1024, 1024}, {1024, 1024, 1024, 1024}, "
                  "{1024, 1024, 1024, 1024}}):AreaCutFast(2) local n = 0 for k in pairs(t) do n = n + 1 end "
                  "local x, y = XY(t[1].cener) return Cells(r), n, x, y, t[1].rotation >= 0 and t[6].rotation < 360"),
              "1024 2048 2048 3072 1024 1024 2048 2048 4096 5120 5120 6144 3072 4096 4096 5120 | 6 | 66 | 133 | true");
    EXPECT_EQ(One("local r, t = grid(3):AreaCutFast(1) return Cells(r), next(t)"), "0 0 0 0 0 0 0 0 0 | nil");
    // A side that is not a multiple of the block size.
    EXPECT_EQ(One("local g = grid(5) g:add_i(1024) local r = g:AreaCutFast(3) local lo = r:minmax() return lo > 0"),
              "true");
    for (const char* code : {"return grid(4):AreaCutFast(0)", "return grid(4):AreaCutFast(-2)"})
        EXPECT_NE(One(code).find("block size must be above 0"), std::string::npos) << code;
}

TEST_F(GridLibTest, AreaCutsGrowFromSeeds) {
    // With e past the grid each connected patch is one area; the patch nearer the centre first.
    EXPECT_EQ(One("local g = grid(6) for y = 0, 1 do for x = 0, 1 do g:set(x, y, 1024) g:set(x + 4, y + 4, 1024) "
                  "end end local w, t = g:AreaCut(100) return Cells(w), #t"),
              "2048 2048 0 0 0 0 2048 2048 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1024 1024 0 0 0 0 1024 1024 | 2");
    // An area holding only the cell that opened it reports the grid's centre.
    EXPECT_EQ(One("local g = grid(4) g:set(1, 1, 1024) local w, t = g:AreaCut(0) local x1, y1 = XY(t[1].cener) "
                  "local x2, y2 = XY(t[2].cener) return w:get(1, 1), #t, x1, y1, x2, y2"),
              "2048 | 2 | 400 | 400 | 400 | 400");
    // Extents of e split areas; the same generator seed gives the same cut.
    const std::string cut =
        "local w, t = grid(16, 3):mask(512, 1024):AreaCut(4) local r = {} for i = 1, #t do local x, y = XY(t[i].cener) "
        "r[#r + 1] = t[i].rotation .. ':' .. x .. ',' .. y end return Cells(w) .. ' / ' .. table.concat(r, ' '), #t";
    VYK::CreateProcessRandomGenerator(11);
    const std::string first = One(cut);
    VYK::CreateProcessRandomGenerator(11);
    const std::string second = One(cut);
    VYK::DestroyRandomGenerator();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.find("error"), std::string::npos) << first;
    EXPECT_GT(std::stoi(first.substr(first.rfind('|') + 1)), 2) << first;
    // The middle of an area's extents in its own turned frame, turned back: near the patch's
    // centre, cell (12, 4) at 200 units a cell, whatever direction the area drew.
    VYK::CreateProcessRandomGenerator(5);
    const std::string centre = One(
        "local g = grid(16) for y = 3, 5 do for x = 11, 13 do g:set(x, y, 1024) end end local w, t = g:AreaCut(100) "
        "local x, y = XY(t[1].cener) return #t, x >= 2000 and x <= 2800, y >= 400 and y <= 1200, t[1].rotation");
    VYK::DestroyRandomGenerator();
    EXPECT_EQ(centre.substr(0, 17), "1 | true | true |") << centre;
}

}  // namespace
}  // namespace GridTest
