// Diagnostic and helper functions on the real script state, and the map's object reports.
#include "VYK/ScriptAPI/luaDiagnostics.h"

#include "ScriptSessionSupport.h"
#include "VYK/World/mapMap.h"
#include "VYK/ScriptAPI/luaExports.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "World/WorldFakes.h"
#include "support/NativeRoot.h"

namespace {

class Diagnostics : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterExportFunctions(L);
    }
};

// The function returns the next seed and then the value. Without n, or with n = 0, the value is
// not reduced; with n = 10 it is the remainder, 745567110 % 10 = 0.
TEST_F(Diagnostics, BraidRandomIsTheSameEverywhere) {
    EXPECT_EQ(Call("BraidRandom(0)"), "745567110 745567110");
    EXPECT_EQ(Call("BraidRandom(0, 10)"), "745567110 0");
    EXPECT_EQ(Call("BraidRandom(0, '10')"), "745567110 0");  // n may be a numeric text
    EXPECT_EQ(Call("BraidRandom(0, 0)"), "745567110 745567110");
    // The next seed is signed: 745567110 * 2147001325 + 715136305 wraps in 32 bits.
    const uint32_t s = 745567110u * 2147001325u + 715136305u;
    // The halves of s are swapped and the result is xored with a constant. For seed 0, s is
    // 715136305 = 0x2AA01D31, swapped 0x1D312AA0, and the xor gives 0x2C707386 = 745567110, the
    // number expected above.
    const uint32_t b = (s << 16 | s >> 16) ^ 0x31415926u;
    // The seed is printed signed, but the value drops the sign bit before the division. The
    // remainder takes the sign of the dividend, so it is not negative even for n = -7.
    EXPECT_EQ(Call("BraidRandom(745567110, -7)"),
              std::to_string(int32_t(b)) + " " + std::to_string(int32_t(b & 0x7FFFFFFF) % -7));
    // The seed must be a number value.
    EXPECT_EQ(Call("BraidRandom('1')"), "0");
    EXPECT_NE(Reported().find("'number' expected, got 'string'"), std::string::npos);
}

TEST_F(Diagnostics, XorAndTableSizes) {
    // The result is a signed 32-bit number: 0xFFFFFFFF xor 0x7FFFFFFF is 0x80000000, which reads
    // as -2147483648.
    EXPECT_EQ(Call("xor(6, 3), xor(-1, 0x7FFFFFFF)"), "5 -2147483648");
    EXPECT_EQ(Call("xor('a', 3)"), "0");
    EXPECT_NE(Reported().find("'number' expected, got 'string'"), std::string::npos);

    // The results are bytes, array slots and hash nodes. The bytes here come to 8 per slot and 20
    // per node, and an empty hash part counts as one node: {1, 2, 3, 4} gives 4 * 8 + 20 = 52.
    // Three named keys need 4 nodes, as the hash part grows in powers of two, so 80.
    EXPECT_EQ(Call("gettablesizes({})"), "20 0 1");
    EXPECT_EQ(Call("gettablesizes({1, 2, 3, 4})"), "52 4 1");
    EXPECT_EQ(Call("gettablesizes({a = 1, b = 2, c = 3})"), "80 0 4");
    EXPECT_EQ(Call("gettablesizes('ignored', {1})"), "28 1 1");  // the last argument counts
    EXPECT_EQ(Call("gettablesizes(5)"), "");
    EXPECT_NE(Reported().find("'table' expected, got 'number'"), std::string::npos);
}

TEST_F(Diagnostics, ProcallReturnsResultsOrTheReportedError) {
    EXPECT_EQ(Call("procall(function(a, b) return a + b, 'x' end, 1, 2)"), "true 3 x");
    // error puts the chunk position before its message, so only the last three characters, ': x',
    // are compared.
    EXPECT_EQ(Eval("local ok, e = procall(function() error('x') end) return tostring(ok) .. ' ' .. e:sub(-3)"),
              "false : x");
    EXPECT_NE(Reported().find("x"), std::string::npos);  // on the console too
    // A call without a function is an error in the use of procall itself. It is raised to the
    // caller, here caught by pcall, and not returned as false.
    EXPECT_NE(Eval("local ok, e = pcall(function() procall() end) return e")
                  .find("bad argument #1 to 'procall' (value expected)"),
              std::string::npos);
}

TEST_F(Diagnostics, StacksOfTheCallerOrOfAThread) {
    Run("function Level2() return GetStack() end function Level1() return Level2() end");
    const std::string full = Eval("return Level1()");
    // An unreadable or negative level is 0.
    EXPECT_EQ(Eval("return tostring(GetStack('x') == GetStack(0) and GetStack(-3) == GetStack())"), "true");
    // The coroutine stops inside yield and so keeps a live stack to print. The global Co also
    // keeps it from being collected, which lets the raw pointer below stay valid after the pop.
    Run("Co = coroutine.create(function() coroutine.yield() end) coroutine.resume(Co)");
    lua_getglobal(L, "Co");
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(Eval("return GetStack(Co)"), VYK::FormatLuaStackTrace(co, 0));
    // The level may be a numeric text: '1' gives the same trace as level 1.
    EXPECT_EQ(Eval("return GetStack(Co, '1')"), VYK::FormatLuaStackTrace(co, 1));
    EXPECT_NE(full, Eval("return GetStack(2)"));
    ClearLines();
    Run("DumpStackForErrMsg()");
    const std::vector<std::string> lines = Lines();
    // Has to stop the test on failure, because the end marker is looked up as the last line but
    // one.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("--- Called from : ---"), std::string::npos);
    EXPECT_NE(lines[lines.size() - 2].find("--- End of stack dump ---"), std::string::npos);
}

TEST_F(Diagnostics, NoOpsAndTheConsoleDevice) {
    EXPECT_EQ(Call("XboxDeviceSuspended()"), "true");
    EXPECT_EQ(Call("XboxDeviceSuspend(), XboxDeviceResume(), MemCheckpoint(1), AllocALot(), DumpMemStats(), "
                   "dbgMemoryAllocationTest(), ResetMemStats()"),
              "");
    // Without a realm the map functions do nothing.
    EXPECT_EQ(Call("dbgReportObjectMemory(), CleanDuplicates(), ResetProfile('x.csv')"), "");
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Call("CompTables(1, 2)"), "");  // not objects: no result and no report
    EXPECT_TRUE(Lines().empty());
}

// The line of the function Work in a CSV report.
std::string WorkRow(const std::string& csv) {
    const size_t at = csv.find("Work - ");
    // The row runs up to its line end, or to the end of the text if it is the last. A missing row
    // gives an empty string, so the checks on it fail with a message instead of reading out of
    // range.
    return at == std::string::npos ? std::string() : csv.substr(at, csv.find('\n', at) - at);
}

TEST_F(Diagnostics, ResetProfileWritesTheReportThenStartsAnew) {
    // Work is called three times with the profiler running; that count is looked for in the
    // report.
    Run("profiler.start() function Work() local x = 0 for i = 1, 100 do x = x + i end return x end "
        "for i = 1, 3 do Work() end");
    Run("ResetProfile('Write/Profile.CSV')");
    const std::string csv = root.fs->files["Write/Profile.CSV"];
    EXPECT_EQ(csv.rfind("Local time\nScript Function Name,Percent,Function calls,Max,Avg,Total\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("\nTotal time\nScript Function Name,"), std::string::npos);
    // By the header the call count follows the percentage, so '%,3,' means three calls.
    EXPECT_NE(WorkRow(csv).find("%,3,"), std::string::npos) << WorkRow(csv);

    // The timers were reset: Work has no calls now; an HTML name (any case) gives HTML.
    Run("ResetProfile('Write/again.HtM') ResetProfile('Write/again.csv') ResetProfile('')");
    // The ending of the file name picks the format, whatever its case; the CSV written right after
    // it carries the fresh counts.
    EXPECT_EQ(root.fs->files["Write/again.HtM"].rfind("\t<head>", 0), 0u);
    const std::string work = WorkRow(root.fs->files["Write/again.csv"]);
    EXPECT_NE(work.find("%,0,"), std::string::npos) << work;
    // Without a call there is nothing to take a maximum or an average of, so NA is written.
    EXPECT_NE(work.find(",NA,"), std::string::npos) << work;
    Run("profiler.stop()");
    Run("ResetProfile(5)");
    EXPECT_NE(Reported().find("'string' expected, got 'number'"), std::string::npos);
}

TEST(ObjectMemoryReport, SumsInSixtyFourBitsAndAnEmptyMapSavesNothing) {
    char text[256];
    VYK::FormatObjectMemoryTotal(VYK::ObjectMemoryFigures{0, 0, 200, 300, 8}, text, sizeof text);
    // With no objects the whole to compare with is 0 as well; the percentage is then 0 and no
    // division by zero takes place.
    EXPECT_STREQ(text, "Total memory used is 0 (0 for objects and 0 for Ex) -- 0 bytes saved (0%)");
    // Sums far past 32 bits.
    VYK::FormatObjectMemoryTotal(VYK::ObjectMemoryFigures{40000000, 1000000, 200, 300, 8}, text, sizeof text);
    // Each object saves the 300 bytes of an Ex part less the 8 of the pointer to it, and each Ex
    // part that exists costs its 300 again: 40000000 * 292 - 1000000 * 300 = 11380000000.
    const int64_t saved = int64_t(40000000) * (300 - 8) - int64_t(1000000) * 300;
    // The whole is what one object with everything inside would take, 200 + 300 - 8 = 492 bytes,
    // times the count: 19680000000. The share is cut to a whole percent, 57.
    const int64_t whole = int64_t(40000000) * (200 + 300 - 8);
    const std::string expected = "Total memory used is " + std::to_string(int64_t(40000000) * 200 + 300000000) +
                                 " (8000000000 for objects and 300000000 for Ex) -- " + std::to_string(saved) +
                                 " bytes saved (" + std::to_string(saved * 100 / whole) + "%)";
    EXPECT_EQ(text, expected);
}

// A realm whose map is a real object map, current in a session, with the class "Tree".
class MapDiagnostics : public Diagnostics {
protected:
    void SetUp() override {
        Diagnostics::SetUp();
        VYK::RealmServices services;
        services.createMap = [](const QAR::Point&, int32_t) -> VYK::IMap* {
            auto* map = new VYK::CMap();
            map->Init(QAR::Point{3200, 3200, QAR::NoZ}, 4);
            return map;
        };
        // The services, the clock and the class must be in place before SetRealm, which has the
        // map made through createMap.
        VYK::SetRealmServices(services);
        VYK::SetObjectClock(&clock);
        ObjectTest::MakeClass("Tree").enumflags = 1u;
        // The realm's map is made once its terrain files are found.
        for (const char* name : {"isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate",
                                 "isle.grid.road"})
            native.dir.Write(std::string("realm/") + name, "x");
        ASSERT_TRUE(session.SetRealm(new VYK::Realm("realm")));
        ASSERT_NE(session.GetRealm()->GetMap(), nullptr);
        VYK::SetGameSession(&session);
    }
    void TearDown() override {
        // The global session pointer is cleared before the realm is closed, so it never points to
        // a session without its realm. The class data goes after the realm and its objects.
        VYK::SetGameSession(nullptr);
        EXPECT_TRUE(session.DoneRealm());
        VYK::SetRealmServices(VYK::RealmServices());
        VYK::SetObjectClock(nullptr);
        VYK::DestroyStaticClassData();
        Diagnostics::TearDown();
    }
    // Every tree stands on the same point, so two of them differ only in angle and flags.
    VYK::GameObject* Tree(int16_t angle, uint32_t flags = VYK::gofPermanent) {
        VYK::GameObject* o = VYK::CreateGameObject(QAR::StrID("Tree"), QAR::Point{500, 500, 0});
        EXPECT_NE(o, nullptr);
        o->m_Orientation.angle = angle;
        o->SetFlags(flags);
        return o;
    }
    static bool Destroyed(const VYK::GameObject* o) { return (o->GetFlags() & VYK::gofDestroyed) != 0; }

    TestSupport::ScopedNativeRoot native;
    ObjectTest::TestPools pools{64, 16};
    ObjectTest::FakeClock clock;
    // Declared last and therefore destroyed first, while the clock, the pools and the native root
    // still exist.
    VYK::GameSession session;
};

TEST_F(MapDiagnostics, CleanDuplicatesKeepsOneOfEqualPermanentObjects) {
    VYK::GameObject* first = Tree(0);
    VYK::GameObject* twin = Tree(0);
    // Same place and flags as the first two, but another angle, which is enough to make it no
    // duplicate. At 600 units for ten degrees, one degree is 60.
    VYK::GameObject* turned = Tree(600);  // ten degrees more
    VYK::GameObject* loose = Tree(0, 0);  // not permanent
    Run("CleanDuplicates()");
    // Exactly one of the pair goes. Which one is left open, so the test does not depend on the
    // order in which the map visits its objects.
    EXPECT_NE(Destroyed(first), Destroyed(twin));
    EXPECT_FALSE(Destroyed(turned));
    EXPECT_FALSE(Destroyed(loose));
    EXPECT_EQ(Call("CompTables(false, false)"), "0");
}

TEST_F(MapDiagnostics, ObjectMemoryReportCountsObjectsAndExtensions) {
    Run("dbgReportObjectMemory()");  // an empty map
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "On the map there are 0 objects, 0 of which have Ex parts");
    EXPECT_EQ(lines[2], "Total memory used is 0 (0 for objects and 0 for Ex) -- 0 bytes saved (0%)");

    // Drops the lines of the empty report, so that the count of three below belongs to the second
    // one alone.
    ClearLines();
    Tree(0);
    // EnsureEx gives this tree an extension part; the tree before it stays without, hence 2
    // objects and 1 Ex part.
    Tree(0)->EnsureEx();
    Run("dbgReportObjectMemory()");
    lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "On the map there are 2 objects, 1 of which have Ex parts");
    char total[256];
    // The sizes come from sizeof, so the expected line follows the real layout of the classes when
    // fields are added.
    VYK::FormatObjectMemoryTotal(VYK::ObjectMemoryFigures{2, 1, int64_t(sizeof(VYK::GameObject)),
                                                          int64_t(sizeof(VYK::GameObjectEx)), int64_t(sizeof(void*))},
                                 total, sizeof total);
    EXPECT_EQ(lines[2], total);
}

}  // namespace
