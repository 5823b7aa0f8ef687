// Key bindings against a `keybindings` table that records every name looked up, with the modifier
// keys held through a fake system key state; the game keyboard's Alt+F4.
#include "ScriptSessionSupport.h"

#include <set>

#include "VYK/App/appGameKeyboard.h"
#include "VYK/ScriptAPI/luaKeybindings.h"

namespace {

using QAR::Terminal::KeyEvent;
using QAR::Terminal::MouseEvent;

constexpr int32_t kShift = 0x10, kCtrl = 0x11, kAlt = 0x12, kPrintScreen = 0x2C, kF1 = 0x70, kF4 = 0x73;

// FakeKeyState receives nothing but a key code, so the held keys live outside the fixture, where a
// test can change them between two events.
std::set<int32_t> g_down;

int16_t FakeKeyState(int32_t virtualKey) { return g_down.count(virtualKey) ? int16_t(0x8000) : int16_t(0); }

KeyEvent Down(int32_t key, uint16_t character = 0) { return {QAR::Terminal::kKeyDown, key, character, 0}; }
KeyEvent Up(int32_t key) { return {QAR::Terminal::kKeyUp, key, 0, 0}; }

// The names of a key as the terminal lists them.
std::vector<std::string> Names(int32_t key) {
    // Splits the comma-separated list and drops empty pieces: "A,,B" gives A at 0 to 1, nothing at
    // 2, then B at 3 to 4. An empty list never enters the loop and gives no names.
    std::vector<std::string> out;
    const std::string names = QAR::GetVirtualKeyNames(key);
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find(',', at);
        if (end == std::string::npos) end = names.size();
        if (end > at) out.push_back(names.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Each test sends events to the bindings and reads back what the script side saw. The script table
// `keybindings` stays empty and answers from Bound, because Lua calls __index just for absent
// keys; a name stored in it directly would be missing from Tried. Tried holds the names in lookup
// order, Called the bound functions that ran.
class KeybindingsTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        g_down.clear();
        QAR::Terminal::SetSystemKeyStateQuery(FakeKeyState);
        VYK::RegisterKeybindingFunctions(L);
        bindings = VYK::CreateKeybindings();
        // Every lookup is recorded; bound names note their call.
        Run("Tried = {} Called = {} Bound = {} "
            "keybindings = setmetatable({}, { __index = function(t, name) Tried[#Tried + 1] = name "
            "  return Bound[name] end }) "
            "function Bind(name) Bound[name] = function() Called[#Called + 1] = name end end");
    }
    // The bindings and the keyboard go before the base class ends the script state. Both Destroy
    // calls also run when a test has destroyed the object already or never created it, so they
    // must accept that.
    void TearDown() override {
        VYK::DestroyKeybindings();
        VYK::DestroyGameKeyboard();
        QAR::Terminal::SetSystemKeyStateQuery(nullptr);
        HostState::TearDown();
    }
    std::vector<std::string> List(const char* name) {
        std::vector<std::string> out;
        lua_getglobal(L, name);
        for (int i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1)) break;
            // The text is copied into the vector before the pop, after which Lua may free the
            // string.
            out.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        // Two values are left: the nil that ended the loop and the table itself.
        lua_pop(L, 2);
        return out;
    }
    // Bound is kept, so bindings outlast a Clear. The script functions look up Tried and Called by
    // global name at each call and so write to the new tables.
    void Clear() { Run("Tried = {} Called = {}"); }

    // The fixture does not own this object; a test that destroys the bindings sets the pointer to
    // null.
    VYK::CKeybindings* bindings = nullptr;
};

std::vector<std::string> Prefixed(const std::vector<std::string>& prefixes, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    // The prefix is the outer loop because the bindings try all names of a key under one prefix
    // before they go on to the next.
    for (const std::string& prefix : prefixes)
        for (const std::string& name : names) out.push_back(prefix + name);
    return out;
}

TEST_F(KeybindingsTest, ModifiersChooseThePrefixes) {
    struct Case {
        std::set<int32_t> held;
        KeyEvent event;
        std::vector<std::string> prefixes;
    };
    // Two held modifiers are tried in both orders, and with all three held Alt is left out. A
    // release puts a dash before the prefix, so Ctrl+F1 let go looks up "-ctrl-F1".
    const std::vector<Case> cases = {
        {{}, Down(kF1), {""}},
        {{kCtrl}, Down(kF1), {"ctrl-"}},
        {{kShift}, Down(kF1), {"shift-"}},
        {{kAlt}, Down(kF1), {"alt-"}},
        {{kCtrl, kShift}, Down(kF1), {"ctrl-shift-", "shift-ctrl-"}},
        {{kCtrl, kShift, kAlt}, Down(kF1), {"ctrl-shift-", "shift-ctrl-"}},
        {{kCtrl, kAlt}, Down(kF1), {"ctrl-alt-", "alt-ctrl-"}},
        {{kAlt, kShift}, Down(kF1), {"alt-shift-", "shift-alt-"}},
        {{}, Up(kF1), {"-"}},
        {{kCtrl}, Up(kF1), {"-ctrl-"}},
        {{kShift, kAlt}, Up(kF1), {"-alt-shift-", "-shift-alt-"}},
    };
    for (const Case& c : cases) {
        Clear();
        g_down = c.held;
        // Nothing is bound here, so each candidate is tried and the event is passed on: 1 means
        // passed on, 0 consumed.
        EXPECT_EQ(bindings->OnKey(c.event), 1);
        EXPECT_EQ(List("Tried"), Prefixed(c.prefixes, Names(kF1))) << c.prefixes.front() << " " << c.event.type;
    }
    // Print Screen released looks like a press; Ctrl pressed alone is not its own modifier.
    Clear();
    g_down = {kCtrl};
    EXPECT_EQ(bindings->OnKey(Up(kPrintScreen)), 1);
    EXPECT_EQ(List("Tried"), Prefixed({"ctrl-"}, Names(kPrintScreen)));
    Clear();
    EXPECT_EQ(bindings->OnKey(Down(kCtrl)), 1);
    EXPECT_EQ(List("Tried"), Names(kCtrl));
    // Character events are not bindings.
    Clear();
    EXPECT_EQ(bindings->OnKey({QAR::Terminal::kKeyChar, -1, 'a', 0}), 1);
    EXPECT_TRUE(List("Tried").empty());
}

TEST_F(KeybindingsTest, TheFirstNameWithAFunctionIsCalledAndTheEventConsumed) {
    const std::vector<std::string> names = Names(13);  // Return and Enter
    ASSERT_EQ(names.size(), 2u);
    // Binding the second name makes the first lookup miss, which proves that the search goes on
    // after a miss.
    Run(("Bind('" + names[1] + "')").c_str());
    EXPECT_EQ(bindings->OnKey(Down(13)), 0);
    EXPECT_EQ(List("Tried"), names);
    EXPECT_EQ(List("Called"), std::vector<std::string>{names[1]});

    // Both two-modifier spellings are tried, the second finding the binding.
    Clear();
    g_down = {kCtrl, kShift};
    Run("Bind('shift-ctrl-F1')");
    EXPECT_EQ(bindings->OnKey(Down(kF1)), 0);
    EXPECT_EQ(List("Called"), std::vector<std::string>{"shift-ctrl-F1"});
}

TEST_F(KeybindingsTest, AKeyWithoutNamesIsLookedUpByItsCharacter) {
    // The test needs a key code without names; with one, the character would not be what is looked
    // up.
    ASSERT_TRUE(Names(0x07).empty());
    Run("Bind('q') Bind('ctrl-q')");
    EXPECT_EQ(bindings->OnKey(Down(0x07, 'q')), 0);
    g_down = {kCtrl};
    // 0x0100 | 'q' is 0x0171, and its low byte 0x71 is 'q' again, so the name is "ctrl-q".
    EXPECT_EQ(bindings->OnKey(Down(0x07, uint16_t(0x0100 | 'q'))), 0);  // only the low byte counts
    EXPECT_EQ(List("Called"), (std::vector<std::string>{"q", "ctrl-q"}));
    g_down.clear();
    // A key with neither names nor a character has nothing to look up and is passed on.
    EXPECT_EQ(bindings->OnKey(Down(0x07)), 1);
}

TEST_F(KeybindingsTest, TheWheelTurnsIntoTwoKeys) {
    Run("Bind('MouseWheelUp') Bind('shift-MouseWheelDown')");
    // The sign of the last field picks the name: 120 is MouseWheelUp, -120 MouseWheelDown. The
    // next turn is passed on because the down name is bound with shift alone.
    EXPECT_EQ(bindings->OnMouse({QAR::Terminal::kMouseWheel, 0, 0, 120}), 0);
    EXPECT_EQ(bindings->OnMouse({QAR::Terminal::kMouseWheel, 0, 0, -120}), 1);
    g_down = {kShift};
    EXPECT_EQ(bindings->OnMouse({QAR::Terminal::kMouseWheel, 0, 0, -120}), 0);
    EXPECT_EQ(bindings->OnMouse({QAR::Terminal::kLButtonDown, 0, 0, 0}), 1);
    EXPECT_EQ(List("Called"), (std::vector<std::string>{"MouseWheelUp", "shift-MouseWheelDown"}));
}

TEST_F(KeybindingsTest, InactiveBindingsPassEverythingOn) {
    Run("Bind('F1')");
    EXPECT_EQ(Eval("return tostring(AreKeybindingsActive())"), "true");
    Run("KeybindingsActivate(false)");
    EXPECT_EQ(Eval("return tostring(AreKeybindingsActive())"), "false");
    EXPECT_EQ(bindings->OnKey(Down(kF1)), 1);
    // Switched off, the bindings do not even look the name up.
    EXPECT_TRUE(List("Tried").empty());

    // A wrong argument is reported and changes nothing.
    Run("KeybindingsActivate(1)");
    EXPECT_EQ(Eval("return tostring(AreKeybindingsActive())"), "false");
    std::string console;
    for (const std::string& line : Lines()) console += line + "\n";
    EXPECT_NE(console.find("'boolean' expected, got 'number'"), std::string::npos) << console;
    Run("KeybindingsActivate(true)");
    EXPECT_EQ(bindings->OnKey(Down(kF1)), 0);
}

TEST_F(KeybindingsTest, AFailingBindingStillConsumes) {
    Run("Bound.F1 = function() error('binding broke') end");
    // The event counts as consumed once a function was found, whether or not that function
    // succeeds.
    EXPECT_EQ(bindings->OnKey(Down(kF1)), 0);
    std::string console;
    for (const std::string& line : Lines()) console += line + "\n";
    EXPECT_NE(console.find("binding broke"), std::string::npos) << console;
    // A failing lookup is no binding, and no unwinding through the dispatch.
    Run("keybindings = setmetatable({}, { __index = function() error('lookup broke') end })");
    EXPECT_EQ(bindings->OnKey(Down(kF1)), 1);
    // Indexing a number raises an error in Lua too, so this takes the same path as the failing
    // __index.
    Run("keybindings = 5");
    EXPECT_EQ(bindings->OnKey(Down(kF1)), 1);
}

TEST_F(KeybindingsTest, TheBindingsAreAnInputTargetUntilDestroyed) {
    Run("Bind('F1')");
    // The event goes through the terminal instead of the pointer, which shows that creating the
    // bindings also made them a target.
    EXPECT_EQ(QAR::Terminal::DispatchKeyEvent(Down(kF1)), 0);
    VYK::DestroyKeybindings();
    bindings = nullptr;
    EXPECT_EQ(VYK::GetKeybindings(), nullptr);
    EXPECT_EQ(QAR::Terminal::DispatchKeyEvent(Down(kF1)), 1);
    EXPECT_EQ(List("Called"), std::vector<std::string>{"F1"});
    EXPECT_EQ(Eval("return tostring(AreKeybindingsActive())"), "false");
}

TEST_F(KeybindingsTest, AltF4AsksTheTerminalToQuit) {
    // With the bindings gone, a result of 0 below can come from the game keyboard alone.
    VYK::DestroyKeybindings();
    bindings = nullptr;
    VYK::CreateGameKeyboard();
    struct Case {
        std::set<int32_t> held;
        KeyEvent event;
        int32_t result;
    } const cases[] = {
        {{}, Down(kF4), 1},
        {{kAlt}, Up(kF4), 1},
        {{kAlt}, Down(kF1), 1},
        {{kAlt}, Down(kF4), 0},
    };
    for (const Case& c : cases) {
        g_down = c.held;
        EXPECT_EQ(QAR::Terminal::DispatchKeyEvent(c.event), c.result) << c.event.virtualKey;
    }
    // ProcessMessages answers false for the pending quit and clears it, so the second call is
    // true; without these calls the quit would stay pending for a later test.
    EXPECT_FALSE(QAR::Terminal::ProcessMessages());  // the quit is taken once
    EXPECT_TRUE(QAR::Terminal::ProcessMessages());
}

}  // namespace
