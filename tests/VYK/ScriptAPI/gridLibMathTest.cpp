// Grid arithmetic, value maps, statistics and layout through the main script state.
#include "Map/GridTestSupport.h"

namespace GridTest {
namespace {

using Case = std::pair<const char*, const char*>;

class GridMathTest : public GridLibTest {
protected:
    void SetUp() override {
        GridLibTest::SetUp();
        // g holds 1, 2, 0, -1; b holds 2, 0, 0, 4 (cell values).
        Run("function A() return G{{1024, 2048}, {0, -1024}} end "
            "function B() return G{{2048, 0}, {0, 4096}} end");
    }
};

TEST_F(GridMathTest, ArithmeticAndValueMaps) {
    const Case cases[] = {
        {"return Cells(A() + 1024)", "2048 3072 1024 0"},
        {"return Cells(A() - B())", "-1024 2048 0 -5120"},
        {"return Cells(A() * B())", "2048 0 0 -4096"},
        {"return Cells(A() * 2048)", "2048 4096 0 -2048"},
        // A number divisor is plain: 512 doubles.
        {"return Cells(A() / 512)", "2048 4096 0 -2048"},
        {"return Cells(A() / G{{2048, 2048}, {2048, 2048}})", "512 1024 0 -512"},
        {"return Cells(-A())", "-1024 -2048 0 1024"},
        {"local g = A() return rawequal(g:add_i(512), g), Cells(g)", "true | 1536 2560 512 -512"},
        {"local g = A() g:add_i(B()) return Cells(g)", "3072 2048 0 3072"},
        // Another size changes nothing and still answers the grid.
        {"local g = A() return rawequal(g:add_i(grid(3)), g), Cells(g)", "true | 1024 2048 0 -1024"},
        {"local g = A() g:mul_i(B()) g:mul_i(grid(3)) return Cells(g)", "2048 0 0 -4096"},
        {"local g = A() g:addmul_i(B(), 512) return Cells(g)", "2048 2048 0 1024"},
        {"local g = A() g:muldiv_i(1, 0) return Cells(g)", "1024 2048 0 -1024"},
        {"local g = A() g:muldiv_i(3, 6) return Cells(g)", "512 1024 0 -512"},
        {"return Cells(A():muldiv(2, 1))", "2048 4096 0 -2048"},
        // Angles fold into (-180, 180].
        {"return Cells(G{{170 * 1024, 0}, {0, 0}}:AddAngle(20 * 1024))", "-174080 20480 20480 20480"},
        {"return Cells(G{{-180 * 1024}}:AddAngle(0))", "184320"},
        {"return Cells(G{{90 * 1024}}:AddAngle(G{{100 * 1024}}))", "-174080"},
        {"return Cells(A():abs())", "1024 2048 0 1024"},
        {"return Cells(G{{0}}:oneminus())", "1048576"},
        {"return Cells(A():invert())", "0 -1024 1024 2048"},
        {"local g = A() g:invert_i() return Cells(g)", "0 -1024 1024 2048"},
        {"return Cells(A():normalize())", "682 1024 341 0"},
        {"local g = A() g:normalize_i() return Cells(g)", "682 1024 341 0"},
        {"return Cells(A():normalize(G{{1024, 1024}, {0, 0}}))", "0 1024 0 0"},
        // A cell of exactly lo is outside the mask.
        {"return Cells(A():mask(0, 1024))", "1024 0 0 0"},
        {"local g = A() g:mask_i(-1024, 1024) return Cells(g)", "1024 0 1024 0"},
        {"return Cells(A():band(0, 2048))", "1024 2048 0 0"},
        {"return Cells(A():clamp(0, 1024))", "1024 1024 0 0"},
        // lo wins when lo is above hi.
        {"local g = A() g:clamp_i(1024, 0) return Cells(g)", "1024 0 1024 1024"},
        {"return Cells(A():power(2048))", "1024 4096 0 1024"},
        {"return Cells(G{{1024, 3072}, {0, 0}}:exp(2048))", "2048 8192 1024 1024"},
        {"return Cells(G{{4096, 1024}, {8192, 2048}}:log(2048))", "2048 0 3072 1024"},
        // Cells at or below 0 take the logarithm of 1e-9.
        {"local v = G{{0}}:log(2048):get(0, 0) return v < -30000 and v > -31000", "true"},
        {"return Cells(G{{1024, -1024}, {0, 0}}:atan())", "46080 -46080 0 0"},
        {"return Cells(G{{1024, -1024}, {0, 0}}:atan(G{{1024, 0}, {0, 0}}))", "46080 0 0 0"},
        {"return Cells(atan2(G{{1024, 0}, {0, 0}}, G{{0, -1024}, {1024, 0}}))", "92160 184320 0 0"},
        {"return Cells(min(A(), B()))", "1024 0 0 -1024"},
        {"return Cells(max(A(), B(), G{{0, 0}, {3072, 0}}))", "2048 2048 3072 4096"},
        {"return Cells(getmaxidx(A(), B()))", "2048 1024 1024 2048"},
        {"return Cells(getmaxidx(A(), A()))", "1024 1024 1024 1024"},
        {"return Cells(A():getmaxmask(B()))", "0 1024 1024 0"},
        {"return Cells(A():getmaxmask())", "1024 1024 1024 1024"},
        {"return IsGrid(A() + grid(3)), IsGrid(A():atan(grid(3))), IsGrid(atan2(A(), grid(3)))",
         "true | true | true"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(One(code), expected) << code;
}

TEST_F(GridMathTest, StatisticsAndLevels) {
    Run("function Ramp() local g = grid(32) for i = 0, 1023 do g:set(i % 32, i / 32, i) end return g end");
    const Case cases[] = {
        // The last cell holding each extreme is reported.
        {"local a, b, p, q = G{{5120, 1024}, {5120, 1024}}:minmax() local x1, y1 = XY(p) local x2, y2 = XY(q) "
         "return a, b, x1, y1, x2, y2",
         "1024 | 5120 | 1 | 1 | 0 | 1"},
        {"return XY(G{{5120, 1024}, {5120, 1024}}:GetGlobalMaximumPt())", "0 | 0"},
        {"local v = Ramp():level(512) return v >= 500 and v <= 520", "true"},
        {"return Ramp():level(1024)", "1023"},
        {"local v = Ramp():level(512, 0, 511) return v >= 240 and v <= 270", "true"},
        {"return Ramp():level(512, 5000, 6000)", "-2147483648"},
        {"return grid(4):level(512)", "0"},
        // 50 per cent of the masked cells lie below r + d for d in (1, 2]: the bisection stops at 1.5.
        {"return G{{0, 1024}, {2048, 3072}}:MaskLevel(grid(2), G{{1, 1}, {1, 1}}, 50)", "1536"},
        // Without masked cells the first offset answers.
        {"return A():MaskLevel(grid(2), grid(2), 50)", "512"},
        {"return A():MaskLevel(grid(3), grid(2), 50)", ""},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(One(code), expected) << code;
}

TEST_F(GridMathTest, NotANumberCellsKeepTheStatisticsInBounds) {
    // 0x7FC00000 is a quiet NaN: level's histogram bin and MaskLevel's bisection stay bounded.
    EXPECT_EQ(One("local g = grid(2) g:SetData({2143289344, 0, 1065353216, 0}) "
                  "return type(g:level(512)), type(g:MaskLevel(grid(2), G{{1, 1}, {1, 1}}, 50)), g:get(0, 0)"),
              "number | number | 0");
}

TEST_F(GridMathTest, LayoutMethods) {
    const Case cases[] = {
        {"local g = grid(4) g:frame_i(1024, 1) return Cells(g)",
         "1024 1024 1024 1024 1024 0 0 1024 1024 0 0 1024 1024 1024 1024 1024"},
        {"return Cells(G{{1024}}:extend(2, 512))", "1024 512 512 512"},
        {"return Cells(A():extend(1, 512))", "1024"},
        {"return Cells(G{{1, 2}, {3, 4}}:offset(-1, 0))", "2 1 4 3"},
        {"return Cells(G{{1, 2}, {3, 4}}:offset(-3, 5))", "4 3 2 1"},
        // The cell (x, y) moves to (x + dx, y + dy): on a side of 3 the direction shows.
        {"return Cells(G{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}:offset(1, 2))", "6 4 5 9 7 8 3 1 2"},
        {"return Cells(G{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}:resize(2))", "3 5 11 13"},
        // Downscales need powers of two.
        {"return Cells(grid(3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}):resize(2))", "0 0 0 0"},
        {"return Cells(G{{1, 2}, {3, 4}}:resizenointerpolation(4))", "1 1 2 2 1 1 2 2 3 3 4 4 3 3 4 4"},
        {"return Cells(G{{1, 2}, {3, 4}}:resizenointerpolation(5))",
         "1 1 2 2 0 1 1 2 2 0 3 3 4 4 0 3 3 4 4 0 0 0 0 0 0"},
        {"return Cells(G{{1024, 1024}, {1024, 1024}}:resize(4))",
         "1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 1024 1024"},
        // The sample points keep their values; the same side is a copy.
        {"local r = G{{0, 4096}, {2048, 1024}}:resize(4) return r:get(0, 0), r:get(2, 0), r:get(0, 2), r:get(2, 2)",
         "0 | 4096 | 2048 | 1024"},
        // Halfway between them the cubic of four samples, wrapping: samples 4096, 0, 4096, 0 give
        // -8192 / 8 + 12288 / 4 = 2048 along the row, 2048, 0, 2048, 0 give 1024 down the column.
        {"local r = G{{0, 4096}, {2048, 1024}}:resize(4) return r:get(1, 0), r:get(0, 1), r:get(1, 1)",
         "2048 | 1024 | 1792"},
        {"return Cells(A():resize(2))", "1024 2048 0 -1024"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(One(code), expected) << code;
}

}  // namespace
}  // namespace GridTest
