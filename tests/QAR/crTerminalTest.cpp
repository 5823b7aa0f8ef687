#include "QAR/crTerminal.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crHooks.h"

using namespace QAR;
using namespace QAR::Terminal;

namespace {

// A target that logs what it sees and consumes the kinds it is told to.
struct Recorder : Target {
    explicit Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    int32_t OnKey(const KeyEvent& e) override {
        std::ostringstream s;
        s << name << ":key " << e.type << ' ' << e.virtualKey << ' ' << e.character << ' '
          << int(e.repeat);
        log.push_back(s.str());
        return consumeKeys ? 0 : 1;
    }
    int32_t OnMouse(const MouseEvent& e) override {
        std::ostringstream s;
        s << name << ":mouse " << e.type << ' ' << e.x << ' ' << e.y << ' ' << e.wheel;
        log.push_back(s.str());
        return 1;
    }
    int32_t OnSystem(int32_t code) override {
        log.push_back(name + ":system " + std::to_string(code));
        if (code == kSystemInactivate) keyAtInactivate = GetVirtualKeyState('W');
        return 1;
    }
    std::vector<std::string>& log;
    std::string name;
    bool consumeKeys = false;
    int32_t keyAtInactivate = -1;
};

int16_t SystemSaysQDown(int32_t key) { return key == 'Q' ? int16_t(0x8000) : 0; }

// Each test starts with an empty target list, an empty queue, a clear key table and the test
// thread as the logic thread.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearTargets();
        QueueSystemEvent(kSystemInactivate);
        DispatchEvents();
        SetLogicThreadId(Sys::CurrentThreadId());
        SetSystemKeyStateQuery(nullptr);
    }
    void TearDown() override {
        ClearTargets();
        SetLogicThreadId(0);
        SetSystemKeyStateQuery(nullptr);
        Hooks().gameLockEnter = nullptr;
        Hooks().gameLockLeave = nullptr;
    }
    std::vector<std::string> log;
};

TEST_F(TerminalTest, EventsReachTargetsInOrderWithTheirFields) {
    Recorder first(log, "A"), second(log, "B");
    AddTarget(&first);
    AddTarget(&second);
    QueueKeyEvent(kKeyDown, 'W', 'w', 1);
    QueueMouseEvent(kMouseWheel, -5, 7, -240);
    QueueSystemEvent(kSystemSize);
    QueueKeyEvent(kKeyChar, -1, 0xFFFF, 0);
    DispatchEvents();
    const std::vector<std::string> expected = {
        "A:key 2 87 119 1",      "B:key 2 87 119 1",      "A:mouse 2 -5 7 -240", "B:mouse 2 -5 7 -240",
        "A:system 0",            "B:system 0",            "A:key 0 -1 65535 0",  "B:key 0 -1 65535 0",
    };
    EXPECT_EQ(log, expected);
    log.clear();
    DispatchEvents();  // the queue was emptied
    EXPECT_TRUE(log.empty());
}

TEST_F(TerminalTest, ConsumedKeyStopsLaterTargetsButStillSetsKeyState) {
    Recorder first(log, "A"), second(log, "B");
    first.consumeKeys = true;
    AddTarget(&first);
    AddTarget(&second);
    EXPECT_EQ(DispatchKeyEvent({kKeyDown, 'W', 'w', 0}), 0);
    EXPECT_EQ(DispatchMouseEvent({kMouseMove, 1, 2, 0}), 1);
    log.clear();

    QueueKeyEvent(kKeyDown, 'W', 'w', 0);
    DispatchEvents();
    EXPECT_EQ(log, std::vector<std::string>{"A:key 2 87 119 0"});
    EXPECT_EQ(GetVirtualKeyState('W') & 0xFF, 1);
    QueueKeyEvent(kKeyUp, 'W', 'w', 0);
    DispatchEvents();
    EXPECT_EQ(GetVirtualKeyState('W') & 0xFF, 0);
}

TEST_F(TerminalTest, DeactivationClearsKeyStateBeforeTargetsSeeIt) {
    Recorder target(log, "A");
    AddTarget(&target);
    SetSystemKeyStateQuery(&SystemSaysQDown);
    QueueKeyEvent(kKeyDown, 'W', 'w', 0);
    QueueKeyEvent(kKeyDown, 'Q', 'q', 0);
    QueueKeyEvent(kKeyUp, 'Q', 'q', 0);
    DispatchEvents();
    EXPECT_EQ(GetVirtualKeyState('W') & 0xFF, 1);
    EXPECT_EQ(GetVirtualKeyState('Q') & 0xFF, 0);  // the table wins over the system on this thread

    QueueSystemEvent(kSystemInactivate);
    DispatchEvents();
    EXPECT_EQ(target.keyAtInactivate & 0xFF, 0);
    // With the table empty the system answers: Q is down there, W is not.
    EXPECT_EQ(GetVirtualKeyState('W') & 0xFF, 0);
    EXPECT_EQ(GetVirtualKeyState('Q') & 0xFF, 1);
    // Other threads always ask the system.
    QueueKeyEvent(kKeyDown, 'W', 'w', 0);
    DispatchEvents();
    int32_t fromOther = -1;
    std::thread([&] { fromOther = GetVirtualKeyState('W'); }).join();
    EXPECT_EQ(fromOther & 0xFF, 0);
    EXPECT_EQ(GetVirtualKeyState('W') & 0xFF, 1);
}

TEST_F(TerminalTest, DestroyedTargetIsNeverCalled) {
    Recorder kept(log, "K");
    {
        Recorder gone(log, "G");
        AddTarget(&gone);
        AddTarget(&kept);
    }
    { Recorder neverAdded(log, "N"); }  // leaving without joining changes nothing
    QueueSystemEvent(kSystemActivate);
    DispatchEvents();
    EXPECT_EQ(log, std::vector<std::string>{"K:system 1"});
}

TEST_F(TerminalTest, TargetDestroyedByAnEarlierTargetIsSkipped) {
    struct Killer : Target {
        Target* victim = nullptr;
        int32_t OnSystem(int32_t) override {
            delete victim;
            victim = nullptr;
            return 1;
        }
    } killer;
    auto* victim = new Recorder(log, "V");
    Recorder last(log, "L");
    killer.victim = victim;
    AddTarget(&killer);
    AddTarget(victim);
    AddTarget(&last);
    EXPECT_EQ(DispatchSystemEvent(kSystemSize), 1);
    EXPECT_EQ(log, std::vector<std::string>{"L:system 0"});
}

// A target that leaves while the dispatch is at or past it moves the dispatch back with the list:
// no target after it misses the event.
TEST_F(TerminalTest, ATargetLeavingDuringADispatchMakesNoLaterTargetMissIt) {
    struct Leaver : Target {
        Target* leaving = nullptr;
        int32_t OnSystem(int32_t) override {
            RemoveTarget(leaving);
            return 1;
        }
    };
    for (const bool itself : {false, true}) {
        log.clear();
        ClearTargets();
        Recorder first(log, "F"), next(log, "N");
        Leaver leaver;
        leaver.leaving = itself ? static_cast<Target*>(&leaver) : &first;
        AddTarget(&first);
        AddTarget(&leaver);
        AddTarget(&next);
        EXPECT_EQ(DispatchSystemEvent(kSystemSize), 1);
        EXPECT_EQ(log, (std::vector<std::string>{"F:system 0", "N:system 0"})) << itself;
        log.clear();
        EXPECT_EQ(DispatchSystemEvent(kSystemSize), 1);
        EXPECT_EQ(log.size(), itself ? 2u : 1u) << itself;  // the one that left is called no more
    }
}

// Key and mouse dispatch take the game lock first: the terminal lock is still free when the game
// lock is entered (another thread can queue then), and the game lock is held inside the targets.
int g_gameDepth = 0;
int g_gameEnters = 0;
bool g_terminalFreeAtGameEnter = true;

TEST_F(TerminalTest, DispatchTakesGameLockBeforeTerminalLock) {
    g_gameDepth = 0;
    g_gameEnters = 0;
    g_terminalFreeAtGameEnter = true;
    Hooks().gameLockEnter = [] {
        ++g_gameEnters;
        if (g_gameDepth++ == 0) {
            // A thread that needs the terminal lock finishes only if nobody holds it.
            std::thread([] { QueueSystemEvent(kSystemSize); }).join();
        }
    };
    Hooks().gameLockLeave = [] { --g_gameDepth; };
    struct Probe : Target {
        int seenDepth = 0;
        int32_t OnKey(const KeyEvent&) override {
            seenDepth = g_gameDepth;
            return 1;
        }
        int32_t OnMouse(const MouseEvent&) override {
            seenDepth = g_gameDepth;
            return 1;
        }
    } probe;
    AddTarget(&probe);
    DispatchKeyEvent({kKeyDown, 'A', 'a', 0});
    EXPECT_EQ(probe.seenDepth, 1);
    probe.seenDepth = 0;
    DispatchMouseEvent({kMouseMove, 0, 0, 0});
    EXPECT_EQ(probe.seenDepth, 1);
    EXPECT_EQ(g_gameEnters, 2);
    EXPECT_EQ(g_gameDepth, 0);
}

TEST(KeyNames, LookupByName) {
    const struct {
        const char* name;
        int32_t key;
    } cases[] = {
        {"numpad*", 106}, {"NUMPAD*", 106}, {"numpad0", 96}, {"NumPad9", 105}, {"numpadenter", 108},
        {"a", 65},        {"A", 65},        {"z", 90},       {"esc", 27},      {"ESC", 27},
        {"f24", 135},     {"F1", 112},      {"7", 55},       {" ", 32},        {"\\", 220},
        {"\"", 222},      {"'", 222},       {"lctrl", 162},  {"", 0},          {"nosuchkey", 0},
        {"!", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetVirtualKeyByName(c.name), c.key) << '"' << c.name << '"';
    EXPECT_EQ(GetVirtualKeyByName(nullptr), 0);
}

std::set<std::string> Split(const std::string& text) {
    std::set<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ',')) parts.insert(part);
    return parts;
}

TEST(KeyNames, NamesOfAKeyAndTheWholeTable) {
    InitVirtualKeyNames();
    EXPECT_EQ(Split(GetVirtualKeyNames(13)), (std::set<std::string>{"RETURN", "ENTER"}));
    EXPECT_EQ(Split(GetVirtualKeyNames(222)), (std::set<std::string>{"QUOTE", "\"", "'"}));
    EXPECT_EQ(Split(GetVirtualKeyNames(65)), (std::set<std::string>{"a", "A"}));
    EXPECT_EQ(GetVirtualKeyNames(42), "");
    EXPECT_EQ(GetVirtualKeyNames(0), "");

    const auto& table = GetVirtualKeyNameTable();
    EXPECT_EQ(table.size(), 183u);
    std::set<int32_t> keys;
    for (const auto& [name, key] : table) {
        keys.insert(key);
        // Every name finds its key again (long names are stored upper-case).
        EXPECT_EQ(GetVirtualKeyByName(name.c_str()), key) << name;
    }
    EXPECT_EQ(keys.size(), 124u);
}

}  // namespace
