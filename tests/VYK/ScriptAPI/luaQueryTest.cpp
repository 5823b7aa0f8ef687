// Object queries for scripts over a real object map: the query table field by field with its
// report texts, masks and templates, areas, filters and evaluations run after the walk (break,
// ties, nesting, objects destroyed on the way), and the drag selection with and without a turned
// camera.
#include "VYK/ScriptAPI/luaQuery.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "VYK/World/mapMap.h"
#include "VYK/ScriptAPI/luaLibraries.h"

namespace VYK {
namespace {

using ObjectTest::GameObject;
using QAR::NoZ;
using QAR::Point;

// Soldiers S1..S5 on a line up the map (one map slot each, so the walk meets them in that order),
// the house H and the template T (a soldier pattern of the editor). "Soldier" derives from "Unit".
class QueryScript : public ObjectScriptTest::ObjectScript {
protected:
    void SetUp() override {
        ObjectScript::SetUp();
        objects.Init(Point{10000, 10000, NoZ}, 4);
        realm.map = &objects;
        RegisterQueryFunctions(L);
        m_previousShell = GetShellServices();
        SetStaticClassManager(new ObjectTest::ClassTree{{"Unit", {}}, {"Soldier", {"Unit"}}, {"House", {}}});
        for (const char* name : {"Soldier", "House"}) ObjectTest::MakeClass(name).classflags = cfLuaObject;
        FindStaticClassData(QAR::StrID("Soldier"))->enumflags = efUnit | efVisible | 1u;
        FindStaticClassData(QAR::StrID("House"))->enumflags = efBuilding | efVisible | 1u;
        Run("DefineClass('Soldier') DefineClass('House') "
            "objlist = {} function objlist:new() return { userdatatype__ = 'objlist' } end "
            "function List(...) return { userdatatype__ = 'objlist', ... } end "
            "function Names(list) local t = {} for i = 1, #list do t[i] = list[i].name or '?' end "
            "return table.concat(t, ' ') end");
        for (int i = 1; i <= 5; ++i) Place(("S" + std::to_string(i)).c_str(), "Soldier", Point{100, i * 1600 + 100, 0});
        Place("H", "House", Point{300, 1700, 0});
        Place("T", "Soldier", Point{500, 1700, 0})->SetEnumFlags(efTemplate);
    }
    void TearDown() override {
        SetShellServices(m_previousShell);
        objects.Init(Point{0, 0, NoZ}, 0);  // destroys the objects while the pools and the script exist
        realm.map = &map;
        ObjectScript::TearDown();
    }
    GameObject* Place(const char* global, const char* className, const Point& pos) {
        GameObject* object = Named(global, className, pos);
        Run(std::string(global) + ".name = '" + global + "'");
        return object;
    }

    CMap objects;
    const ShellServices* m_previousShell = nullptr;
};

TEST_F(QueryScript, ClassesMasksTemplatesAndAreas) {
    const struct {
        const char* query;
        const char* found;
    } cases[] = {
        {"{ class = 'Soldier' }", "S1 S2 S3 S4 S5"},
        {"{ class = 'Unit' }", "S1 S2 S3 S4 S5"},  // derived classes count
        {"{ classes = 'House, Soldier' }", "S1 H S2 S3 S4 S5"},
        {"{ classes = { 'House' } }", "H"},
        {"{ class = 'Soldier', includetemplates = 1 }", "S1 T S2 S3 S4 S5"},
        {"{ flags = const.efBuilding }", "H"},
        {"{ allflags = const.efUnit + const.efVisible }", "S1 S2 S3 S4 S5"},
        {"{ class = 'Soldier', area = point(100, 3300), arearadius = 100 }", "S2"},
        {"{ class = 'Soldier', area = point(100, 3300), arearadius = -1 }", ""},
        {"{ class = 'Soldier', area = box(0, 4000, 1000, 7000) }", "S3 S4"},
        {"{ class = 'Soldier', area = 'line', areapoint1 = point(100, 1700), areapoint2 = point(100, 3300), "
         "arearadius = 10 }",
         "S1 S2"},
        {"{ area = 'detached' }", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(std::string("return Names(GetObjects(") + c.query + "))"), c.found) << c.query;
        EXPECT_EQ(Reported(), "") << c.query;
    }
    EXPECT_EQ(Outcome("return CountObjects({ class = 'Soldier' }), CountObjects({ class = 'Soldier', area = "
                      "point(100, 3300), arearadius = -5 })"),
              "5 0");
    // FilterObjects keeps the list's order and applies the area's point test.
    EXPECT_EQ(Outcome("return Names(FilterObjects({ class = 'Unit', area = box(0, 0, 1000, 5000) }, List(S3, H, S1, "
                      "S5)))"),
              "S3 S1");
    // Templates stay out of walks over the map and of given lists unless asked for.
    EXPECT_EQ(Outcome("return CountObjects({}), CountObjects({ includetemplates = 1 })"), "6 7");
    EXPECT_EQ(Outcome("return Names(FilterObjects({ class = 'Soldier' }, List(T, S1))), "
                      "Names(FilterObjects({ class = 'Soldier', includetemplates = 1 }, List(T, S1)))"),
              "S1 T S1");
}

TEST_F(QueryScript, EveryReportText) {
    const struct {
        const char* call;
        const char* result;
        const char* reported;
    } cases[] = {
        {"Names(GetObjects({ classes = { 'Soldier', 'Ghost', 'Elf' }, area = point(100, 1700), arearadius = 10 }))",
         "S1", "invalid class names given to query : Ghost, Elf"},
        {"Names(GetObjects({ class = 'Ghost' }))", "", "invalid class names given to query : Ghost"},
        {"Names(GetObjects({ classes = { 'House', 5 } }))", "H", "non string class given to query at index 2"},
        {"#GetObjects({ area = 5 })", "6", "invalid area given to query; using default"},
        {"#GetObjects({ area = 'sky' })", "6", "invalid string in 'area' field"},
        {"#GetObjects({ area = point(100, 1700) })", "1", "expected number in 'arearadius' field"},
        // Without its second point a line is the realm: the detached, the outsiders, the map.
        {"#GetObjects({ area = 'line', areapoint1 = point(1, 1) })", "6",
         "expected points in 'areapoint1' and 'areapoint2' fields"},
        {"CountObjects({ class = 'Soldier', filter = function() return 5 end })", "5",
         "unrecognized return type in filter function during query"},
        {"FindMinObject({ class = 'House', eval = function() return {} end })", "false 0 0",
         "unrecognized return type in evaluation function during query"},
        {"CountObjects({ class = 'House', filter = function() error('boom') end })", "1", "lua query filter error: "},
        {"FindMinObject({ class = 'House', eval = function() error('boom') end })", "false 0 0",
         "lua query eval error: "},
        {"#GetObjects(5)", "0", "'table' expected"},
        {"FindMinObject()", "false 0 0", "'table' expected"},
        {"FindNearest({}, 5)", "false 0 0", "'point' expected"},
        {"FilterObjects({}, 5)", "", "'objlist' expected"},
        {"CountObjects('Soldier')", "", "'table' expected"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(std::string("return ") + c.call), c.result) << c.call;
        EXPECT_NE(Reported().find(c.reported), std::string::npos) << c.call;
    }
}

TEST_F(QueryScript, FiltersAndEvaluationsAfterTheWalk) {
    Run("Seen = 0 function BreakAtThird(o) Seen = Seen + 1 if Seen == 3 then return 'break' end return o ~= S2 end");
    // The third object ends the filtering: it and the rest stay, unfiltered and uncounted.
    EXPECT_EQ(Outcome("return Names(GetObjects({ class = 'Soldier', filter = BreakAtThird }))"), "S1 S3 S4 S5");
    EXPECT_EQ(Outcome("Seen = 0 return CountObjects({ class = 'Soldier', filter = BreakAtThird })"), "1");
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"local o, v, n = FindMinObject({ class = 'Soldier', eval = function(o) return o:GetPos():y() end }) "
         "return o.name, v, n",
         "S1 1700 5"},
        // Ties keep the first; values from 1000000000 on are no values.
        {"local o, v, n = FindMinObject({ class = 'Soldier', eval = function() return 7 end }) return o.name, v, n",
         "S1 7 5"},
        {"return FindMinObject({ class = 'Soldier', eval = function() return 1000000000 end })", "false 0 0"},
        {"return FindMinObject({ class = 'Soldier' })", "false 0 0"},
        {"local o, v, n = FindMinObject({ class = 'Soldier', filter = function(o) return o ~= S1 end, "
         "eval = function(o) return '5' end }) return o.name, v, n",
         "S2 5 4"},
        // FindNearest measures itself, whatever the query's evaluation says.
        {"local o, v, n = FindNearest({ class = 'Soldier', eval = function(o) return o == S1 and 0 or 1 end }, "
         "point(100, 6400, 0)) return o.name, v, n",
         "S4 100 5"},
        {"return FindNearest({ class = 'Ghost' }, point(0, 0))", "false 0 0"},
        // A query inside a filter runs on a query object of its own.
        {"return Names(GetObjects({ class = 'Soldier', filter = function(o) "
         "return CountObjects({ class = 'Soldier', area = o:GetPos(), arearadius = 2000 }) == 3 end }))",
         "S2 S3 S4"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.call), c.result) << c.call;
    EXPECT_NE(Reported().find("invalid class names given to query : Ghost"), std::string::npos);
}

TEST_F(QueryScript, AFilterThatDestroysObjectsOnTheWay) {
    // S2 goes while S1 is filtered: it never reaches the filter nor the result, and the query
    // object is free again for the next query.
    EXPECT_EQ(Outcome("Filtered = '' return Names(GetObjects({ class = 'Soldier', filter = function(o) "
                      "Filtered = Filtered .. o.name if o == S1 then __DestroyObject(S2) end return true end })), "
                      "Filtered"),
              "S1 S3 S4 S5 S1S3S4S5");
    EXPECT_EQ(Outcome("return CountObjects({ class = 'Soldier', filter = function() error('x') end })"), "4");
    EXPECT_EQ(Outcome("return Names(GetObjects({ class = 'Soldier' }))"), "S1 S3 S4 S5");
}

TEST_F(QueryScript, DragSelection) {
    Place("Inside", "Soldier", Point{1500, 700, 0});
    Place("Corner", "Soldier", Point{100, 900, 0});
    Place("Beyond", "Soldier", Point{1800, 1100, 0});
    Place("Hidden", "Soldier", Point{1000, 500, 0})->ClearEnumFlags(efVisible);
    Run("function Corners(t) local s = {} for i = 1, #t do s[i] = t[i]:x() .. ',' .. t[i]:y() end "
        "return table.concat(s, ' ') end");
    const char* const drag = "local list, corners = GetObjectsFromDragRect('Soldier', point(0, 0), point(2000, 1000)) "
                             "return Names(list), Corners(corners)";
    EXPECT_EQ(Outcome(drag), "Inside Corner 0,0 2000,0 2000,1000 0,1000");
    // Dragged from another corner, the corners run the other way round.
    EXPECT_EQ(Outcome("local list, corners = GetObjectsFromDragRect('Soldier', point(2000, 0), point(0, 1000)) "
                      "return Corners(corners)"),
              "2000,0 0,0 0,1000 2000,1000");
    // Seen by an RTS camera at heading 45 the selection is turned by 90 degrees (the look-at a
    // little past the diagonal: the heading's degrees are truncated).
    static const ShellServices rtsCamera{.rtsCameraView = [](float eye[3], float at[3]) {
        eye[0] = 10.0f, eye[1] = 10.0f, eye[2] = 30.0f;
        at[0] = 20.0f, at[1] = 20.02f, at[2] = 0.0f;
        return true;
    }};
    SetShellServices(&rtsCamera);
    EXPECT_EQ(Outcome(drag), "Inside Beyond 0,0 1500,1500 2000,1000 500,-500");
    EXPECT_EQ(Outcome("return Names(GetObjectsFromDragRect('Soldier', point(700, 700), point(700, 700)))"), "");
    EXPECT_EQ(Outcome("return Names(GetObjectsFromDragRect('Ghost', point(0, 0), point(2000, 1000)))"), "");
    EXPECT_NE(Reported().find("invalid class names given to query : Ghost"), std::string::npos);
    // Outside the terrain nothing is selected.
    realm.terrainBox = QAR::Box();
    EXPECT_EQ(Outcome(drag), " 0,0 1500,1500 2000,1000 500,-500");
}

}  // namespace
}  // namespace VYK
