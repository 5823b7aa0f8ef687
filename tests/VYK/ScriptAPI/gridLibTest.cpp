// The grid object and its library through the main script state: creation, cell access, copies,
// data in and out, images, garbage-collection pressure and every argument error.
#include <bit>
#include <cstring>

#include "Map/GridTestSupport.h"
#include "QAR/crBytes.h"
#include "QAR/crString.h"
#include "VYK/Map/gridFloat.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace GridTest {
namespace {

using Case = std::pair<const char*, const char*>;

TEST_F(GridLibTest, ObjectFunctionsAnswerAsScriptsExpect) {
    const Case cases[] = {
        {"return gridscale()", "1024"},
        {"return IsGrid(grid(2)), IsGrid({}), IsGrid(P(1, 2))", "true | false | false"},
        {"return grid(3):size()", "3"},
        {"return Cells(grid(2))", "0 0 0 0"},
        // Rows of the table become rows of the grid; missing entries, non-numbers and non-table
        // rows stay 0, numeric strings count.
        {"return Cells(grid(4, {{1024, 2048}}))", "1024 2048 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"return Cells(grid(2, {{'512', true}, 7}))", "512 0 0 0"},
        {"local g = grid(2) g:sett({{1, 2}, {3, 4}}) return Cells(g)", "1 2 3 4"},
        // Outside the grid get answers 1000000 in script scale and set does nothing.
        {"local g = grid(2) g:set(-1, 0, 5) g:set(2, 1, 5) return g:get(-1, 0), g:get(0, 2), Cells(g)",
         "1024000000 | 1024000000 | 0 0 0 0"},
        // A call clamps to the nearest edge cell and scales by its fourth argument.
        {"local g = G{{1024, 2048}, {3072, 4096}} return g(-7, 0), g(9, 9), g(1, 0, 3), g(1, 0, 'x')",
         "1024 | 4096 | 6 | 2048"},
        // A window wraps around the edges, also for offsets past minus the side.
        {"return Cells(G{{1, 2}, {3, 4}}:clone(P(-5, 0), 2))", "2 1 4 3"},
        {"return Cells(G{{1, 2}, {3, 4}}:clone(P(1, 1), 3))", "4 3 4 2 1 2 4 3 4"},
        // The same seed gives the same grid; values are whole 1/1024 steps below 1.
        {"local a, b = Cells(grid(4, 77)), Cells(grid(4, 77)) return a == b, a ~= Cells(grid(4, 78))", "true | true"},
        {"local g = grid(8, 5) local lo, hi = g:minmax() return lo >= 0 and hi < 1024", "true"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(One(code), expected) << code;
}

TEST_F(GridLibTest, TheLibraryHas71MethodsAnd16Globals) {
    EXPECT_EQ(One("local n = 0 for k, v in pairs(getmetatable(grid(1))) do if type(v) == 'function' then n = n + 1 end end "
                  "return n, rawequal(getmetatable(grid(1)).__index, getmetatable(grid(1)))"),
              "71 | true");
    EXPECT_EQ(One("local n = 0 for _, name in ipairs({'IsGrid', 'grid', 'gridscale', 'GridStatsReset', 'GridStatsGet', "
                  "'GridStatsDumpAlive', 'GridUseDtmMemory', 'atan2', 'min', 'max', 'getmaxidx', 'GetHeightGrid', "
                  "'GetTerrainGrid', 'GetWaterMaskGrid', 'GetOceanWaterMaskGrid', 'GetPassGrid'}) do "
                  "if type(_G[name]) == 'function' then n = n + 1 end end return n"),
              "16");
    // The statistics functions do nothing and answer nothing; without a texture pool offered new
    // grids keep using the global allocator.
    EXPECT_EQ(One("return select('#', GridStatsReset()) + select('#', GridStatsGet()) + "
                  "select('#', GridStatsDumpAlive()) + select('#', GridUseDtmMemory(true))"),
              "0");
    EXPECT_FALSE(VYK::GridUsesTextureMemory());
}

TEST_F(GridLibTest, DataComesOutAsStoredAndGoesInByBitPattern) {
    const uint32_t half = std::bit_cast<uint32_t>(0.5f);
    const uint32_t small = std::bit_cast<uint32_t>(-0.0015f);
    const std::string make = "local g = grid(2) g:SetData({" + std::to_string(int32_t(half)) + ", " +
                             std::to_string(int32_t(small)) + ", 1065353216, 1065353216, 99}) ";
    // The table is copied bit for bit, at most one entry per cell.
    EXPECT_EQ(One(make + "return Cells(g)"), "512 -1 1024 1024");
    // Cells as little-endian floats; a string of exactly that length reads back.
    EXPECT_EQ(One(make + "local s = g:GetData() local h = grid(2) h:SetData(s) return #s, Cells(h)"),
              "16 | 512 -1 1024 1024");
    EXPECT_EQ(One(make + "g:SetData(string.rep('x', 15)) return Cells(g)"), "512 -1 1024 1024");

    // Thousandths, truncated toward zero, in Base64; the range is clamped to the cells.
    uint8_t bytes[8];
    QAR::StoreLE32(bytes, 500);
    QAR::StoreLE32(bytes + 4, uint32_t(-1));
    EXPECT_EQ(One(make + "return g:GetBinData(0, 2)"), QAR::Base64Encode(bytes, 8));
    EXPECT_EQ(One(make + "return g:GetBinData(-5, 1)"), QAR::Base64Encode(bytes, 4));
    EXPECT_EQ(One(make + "return #g:GetBinData(3, 100), g:GetBinData(4, 1), g:GetBinData(1, -3)"), "8 |  | ");
}

TEST_F(GridLibTest, ImagesHoldOnePixelPerCell) {
    EXPECT_EQ(One("local g = grid(2, {{512, -1}, {2048, 1024}}) return g:write('grey.tga')"), "");
    const std::string grey = dir.Read("grey.tga");
    ASSERT_EQ(grey.size(), 18u + 16u);
    auto pixel = [](const std::string& file, size_t i) {
        return QAR::LoadLE32(reinterpret_cast<const uint8_t*>(file.data()) + 18 + 4 * i);
    };
    uint32_t pixels[4];
    for (size_t i = 0; i < 4; ++i) pixels[i] = pixel(grey, i);
    std::sort(pixels, pixels + 4);
    // 0.5 is grey 0x7F; below 0 is blue, above 1 red, 1 itself white.
    EXPECT_EQ(pixels[0], 0xFF0000FFu);
    EXPECT_EQ(pixels[1], 0xFF7F7F7Fu);
    EXPECT_EQ(pixels[2], 0xFFFF0000u);
    EXPECT_EQ(pixels[3], 0xFFFFFFFFu);

    // Region 1 and region 109 share a colour; no region is white.
    EXPECT_EQ(One("return grid(2, {{1024, 109 * 1024}, {0, 2 * 1024}}):writecolor('regions.tga')"), "");
    const std::string regions = dir.Read("regions.tga");
    ASSERT_EQ(regions.size(), 18u + 16u);
    uint32_t r[4];
    for (size_t i = 0; i < 4; ++i) r[i] = pixel(regions, i);
    EXPECT_EQ(std::count(r, r + 4, 0xFFFFFFFFu), 1);
    std::sort(r, r + 4);
    EXPECT_TRUE(r[0] == r[1] || r[1] == r[2]) << std::hex << r[0] << " " << r[1] << " " << r[2];

    // A path the file system cannot create answers nil and the error.
    EXPECT_EQ(One("local ok, e = grid(1):write('no/such/folder/x.tga') return ok, type(e)"), "nil | string");
}

TEST_F(GridLibTest, FreedCellsLeaveTheMemoryFigureAndTheUserdataEmpty) {
    Run("collectgarbage()");
    const int64_t before = VYK::GridMemoryInUse();
    Run("kept = grid(16)");
    EXPECT_EQ(VYK::GridMemoryInUse() - before, 16 * 16 * 4);
    EXPECT_EQ(One("kept:free() return kept:size()"), "error: test:1: bad argument #1 to 'size' ('grid' data is empty)");
    EXPECT_EQ(VYK::GridMemoryInUse(), before);
    // Freeing twice finds no grid either; the collector's finaliser then has nothing to release.
    EXPECT_NE(One("return kept:free()").find("'grid' data is empty"), std::string::npos);
    Run("kept = nil collectgarbage()");
    EXPECT_EQ(VYK::GridMemoryInUse(), before);
}

TEST_F(GridLibTest, TheSixtyFifthGridForcesAFullCollection) {
    VYK::Vars::GridStats_CollectCounter.Set(64);
    VYK::Vars::GridStats_MemoryLimit.Set(0);
    Run("collectgarbage() collectgarbage('stop')");
    VYK::RegisterGridLibrary(L);  // starts the count afresh
    const int64_t before = VYK::GridMemoryInUse();
    Run("local t = {} for i = 1, 64 do t[i] = grid(8) end t = nil");
    EXPECT_EQ(VYK::GridMemoryInUse() - before, 64 * 256);  // the 64th grid does not collect
    Run("last = grid(8)");
    EXPECT_EQ(VYK::GridMemoryInUse() - before, 256);
    // Under the limit nothing is forced.
    VYK::Vars::GridStats_MemoryLimit.Set(INT32_MAX);
    Run("for i = 1, 70 do grid(8) end");
    EXPECT_EQ(VYK::GridMemoryInUse() - before, 71 * 256);
    VYK::Vars::GridStats_MemoryLimit.Set(0);
    Run("last = nil collectgarbage('restart') collectgarbage()");
    EXPECT_EQ(VYK::GridMemoryInUse(), before);
}

TEST_F(GridLibTest, BadArgumentsRaiseTheirTexts) {
    const Case cases[] = {
        {"grid(2).size(5)", "'grid' expected"},
        {"grid(2).get({}, 0, 0)", "'grid' expected"},
        {"local g = grid(2) + grid(3) return g:size()", "'grid' data is empty"},
        {"grid(2):clone(5, 1)", "'point' expected"},
        {"grid('4', {})", "'number' expected"},
        {"grid(2):sett(5)", "'table' expected"},
        {"grid(2):get('x', 0)", "number expected, got string"},
        {"grid(2):SetData(true)", "vector<number>"},
        {"min(grid(2))", "need at least 2 parameters"},
        {"max()", "need at least 2 parameters"},
        {"getmaxidx(grid(2))", "need more at least 2 parameters"},
        {"min(grid(2), grid(3))", "given grids with different sizes"},
        {"getmaxidx(grid(2), grid(2), grid(3))", "given grids with different sizes"},
        {"grid(2):getmaxmask(grid(3))", "given grdis with different size"},
        {"min(grid(2), 5)", "'grid' expected"},
    };
    for (const auto& [code, expected] : cases) {
        const std::string out = One(code);
        EXPECT_NE(out.find(expected), std::string::npos) << code << " -> " << out;
    }
}

TEST_F(GridLibTest, SidesOutsideOneTo8192AreRefused) {
    for (const char* call : {"grid(%d)", "grid(%d, {})", "grid(%d, 7)", "grid(2):extend(%d, 0)",
                             "grid(2):resize(%d)", "grid(2):resizenointerpolation(%d)",
                             "grid(2):clone(P(0, 0), %d)"}) {
        for (int side : {0, -1, 8193, 65536}) {
            char code[96];
            std::snprintf(code, sizeof code, call, side);
            EXPECT_NE(One(code).find("grid side must be 1 to 8192"), std::string::npos) << code;
        }
    }
    EXPECT_EQ(One("return grid(1):size(), grid(2):extend(1, 0):size()"), "1 | 1");
}

}  // namespace
}  // namespace GridTest
