// The best-direction worker as scripts drive it, over the pathfinder tests' open 64 x 64 realm.
#include "VYK/ScriptAPI/luaBestDir.h"

#include <gtest/gtest.h>

#include "Nav/NavTestRealm.h"
#include "PointScriptSupport.h"
#include "VYK/Nav/pfDestlock.h"

namespace {

// Cells are 50 units: the start (525, 525) is cell (10, 10); the box covers cells 5..15.
class BestDirWorker : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        VYK::SetPathfindRealmOverride(&realm);
        VYK::RegisterBestDirFunctions(L);
        Run("Start = point(525, 525) Area = box(250, 250, 799, 799)"
            "function Points(t) local s = {} for i, p in ipairs(t) do s[i] = tostring(p) end "
            "  return '{' .. table.concat(s, ' ') .. '}' end");
    }
    void TearDown() override {
        VYK::SetPathfindRealmOverride(nullptr);
        PointScript::TearDown();
    }
    NavTest::TestRealm realm{std::vector<std::string>(64, std::string(64, '.'))};
};

TEST_F(BestDirWorker, RunsToTheEndAndKeepsItsAnswer) {
    Run("W = BestDirToRectEdges(Start, Area, { point(1525, 525), point(525, 25) }, 100, 1000)");
    ExpectResults({
        {"local done, p = W:Process() return done, Points(p)", "true {(750, 500) (500, 250)}"},
        {"local done, p = W:Process() return done, Points(p)", "true {(750, 500) (500, 250)}"},
        {"getmetatable(W) == GetMetaOfDirToRectEdges()", "true"},
    });
}

// With a budget of one cell a call, the search takes one call per cell: the box's 3 x 3 cells and
// the start met again by its first neighbour.
TEST_F(BestDirWorker, BudgetBoundsEachCall) {
    Run("W = BestDirToRectEdges(Start, box(450, 450, 599, 599), { point(1525, 525) }, 0, 1)");
    ExpectResults({
        {"local n = 1 while not W:Process() do n = n + 1 end return n", "10"},
        {"Points(select(2, W:Process()))", "{(550, 500)}"},
    });
}

TEST_F(BestDirWorker, EmptyDirectionsStillSearch) {
    Run("W = BestDirToRectEdges(Start, Area, {}, 100, 1000)");
    ExpectResults({{"local done, p = W:Process() return done, #p", "true 0"}});
}

// Only the worker's own userdata passes; a freed worker raises, the metatable passes __gc.
TEST_F(BestDirWorker, CollectedAndForeignValues) {
    Run("W = BestDirToRectEdges(Start, Area, {}, 100, 10) Meta = GetMetaOfDirToRectEdges()");
    ExpectErrors({
        {"Meta.__gc(Meta)", "", ""},
        {"W:__gc()", "", ""},
        {"W:Process()", "raised: data is empty", ""},
        {"W:__gc()", "", ""},  // freeing twice does nothing more
        {"Meta.Process(point(1, 2))", "raised: 'best dir' worker expected", ""},
        {"Meta.__gc(point(1, 2))", "raised: 'best dir' worker expected", ""},
        {"Meta.Process(newproxy(true))", "raised: 'best dir' worker expected", ""},
        {"Meta.Process()", "raised: 'best dir' worker expected", ""},
    });
}

TEST_F(BestDirWorker, RefusedCreations) {
    ExpectErrors({
        {"BestDirToRectEdges(Start, Area, {}, 100)", "", "5 expected, got 4"},
        {"BestDirToRectEdges(Start, Start, {}, 100, 10)", "", "arg 2"},
    });
    VYK::SetPathfindRealmOverride(nullptr);
    ExpectErrors({{"BestDirToRectEdges(Start, Area, {}, 100, 10)", "", "pRealm != 0"}});
}

}  // namespace
