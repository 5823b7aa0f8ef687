// Engine variables: conversions, change detection, the script functions and the catalogue.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "QAR/crCrash.h"
#include "QAR/fsChangeMonitor.h"
#include "ScriptTestState.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVars.h"

using namespace VYK;

namespace {

// Exercises engine variables from both sides: C++ objects that register themselves by name, and
// the script functions that set, read, touch and list them by that name. The registry belongs to
// the process and not to a Lua state, so variables declared in a test vanish with their scope,
// while changes to catalogue variables outlive the test and have to be undone. A script write
// converts the value, compares it with the stored one, and only on a difference raises the changed
// flag and runs the callback. The remaining tests cover the catalogue, name clashes, number texts
// and reading a string from another thread.
int g_callbackCalls = 0;
// Ignores which variable called, so all variables given this callback in a test add to one count.
void CountCall(LuaVar*) { ++g_callbackCalls; }

class LuaVarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_callbackCalls = 0;
        // Only the functions go into the fresh state; the variables they reach are already in the
        // process-wide registry.
        RegisterVarFunctions(state);
    }

    // The first result of a chunk as text ("nil", "true", numbers and strings as they are).
    std::string Eval(const std::string& code) {
        // Results of an earlier chunk would otherwise sit below the new ones, and index 1 would be
        // the wrong value.
        lua_settop(state, 0);
        const std::string error = state.Run(code);
        if (!error.empty()) return "error: " + error;
        // Kept apart from "nil": the script functions refuse a call by returning no result at all,
        // and the tests rely on seeing that difference.
        if (lua_gettop(state) == 0) return "(none)";
        switch (lua_type(state, 1)) {
        case LUA_TNIL: return "nil";
        case LUA_TBOOLEAN: return lua_toboolean(state, 1) ? "true" : "false";
        case LUA_TNUMBER: return std::to_string(lua_tonumber(state, 1));
        case LUA_TSTRING: return lua_tostring(state, 1);
        default: return lua_typename(state, lua_type(state, 1));
        }
    }

    ScriptTest::State state;
};

TEST_F(LuaVarsTest, SetVarConvertsEachKindByItsRule) {
    // Construction registers each variable under its name, which is how the script functions find
    // it; leaving the test removes it again.
    LuaInt intVar("test.Int", 0);
    LuaBool boolVar("test.Bool", false);
    LuaFloat floatVar("test.Float", 0.0f);
    LuaStr strVar("test.Str", "start");

    struct Case {
        const char* name;
        const char* value;  // script expression
        bool accepted;
        const char* stored;  // GetVar's first result afterwards
    };
    // The order of rows matters: a refused value must leave what an earlier row stored, as 42
    // survives nil, 'abc' and {}. Integers stop at the first unfit character, so '12abc' gives 12,
    // and hex wraps to 32 bits: 0xFF000000 is 4278190080 - 4294967296 = -16777216. Booleans follow
    // Lua's truth rule except that the number 0 is false, so the strings 'false' and '0' are both
    // true.
    const Case cases[] = {
        {"test.Int", "'0x1F'", true, "31"},
        {"test.Int", "'0XfF'", true, "255"},
        {"test.Int", "'12abc'", true, "12"},
        {"test.Int", "' -7'", true, "-7"},
        {"test.Int", "true", true, "1"},
        {"test.Int", "false", true, "0"},
        {"test.Int", "'0xFF000000'", true, "-16777216"},
        {"test.Int", "42", true, "42"},
        {"test.Int", "nil", false, "42"},
        {"test.Int", "'abc'", false, "42"},
        {"test.Int", "{}", false, "42"},
        {"test.Bool", "'false'", true, "true"},
        {"test.Bool", "0", true, "false"},
        {"test.Bool", "'0'", true, "true"},
        {"test.Bool", "nil", true, "false"},
        {"test.Bool", "{}", true, "true"},
        {"test.Float", "3", true, "3.00000"},
        {"test.Float", "'0.25'", true, "0.25000"},
        {"test.Float", "'2.5xyz'", true, "2.50000"},
        {"test.Float", "'-1.125'", true, "-1.12500"},
        {"test.Float", "true", false, "-1.12500"},
        {"test.Float", "'x'", false, "-1.12500"},
        {"test.Str", "5", false, "start"},
        {"test.Str", "'5'", true, "5"},
        {"test.Str", "true", false, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + c.value);
        EXPECT_EQ(Eval(std::string("return SetVar('") + c.name + "', " + c.value + ")"), c.accepted ? "true" : "(none)");
        EXPECT_EQ(Eval(std::string("return GetVar('") + c.name + "')"), c.stored);
    }
    // The last accepted script writes must also be what C++ code reads.
    EXPECT_EQ(intVar.Get(), 42);
    EXPECT_FLOAT_EQ(floatVar.Get(), -1.125f);
    EXPECT_EQ(*strVar.Get(), "5");
}

TEST_F(LuaVarsTest, GetVarReturnsValueAndKind) {
    LuaFloat floatVar("test.Float", 2.5f);
    LuaBool boolVar("test.Bool", true);
    // Run directly because Eval keeps only the first result, and the kind is the second.
    ASSERT_EQ(state.Run("return GetVar('test.Float')"), "");
    ASSERT_EQ(lua_gettop(state), 2);
    EXPECT_STREQ(lua_tostring(state, 1), "2.50000");
    EXPECT_STREQ(lua_tostring(state, 2), "float");
    EXPECT_EQ(Eval("local v, k = GetVar('test.Bool') return k"), "bool");
    EXPECT_EQ(Eval("local v, k = GetVar('zq.MiniMapSize') return k"), "int");
    EXPECT_EQ(Eval("local v, k = GetVar('zq.Skybox') return k"), "str");
}

TEST_F(LuaVarsTest, BadCallsReturnNothing) {
    LuaInt intVar("test.Int", 3);
    // Covers missing arguments, names that are not strings, unknown names, and one argument too
    // many for Touch.
    const char* const calls[] = {
        "return SetVar('test.Int')",       "return SetVar(1, 2)",        "return SetVar('test.Nope', 2)",
        "return GetVar()",                 "return GetVar(5)",           "return GetVar('test.Nope')",
        "return Touch('test.Int', 1)",     "return Touch(false)",        "return Touch('test.Nope')",
        "return EnumVars()",               "return EnumVars(1)",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Eval(call), "(none)");
    }
    EXPECT_EQ(intVar.Get(), 3);
    // Touch was called with this variable's real name and an extra argument, so a raised flag
    // would mean the refusal came too late.
    EXPECT_FALSE(intVar.IsChanged());
}

TEST_F(LuaVarsTest, OnlyRealChangesNotifyWhileTouchAlwaysDoes) {
    LuaInt vsync("test.VSync", 1, CountCall);
    // Writing the value already held is accepted, yet counts as no change.
    EXPECT_EQ(Eval("return SetVar('test.VSync', 1)"), "true");
    EXPECT_FALSE(vsync.IsChanged());
    EXPECT_EQ(g_callbackCalls, 0);

    EXPECT_EQ(Eval("return Touch('test.VSync')"), "true");
    EXPECT_TRUE(vsync.IsChanged());
    EXPECT_EQ(g_callbackCalls, 1);

    vsync.ClearChanged();
    // The comparison uses the converted value: '0x1' becomes 1, which is already stored.
    EXPECT_EQ(Eval("return SetVar('test.VSync', '0x1')"), "true");
    EXPECT_FALSE(vsync.IsChanged());
    EXPECT_EQ(Eval("return SetVar('test.VSync', 2)"), "true");
    EXPECT_TRUE(vsync.IsChanged());
    // One call came from Touch and one from the change to 2.
    EXPECT_EQ(g_callbackCalls, 2);

    // Engine writes are direct: no flag, no callback.
    vsync.ClearChanged();
    vsync.Set(7);
    EXPECT_FALSE(vsync.IsChanged());
    EXPECT_EQ(g_callbackCalls, 2);

    LuaStr text("test.Text", "a", CountCall);
    EXPECT_EQ(Eval("return SetVar('test.Text', 'a')"), "true");
    EXPECT_FALSE(text.IsChanged());
    // 0.25 is exact in binary, so the parsed text equals the stored float and no false change
    // appears.
    LuaFloat number("test.Number", 0.25f, CountCall);
    EXPECT_EQ(Eval("return SetVar('test.Number', '0.25')"), "true");
    EXPECT_FALSE(number.IsChanged());
    EXPECT_EQ(g_callbackCalls, 2);
}

TEST_F(LuaVarsTest, EnumVarsStripsThePrefix) {
    ASSERT_EQ(state.Run("return EnumVars('GridStats.')"), "");
    std::set<std::string> keys;
    lua_pushnil(state);
    while (lua_next(state, 1)) {
        // lua_tostring converts a number in place, which would confuse lua_next; it is fine here
        // because these keys are strings.
        keys.insert(lua_tostring(state, -2));
        // Pops the value but leaves the key, from which lua_next continues.
        lua_pop(state, 1);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"CollectCounter", "Memory", "MemoryLimit"}));

    EXPECT_EQ(Eval("return EnumVars('DTM.').num_4096"), "2");
    EXPECT_EQ(Eval("return EnumVars('zq.').ShadowRange"), "120.00000");
    EXPECT_EQ(Eval("return EnumVars('')['zq.FovAngle']"), "90.00000");
    // An empty prefix matches every variable, so the number of table entries must agree with the
    // registry's own count.
    EXPECT_EQ(Eval("local n = 0 for k in pairs(EnumVars('')) do n = n + 1 end return n"),
              std::to_string(CountLuaVars()));
    // A prefix without matches still returns a table, an empty one; had nothing come back, next
    // would raise an error.
    EXPECT_EQ(Eval("return next(EnumVars('nothing.'))"), "nil");
}

TEST(LuaVarCatalogue, HoldsEveryVariableWithItsKindAndDefault) {
    EXPECT_EQ(Vars::CatalogueSize(), 459);
    // Equal counts mean that no two catalogue entries share a name, since a repeated name replaces
    // the earlier one, and that no variable from another test is still registered.
    EXPECT_EQ(CountLuaVars(), 459);

    struct Sample {
        const char* name;
        const char* kind;
        const char* value;
    };
    const Sample samples[] = {
        {"config.IsFullscreen", "bool", "false"},
        {"config.MaxGameObjectCount", "int", "200000"},
        {"config.Developer", "bool", "false"},
        {"config.LuaErrorMessage", "bool", "true"},
        {"const.CameraControllerStateUpdateTime", "float", "500.00000"},
        {"const.PlaceNeightboursTiles", "int", "4"},
        {"zq.ShadowRange", "float", "120.00000"},
        {"zq.ShadowScanObjectRadiusCutOff", "float", "0.04000"},
        {"zq.WaterFilename", "str", "Textures/Water/Waves/water_00"},
        {"zq.ForceMode", "str", ""},
        {"zq.GrassColorPercentMin", "int", "-10529441"},  // 0xFF5F555F
        {"zq.RenderRoadSeg", "int", "-1"},
        {"DTM.forced_dxt3_4", "int", "0"},
        {"GridStats.CollectCounter", "int", "64"},
        {"ui.LuaKeyboardFocus", "bool", "false"},
        {"LuaConsole", "bool", "false"},
        {"config.CrashURL", "str", ""},
        {"config.FileFingerprintKey", "str",
         "8e574ccf0fe9b99883123f0591776cab0a7ba96ba42219b7acd2f67ed2ab300a26897f00e54cc5b5"},
    };
    ScriptTest::State state;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        LuaVar* var = FindLuaVar(s.name);
        ASSERT_NE(var, nullptr);
        EXPECT_STREQ(var->GetTypeName(), s.kind);
        PushLuaVar(state, *var);
        // Booleans are put into words by hand because lua_tostring returns null for them.
        const char* text = lua_type(state, -1) == LUA_TBOOLEAN ? (lua_toboolean(state, -1) ? "true" : "false")
                                                               : lua_tostring(state, -1);
        EXPECT_STREQ(text, s.value);
        // The text may point into a string owned by the stack, so it is cleared only after the
        // comparison.
        lua_settop(state, 0);
    }
    // The arrays hold pointers to the named variables, so access by index and by name reaches the
    // same object. The index is not the number in the name: LODDistance slot 3 is LOD16.
    EXPECT_EQ(Vars::DTM_num[10], &Vars::DTM_num_4);
    EXPECT_EQ(Vars::zq_LODDistance[3], &Vars::zq_LOD16Distance);
    EXPECT_EQ(FindLuaVar("zq.shadowrange"), nullptr);  // names are case-sensitive
}

TEST_F(LuaVarsTest, CatalogueCallbacksReachTheirSwitchesAndTheRenderer) {
    // Static so that the lambdas below can use them without a capture. The counter is reset by
    // hand because it would keep its value if the test ran twice in one process.
    static int dtmChanges = 0;
    static int gpuClass = 512;
    dtmChanges = 0;
    RendererVarHooks& hooks = GetRendererVarHooks();
    // A copy, because hooks refers to the shared set that the next lines overwrite.
    const RendererVarHooks saved = hooks;
    hooks.dtmSettingsChanged = [] { ++dtmChanges; };
    hooks.gpuClass = [] { return static_cast<int32_t>(gpuClass); };

    // 1024 is the value already held, so the hook stays silent; 512 is a real change and calls it
    // once. UseManagedPool does not lead to this hook, and the count stays at 1.
    EXPECT_EQ(Eval("return SetVar('DTM.max_size', 1024)"), "true");
    EXPECT_EQ(dtmChanges, 0);
    EXPECT_EQ(Eval("return SetVar('DTM.max_size', 512)"), "true");
    EXPECT_EQ(dtmChanges, 1);
    EXPECT_EQ(Eval("return SetVar('DTM.UseManagedPool', 0)"), "true");
    EXPECT_EQ(dtmChanges, 1);

    // A direct Set gives a known start without running the callback that is under test.
    Vars::zq_InstancingMethod.Set(0);
    Vars::zq_InstancingMethod.ClearChanged();
    // With a class of 512 the write is accepted but the stored value ends up 0 again, while the
    // changed flag stays raised. A true result from SetVar thus does not promise that the value
    // was kept.
    EXPECT_EQ(Eval("return SetVar('zq.InstancingMethod', 2)"), "true");
    EXPECT_EQ(Vars::zq_InstancingMethod.Get(), 0);
    EXPECT_TRUE(Vars::zq_InstancingMethod.IsChanged());
    // With 768 the same write sticks. It counts as a change because the earlier attempt left 0
    // behind.
    gpuClass = 768;
    EXPECT_EQ(Eval("return SetVar('zq.InstancingMethod', 2)"), "true");
    EXPECT_EQ(Vars::zq_InstancingMethod.Get(), 2);

    EXPECT_TRUE(QAR::IsLuaErrorMessageEnabled());
    // The switch is read through a separate function in the base library, so this shows that the
    // variable's callback passes the new value on.
    EXPECT_EQ(Eval("return SetVar('config.LuaErrorMessage', false)"), "true");
    EXPECT_FALSE(QAR::IsLuaErrorMessageEnabled());
    EXPECT_EQ(Eval("return SetVar('config.LuaErrorMessage', true)"), "true");
    EXPECT_TRUE(QAR::IsLuaErrorMessageEnabled());

    EXPECT_FALSE(IsLuaDeveloperMode());
    EXPECT_EQ(Eval("return SetVar('config.Developer', true)"), "true");
    EXPECT_TRUE(IsLuaDeveloperMode());
    EXPECT_EQ(Eval("return SetVar('config.Developer', false)"), "true");
    EXPECT_FALSE(IsLuaDeveloperMode());

    EXPECT_EQ(QAR::GetChangeNotifyInterval(), 2000u);
    EXPECT_EQ(Eval("return SetVar('const.FSChangeNotifyTimeMs', 250)"), "true");
    // The interval follows the variable at once, in both directions.
    EXPECT_EQ(QAR::GetChangeNotifyInterval(), 250u);
    EXPECT_EQ(Eval("return SetVar('const.FSChangeNotifyTimeMs', 2000)"), "true");
    EXPECT_EQ(QAR::GetChangeNotifyInterval(), 2000u);

    // Leave the process-wide catalogue as the other tests expect it.
    Vars::DTM_max_size.Set(1024);
    // Set itself raises no flag, but the script's write of 512 did.
    Vars::DTM_max_size.ClearChanged();
    Vars::DTM_UseManagedPool.Set(1);
    Vars::zq_InstancingMethod.Set(2);
    // The checks above are all EXPECT, which continues after a failure, so the restoring is
    // reached. An ASSERT among them would return early and leave test hooks installed for later
    // tests.
    hooks = saved;
}

TEST(LuaVarRegistry, LaterVariableOfTheSameNameReplacesAndLeavesCleanly) {
    // Taken as a baseline because the catalogue is already registered.
    const int before = CountLuaVars();
    {
        LuaInt first("test.Same", 1);
        {
            LuaInt second("test.Same", 2);
            EXPECT_EQ(FindLuaVar("test.Same"), &second);
            // Two live variables but one more entry: the second took over the name.
            EXPECT_EQ(CountLuaVars(), before + 1);
        }
        // The newer one is gone and took the entry; the older one no longer owns it.
        EXPECT_EQ(FindLuaVar("test.Same"), nullptr);
    }
    EXPECT_EQ(CountLuaVars(), before);
}

TEST(LuaVarConversions, NumberTextsDoNotDependOnTheLocale) {
    // Five decimals and a point are expected whatever the locale, the same form in which scripts
    // receive float variables.
    EXPECT_EQ(FormatVarFloat(2.5f), "2.50000");
    EXPECT_EQ(FormatVarFloat(-0.1f), "-0.10000");
    EXPECT_EQ(FormatVarFloat(1e9f), "1000000000.00000");
    int32_t value = 0;
    // A hex prefix without digits is refused. The length is passed separately, so the parser is
    // told where the text ends.
    EXPECT_TRUE(ParseIntText("0x", 2, value) == false);
    EXPECT_TRUE(ParseIntText("-12", 3, value));
    EXPECT_EQ(value, -12);
    EXPECT_FALSE(ParseDecimalText("x2", 2, value));
    // Reading stops at the first character that is no digit; a text that starts with one, like
    // "x2", fails.
    EXPECT_TRUE(ParseDecimalText("2x", 2, value));
    EXPECT_EQ(value, 2);
}

// A string variable is published whole: a reader on another thread sees one of the texts that
// were set, never a mixture or a freed one.
TEST(LuaVarThreads, StringReadersSeeWholeValues) {
    // Every text set here is 40 copies of one letter, so a reader can recognise a whole value
    // without knowing which one it got.
    LuaStr text("test.Shared", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Holding the shared pointer keeps this text alive while the writer publishes the next
            // one.
            const std::shared_ptr<const std::string> value = text.Get();
            const char c = (*value)[0];
            if (value->size() != 40 || value->find_first_not_of(c) != std::string::npos) ++bad;
        }
    });
    // Neighbouring texts always differ in their letter, as i = 27 gives 'b' and i = 28 gives 'c',
    // so a mixture of two would show.
    for (int i = 0; i < 2000; ++i) text.Set(std::string(40, static_cast<char>('a' + i % 26)));
    done = true;
    // The join comes before the count is read, so the reader's last pass is included.
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
