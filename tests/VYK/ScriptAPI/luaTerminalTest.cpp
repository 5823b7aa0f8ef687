// The script terminal target: every input event to terminal.KbEvent, terminal.MouseEvent and
// terminal.SysEvent with its name and arguments, "break" consuming it before the key bindings.
#include "VYK/ScriptAPI/luaTerminal.h"

#include "ScriptSessionSupport.h"
#include "VYK/ScriptAPI/luaKeybindings.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace {

namespace Term = QAR::Terminal;

// "x,y" of a point with no height; anything else names itself.
int FlatPointText(lua_State* L) {
    // The null test comes before z is read, so a userdata of another type cannot crash the test. A
    // non-point and a point with a height give the same text, so an expected "3,4" also proves
    // that the event's point carried no z.
    const QAR::Point* p = VYK::ToPoint(L, 1);
    if (!p || p->z != QAR::NoZ) {
        lua_pushstring(L, "not a point without height");
        return 1;
    }
    lua_pushstring(L, (std::to_string(p->x) + "," + std::to_string(p->y)).c_str());
    return 1;
}

// Reports every key as up, so F1 reaches the bindings as a plain F1 whatever is held down on the
// machine running the test.
int16_t NoKeyDown(int32_t) { return 0; }

// Each test gets a live target and recording handlers on the script side. A handler appends one
// line per call to Seen and returns the global Answer, so a test sets Answer to choose the reply
// and calls TakeSeen to read and empty the record.
class TerminalTargetTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterPointType(L);
        lua_register(L, "PointText", FlatPointText);
        Term::SetSystemKeyStateQuery(NoKeyDown);  // the bindings read the modifiers
        VYK::CreateLuaTerminalTarget();
        // A borrowed pointer: the Create and Destroy pair governs its lifetime, so it must not be
        // used once the target has been destroyed.
        target = VYK::GetLuaTerminalTarget();
        // Every call is written down as "<function> <arguments...>"; Answer is what a handler returns.
        Run("Seen = {} Answer = nil "
            "local function note(kind, ...) local parts = { kind } "
            "  for i = 1, select('#', ...) do local v = select(i, ...) "
            "    parts[#parts + 1] = type(v) == 'userdata' and PointText(v) or tostring(v) end "
            "  Seen[#Seen + 1] = table.concat(parts, ' ') return Answer end "
            "terminal = { KbEvent = function(...) return note('Kb', ...) end, "
            "  MouseEvent = function(...) return note('Mouse', ...) end, "
            "  SysEvent = function(...) return note('Sys', ...) end }");
    }
    // The target goes first, while the script state still exists. The mouse-move variable and the
    // key-state query outlive the fixture and are put back so that one test cannot change the
    // next.
    void TearDown() override {
        VYK::DestroyLuaTerminalTarget();
        VYK::Vars::terminal_ReceiveMouseMove.Set(0);
        Term::SetSystemKeyStateQuery(nullptr);
        HostState::TearDown();
    }
    std::vector<std::string> TakeSeen() {
        std::vector<std::string> out;
        lua_getglobal(L, "Seen");
        for (int i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            // Breaking here leaves the nil above the Seen table, which is why two values are
            // popped after the loop. Each string is popped only after it has been copied into the
            // vector.
            if (lua_isnil(L, -1)) break;
            out.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
        Run("Seen = {}");
        return out;
    }

    VYK::CLuaTerminalTarget* target = nullptr;
};

TEST_F(TerminalTargetTest, EventsReachTheScriptsByName) {
    const struct {
        Term::KeyEvent event;
        const char* seen;
    } keys[] = {
        {{Term::kKeyChar, 0x41, u'\u00e9', 1}, "Kb KbdChar \xc3\xa9 -1 false"},  // characters carry no key
        {{Term::kKeyDown, 0x41, u'a', 1}, "Kb KbdKeyDown a 65 true"},
        {{Term::kKeyDown, 0x70, 0, 0}, "Kb KbdKeyDown  112 false"},
        {{Term::kKeyUp, 0x41, u'a', 1}, "Kb KbdKeyUp a 65 false"},  // only a key-down repeats
    };
    // Answer is still nil, so a handler runs and the result is nevertheless 1, the value for an
    // event that goes on.
    for (const auto& k : keys) {
        EXPECT_EQ(target->OnKey(k.event), 1);
        EXPECT_EQ(TakeSeen(), std::vector<std::string>{k.seen});
    }
    const struct {
        Term::MouseEvent event;
        const char* seen;
    } mice[] = {
        {{Term::kMousePos, 3, 4, 0}, "Mouse MousePos 3,4"},
        {{Term::kMouseWheel, 3, 4, 120}, "Mouse MouseWheelForward 3,4"},
        {{Term::kMouseWheel, 3, 4, 0}, "Mouse MouseWheelBack 3,4"},
        {{Term::kMouseWheel, 3, 4, -120}, "Mouse MouseWheelBack 3,4"},
        {{Term::kLButtonDown, 1, 2, 0}, "Mouse LButtonDown 1,2"},
        {{Term::kRButtonDoubleClick, 1, 2, 0}, "Mouse RButtonDoubleClick 1,2"},
        {{Term::kMButtonUp, 1, 2, 0}, "Mouse MButtonUp 1,2"},
    };
    for (const auto& m : mice) {
        EXPECT_EQ(target->OnMouse(m.event), 1);
        EXPECT_EQ(TakeSeen(), std::vector<std::string>{m.seen});
    }
    for (int32_t code : {Term::kSystemSize, Term::kSystemActivate, Term::kSystemInactivate}) EXPECT_EQ(target->OnSystem(code), 1);
    EXPECT_EQ(TakeSeen(), (std::vector<std::string>{"Sys SystemSize", "Sys SystemActivate", "Sys SystemInactivate"}));
    // Kinds the scripts have no name for pass untouched.
    EXPECT_EQ(target->OnKey({7, 0x41, 0, 0}), 1);
    EXPECT_EQ(target->OnMouse({12, 0, 0, 0}), 1);
    EXPECT_EQ(target->OnSystem(3), 1);
    EXPECT_TRUE(TakeSeen().empty());
}

TEST_F(TerminalTargetTest, MouseMovesReachTheScriptsOnlyWhenAskedFor) {
    // The handlers are already installed, so the empty record shows that the variable holds the
    // move back, not a lack of anyone to call.
    EXPECT_EQ(target->OnMouse({Term::kMouseMove, 5, 6, 0}), 1);
    EXPECT_TRUE(TakeSeen().empty());
    VYK::Vars::terminal_ReceiveMouseMove.Set(1);
    EXPECT_EQ(target->OnMouse({Term::kMouseMove, 5, 6, 0}), 1);
    EXPECT_EQ(TakeSeen(), std::vector<std::string>{"Mouse MouseMove 5,6"});
}

// "break" consumes the event, so the key bindings after the target never see it; any other answer,
// or a failing handler (posted to the console), lets it go on.
TEST_F(TerminalTargetTest, BreakConsumesTheEventBeforeTheKeyBindings) {
    VYK::CreateKeybindings();
    Run("Called = 0 keybindings = { F1 = function() Called = Called + 1 end }");
    const Term::KeyEvent f1{Term::kKeyDown, 0x70, 0, 0};
    const struct {
        const char* answer;
        int32_t result;
        int called;
    } cases[] = {{"nil", 1, 1}, {"'break'", 0, 1}, {"'BREAK'", 1, 2}, {"true", 1, 3}};
    // Called adds up over the rounds. OnKey asks the target alone, then the dispatcher sends the
    // same key through target and bindings: nil lets the binding run (1), 'break' stops it (still
    // 1), and 'BREAK' and true are no match, so it runs again (2, then 3).
    for (const auto& c : cases) {
        Run((std::string("Answer = ") + c.answer).c_str());
        EXPECT_EQ(target->OnKey(f1), c.result) << c.answer;
        // The result is 0 for all four answers, because either side may consume the key; only
        // Called tells which one did.
        EXPECT_EQ(Term::DispatchKeyEvent(f1), 0) << c.answer;  // by the target or the binding
        EXPECT_EQ(Eval("return tostring(Called)"), std::to_string(c.called)) << c.answer;
    }
    Run("terminal.MouseEvent = function() error('handler broke') end");
    EXPECT_EQ(target->OnMouse({Term::kLButtonDown, 1, 2, 0}), 1);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("MouseEvent error:"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("handler broke"), std::string::npos) << lines.back();
    // The fixture does not create the bindings, so its TearDown does not remove them either.
    VYK::DestroyKeybindings();
}

TEST_F(TerminalTargetTest, WithoutHandlersOrTargetEventsPassOn) {
    Run("terminal = nil");
    EXPECT_EQ(target->OnKey({Term::kKeyDown, 0x41, u'a', 0}), 1);
    EXPECT_EQ(target->OnSystem(Term::kSystemSize), 1);
    VYK::DestroyLuaTerminalTarget();
    EXPECT_EQ(VYK::GetLuaTerminalTarget(), nullptr);
    // This handler would consume the key if anything still called it, so the 1 below shows that
    // the destroyed target is out of the dispatch.
    Run("terminal = { KbEvent = function() return 'break' end }");
    EXPECT_EQ(Term::DispatchKeyEvent({Term::kKeyDown, 0x41, u'a', 0}), 1);  // off the target list
}

}  // namespace
