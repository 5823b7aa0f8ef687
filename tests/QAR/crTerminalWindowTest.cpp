// The main window: the window procedure on neutral messages (no system window needed), placement,
// cursor arithmetic, and the pump over SDL's dummy video driver with injected events.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Window/winKeys.h"
#include "Platform/Window/winMain.h"
#include "QAR/crHooks.h"
#include "QAR/crTerminal.h"

using namespace QAR;
using namespace QAR::Terminal;
using Window::Message;
using Window::MessageKind;

namespace {

// Logs every event as text; passes everything on.
struct Recorder : Target {
    // The line reads type, virtual key, character, repeat, so "key 2 87 119 1" is event type 2 for
    // 'W' with character 'w', repeating. The cast makes the repeat field print as a number
    // whatever its type.
    int32_t OnKey(const KeyEvent& e) override {
        std::ostringstream s;
        s << "key " << e.type << ' ' << e.virtualKey << ' ' << e.character << ' ' << int(e.repeat);
        log.push_back(s.str());
        return 1;
    }
    int32_t OnMouse(const MouseEvent& e) override {
        std::ostringstream s;
        s << "mouse " << e.type << ' ' << e.x << ' ' << e.y << ' ' << e.wheel;
        log.push_back(s.str());
        return 1;
    }
    int32_t OnSystem(int32_t code) override {
        log.push_back("system " + std::to_string(code));
        return 1;
    }
    // The events since the last call.
    std::vector<std::string> Take() {
        // Queued events reach the log only through a dispatch, so it comes first. The swap then
        // leaves the log empty, and a bare Take() serves to throw away events a test does not care
        // about.
        DispatchEvents();
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// Fields not given here keep what Message's own initialisation gives them; tests that need
// character or minimized set them afterwards. The x and y pair carries a size for Size and a
// position for Move and the mouse kinds.
Message Msg(MessageKind kind, int32_t x = 0, int32_t y = 0, int32_t code = 0, bool flag = false) {
    Message m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.code = code;
    m.flag = flag;
    return m;
}

// Puts the window state back to inactive, unfocused, shown cursor, no clipping, empty queue.
void ResetWindowState() {
    // The flag defaults to false, which makes this a deactivation.
    WindowProc(Msg(MessageKind::Activate));
    WindowProc(Msg(MessageKind::KillFocus));
    // A non-empty size without the minimised flag ends a minimised state left by an earlier test.
    // It may queue a system event, which the dispatch at the end drains.
    WindowProc(Msg(MessageKind::Size, 1, 1));
    ShowMouseCursor();
    SetCursorClipping(false);
    Window::SetConfineListener(nullptr);
    // The targets go before the dispatch, so leftover events reach nobody. The list may still
    // point at a target that was local to a finished test body, and dispatching first would call
    // into a dead object.
    ClearTargets();
    DispatchEvents();
}

// ---- the window procedure without a system window -----------------------------------------------

class WindowProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset empties the target list, so the recorder can only be added after it.
        ResetWindowState();
        AddTarget(&recorder);
    }
    // Runs while the recorder member still exists, so the target list never outlives what it
    // points to.
    void TearDown() override { ResetWindowState(); }
    Recorder recorder;
};

TEST_F(WindowProcTest, KeysAndCharactersBecomeKeyEvents) {
    // For key messages the flag means repeat. It shows up as the last number of the down event,
    // while the up event reports 0 although its message has the flag set too.
    Message down = Msg(MessageKind::KeyDown, 0, 0, 'W', true);
    down.character = 'w';
    WindowProc(down);
    Message up = Msg(MessageKind::KeyUp, 0, 0, 'W', true);  // an up never repeats
    up.character = 'w';
    WindowProc(up);
    EXPECT_EQ(recorder.Take(), (Log{"key 2 87 119 1", "key 1 87 119 0"}));

    // A character has no virtual key, hence -1. U+1F600 splits as 0x1F600 - 0x10000 = 0xF600,
    // giving 0xD800 + 0x3D = 55357 and 0xDC00 + 0x200 = 56832. Values outside 0 to 0x10FFFF give
    // no event at all.
    const struct {
        int32_t codePoint;
        Log events;
    } chars[] = {
        {'A', {"key 0 -1 65 0"}},
        {0xE9, {"key 0 -1 233 0"}},
        {0x20AC, {"key 0 -1 8364 0"}},
        {0x1F600, {"key 0 -1 55357 0", "key 0 -1 56832 0"}},  // two UTF-16 units
        {-1, {}},
        {0x110000, {}},
    };
    for (const auto& c : chars) {
        WindowProc(Msg(MessageKind::Char, 0, 0, c.codePoint));
        EXPECT_EQ(recorder.Take(), c.events) << c.codePoint;
    }
}

TEST_F(WindowProcTest, ButtonsGiveTheirTypesAndBits) {
    // The rows form one sequence, because the button bits carry over from row to row. The left
    // button goes down again in the third row and stays down until the last, which shows that
    // right and middle presses and releases leave its bit alone. Reordering rows changes the
    // expected bits.
    const struct {
        MessageKind kind;
        int32_t button;
        int32_t type;
        uint32_t bitsAfter;
    } cases[] = {
        {MessageKind::ButtonDown, 0, kLButtonDown, kButtonLeft},
        {MessageKind::ButtonUp, 0, kLButtonUp, 0},
        {MessageKind::ButtonDoubleClick, 0, kLButtonDoubleClick, kButtonLeft},
        {MessageKind::ButtonDown, 1, kRButtonDown, kButtonLeft | kButtonRight},
        {MessageKind::ButtonDoubleClick, 1, kRButtonDoubleClick, kButtonLeft | kButtonRight},
        {MessageKind::ButtonUp, 1, kRButtonUp, kButtonLeft},
        {MessageKind::ButtonDown, 2, kMButtonDown, kButtonLeft | kButtonMiddle},
        {MessageKind::ButtonDoubleClick, 2, kMButtonDoubleClick, kButtonLeft | kButtonMiddle},
        {MessageKind::ButtonUp, 2, kMButtonUp, kButtonLeft},
        {MessageKind::ButtonUp, 0, kLButtonUp, 0},
    };
    for (const auto& c : cases) {
        WindowProc(Msg(c.kind, 11, 22, c.button));
        EXPECT_EQ(recorder.Take(), Log{"mouse " + std::to_string(c.type) + " 11 22 0"});
        EXPECT_EQ(GetMouseButtons(), c.bitsAfter);
    }
    WindowProc(Msg(MessageKind::ButtonDown, 0, 0, 3));  // no such button
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(WindowProcTest, MovesCountOnlyWithFocusAndWheelIsClientRelative) {
    // Without the focus a move is dropped entirely; the same move after SetFocus is logged.
    WindowProc(Msg(MessageKind::MouseMove, 5, 6));
    EXPECT_TRUE(recorder.Take().empty());
    WindowProc(Msg(MessageKind::SetFocus));
    WindowProc(Msg(MessageKind::MouseMove, 5, 6));
    EXPECT_EQ(recorder.Take(), Log{"mouse 0 5 6 0"});
    const Point last = GetLastMousePos();
    EXPECT_EQ(last.x, 5);
    EXPECT_EQ(last.y, 6);
    EXPECT_EQ(last.z, NoZ);

    // Wheel messages carry screen positions, from which the window origin set here is subtracted:
    // 130 - 100 = 30 and 70 - 50 = 20. The second one lies outside the window and still arrives,
    // unclamped, as -10, -10.
    WindowProc(Msg(MessageKind::Move, 100, 50));
    EXPECT_EQ(GetWindowX(), 100);
    EXPECT_EQ(GetWindowY(), 50);
    WindowProc(Msg(MessageKind::Wheel, 130, 70, -240));
    WindowProc(Msg(MessageKind::Wheel, 90, 40, 120));
    EXPECT_EQ(recorder.Take(), (Log{"mouse 2 30 20 -240", "mouse 2 -10 -10 120"}));
}

TEST_F(WindowProcTest, MinimiseAndRestore) {
    // Minimising by itself queues nothing. The size event comes with the first non-empty size
    // afterwards.
    WindowProc(Msg(MessageKind::Size, 0, 0, 0, /*minimised*/ true));
    EXPECT_TRUE(IsMinimized());
    EXPECT_TRUE(recorder.Take().empty());
    WindowProc(Msg(MessageKind::Size, 640, 480));
    EXPECT_FALSE(IsMinimized());
    EXPECT_EQ(recorder.Take(), Log{"system 0"});
    WindowProc(Msg(MessageKind::Size, 0, 0));  // an empty size changes nothing for the targets
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(WindowProcTest, ActivationQueuesOnceAndDeactivationClearsTheMouse) {
    WindowProc(Msg(MessageKind::SetFocus));
    // The second activation finds the window already active, so only one "system 1" is queued.
    WindowProc(Msg(MessageKind::Activate, 0, 0, 0, true));
    WindowProc(Msg(MessageKind::Activate, 0, 0, 0, true));
    EXPECT_TRUE(IsActive());
    EXPECT_EQ(recorder.Take(), Log{"system 1"});

    // The press sets the right button's bit and the move sets the last position, which needs the
    // focus given above. Both must be non-default here for the later checks on clearing to mean
    // anything.
    WindowProc(Msg(MessageKind::ButtonDown, 7, 8, 1));
    WindowProc(Msg(MessageKind::MouseMove, 7, 8));
    recorder.Take();
    ASSERT_EQ(GetMouseButtons(), kButtonRight);

    // An activation message for a minimised window deactivates.
    Message minimisedActivate = Msg(MessageKind::Activate, 0, 0, 0, true);
    // The minimised mark outweighs the activate flag. The plain deactivation that follows changes
    // nothing more, so a single "system 2" is expected for the two messages.
    minimisedActivate.minimized = true;
    WindowProc(minimisedActivate);
    WindowProc(Msg(MessageKind::Activate));
    EXPECT_FALSE(IsActive());
    EXPECT_TRUE(IsMouseCursorHidden());  // inactive windows count as hiding the cursor
    EXPECT_EQ(recorder.Take(), Log{"system 2"});
    EXPECT_EQ(GetMouseButtons(), 0u);
    const Point last = GetLastMousePos();
    EXPECT_EQ(last.x, 0);
    EXPECT_EQ(last.y, 0);
    EXPECT_EQ(last.z, NoZ);
}

TEST_F(WindowProcTest, MouseActivateActivatesOnlyAnInactiveWindow) {
    // The result is 2 whether or not the window was active; only the first call changes the state
    // and queues an event.
    EXPECT_EQ(WindowProc(Msg(MessageKind::MouseActivate)), 2);
    EXPECT_TRUE(IsActive());
    EXPECT_EQ(WindowProc(Msg(MessageKind::MouseActivate)), 2);
    EXPECT_EQ(recorder.Take(), Log{"system 1"});
}

TEST_F(WindowProcTest, CloseAndRequestQuitEndTheNextPumpPassOnce) {
    // No quit is pending yet, so the pass succeeds. A quit is consumed by the pass that reports
    // it: one false, then true again.
    EXPECT_TRUE(ProcessMessages());
    WindowProc(Msg(MessageKind::Close));
    EXPECT_FALSE(ProcessMessages());
    EXPECT_TRUE(ProcessMessages());
    RequestQuit();
    EXPECT_FALSE(ProcessMessages());
    EXPECT_TRUE(ProcessMessages());
}

TEST(WindowPlacement, FlagsPickTheEdgesOfTheWorkArea) {
    const Window::Rect area{0, 0, 1920, 1040};      // a panel at the bottom
    const Window::Rect shifted{100, 30, 1920, 1080};  // panels at the left and the top
    // Without a flag an axis is centred: in the shifted area x = 100 + (1820 - 800) / 2 = 610 and
    // y = 30 + (1050 - 600) / 2 = 255. An odd remainder rounds down, as in (1920 - 801) / 2 = 559.
    // Top and left give 0 even where the area starts at 100, 30. A rectangle too large for the
    // area keeps its size and starts at 0.
    const struct {
        Window::Rect area;
        uint32_t flags;
        int32_t width, height;
        Window::Rect expected;
    } cases[] = {
        {area, 0, 800, 600, {560, 220, 1360, 820}},
        {area, kPlaceTop | kPlaceLeft, 800, 600, {0, 0, 800, 600}},
        {area, kPlaceBottom | kPlaceRight, 800, 600, {1120, 440, 1920, 1040}},
        {area, kPlaceBottom, 801, 601, {559, 439, 1360, 1040}},
        {area, kPlaceTop | kPlaceBottom, 800, 600, {560, 0, 1360, 600}},  // top wins
        {area, kPlaceLeft | kPlaceRight, 800, 600, {0, 220, 800, 820}},   // left wins
        {area, 0, 2000, 1200, {0, 0, 2000, 1200}},                        // larger: pinned at 0
        {area, kPlaceBottom | kPlaceRight, 2000, 1200, {0, 0, 2000, 1200}},
        {shifted, 0, 800, 600, {610, 255, 1410, 855}},
        {shifted, kPlaceTop | kPlaceLeft, 800, 600, {0, 0, 800, 600}},
        {shifted, kPlaceBottom | kPlaceRight, 800, 600, {1120, 480, 1920, 1080}},
        {area, kFlagFullScreen, 1920, 1040, {0, 0, 1920, 1040}},
    };
    for (const auto& c : cases) {
        // The rectangle goes in at the origin and carries only its size; the function moves it.
        Window::Rect rect{0, 0, c.width, c.height};
        PlaceRectInArea(rect, c.area, c.flags);
        EXPECT_EQ(rect.left, c.expected.left) << c.flags << ' ' << c.width;
        EXPECT_EQ(rect.top, c.expected.top) << c.flags << ' ' << c.width;
        EXPECT_EQ(rect.right, c.expected.right) << c.flags << ' ' << c.width;
        EXPECT_EQ(rect.bottom, c.expected.bottom) << c.flags << ' ' << c.width;
    }
}

TEST(WindowCursor, ScreenPositionsNormalised) {
    // With an 800 x 600 client area at 100, 50, the centre is at 500, 350 on the screen, and y
    // grows downwards. So x = 300 gives (300 - 100) / 400 - 1 = -0.5. Points outside are not
    // clamped: 0 gives -1.25.
    SetWindowSize(800, 600, false);
    WindowProc(Msg(MessageKind::Move, 100, 50));
    const struct {
        int32_t sx, sy;
        float x, y;
    } cases[] = {
        {100, 50, -1.0f, -1.0f}, {500, 350, 0.0f, 0.0f}, {900, 650, 1.0f, 1.0f},
        {300, 500, -0.5f, 0.5f}, {0, 0, -1.25f, -1.0f - 1.0f / 6.0f},
    };
    for (const auto& c : cases) {
        float x = 9, y = 9;
        ScreenToNormalized(c.sx, c.sy, x, y);
        EXPECT_FLOAT_EQ(x, c.x) << c.sx;
        EXPECT_FLOAT_EQ(y, c.y) << c.sy;
    }
    // An empty client area has everything at its centre instead of dividing by zero.
    SetWindowSize(1, 0, false);
    // Starting from 9 shows that both outputs are written, not merely left at zero.
    float x = 9, y = 9;
    ScreenToNormalized(300, 300, x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    // The size is kept outside the test, and this one has no fixture to put it back.
    SetWindowSize(0, 0, false);
}

// ---- the window over SDL's dummy video driver ---------------------------------------------------

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Headless whatever the environment says.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // No window exists yet at this point; each test creates its own after the driver has been
        // chosen.
        ResetWindowState();
    }
    void TearDown() override {
        // Also runs after tests that have closed their window themselves, so Done has to accept
        // that there is none.
        Done();
        ResetWindowState();
        SetWindowSize(0, 0, false);
    }
    // A window whose creation events have been taken and dispatched.
    void Open(uint32_t flags = 0, int32_t width = 640, int32_t height = 480) {
        // A failed ASSERT in a helper leaves only the helper, not the test that called it, so a
        // test runs on after a failure here.
        ASSERT_TRUE(RenderWindow::Init(0, "Solvara3", width, height, flags));
        // Init empties the target list, so the recorder is added afterwards.
        AddTarget(&recorder);
        ASSERT_TRUE(ProcessMessages());
        recorder.Take();
    }
    void PushWindowEvent(Uint8 event, int32_t data1 = 0, int32_t data2 = 0) {
        // The event is only placed in SDL's queue; nothing happens until the next ProcessMessages.
        // SDL_PushEvent returns 1 when the event was queued, 0 when it was filtered out.
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = WindowId();
        e.window.event = event;
        e.window.data1 = data1;
        e.window.data2 = data2;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void PushMotion(int32_t x, int32_t y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.x = x;
        e.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void PushButton(bool down, Uint8 button, Uint8 clicks, int32_t x, int32_t y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = WindowId();
        e.button.button = button;
        e.button.clicks = clicks;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void Focus() {
        // Gaining the focus also activates the window, and the exact comparison confirms that
        // nothing else was waiting in the queue.
        PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        ASSERT_TRUE(ProcessMessages());
        ASSERT_EQ(recorder.Take(), Log{"system 1"});
    }
    static Uint32 WindowId() {
        // The terminal's window is the only one the test process has.
        for (Uint32 id = 1; id < 1024; ++id)
            if (SDL_GetWindowFromID(id)) return id;
        // SDL never gives a window the id 0, so events built with it match no window.
        return 0;
    }
    Recorder recorder;
};

TEST_F(MainWindowTest, CreationPlacesTheClientAreaByFlags) {
    // The dummy display is 1024 x 768 and all of it is usable.
    const struct {
        uint32_t flags;
        int32_t x, y;
    } cases[] = {
        {0, 192, 144},
        {kPlaceTop | kPlaceLeft, 0, 0},
        {kPlaceBottom | kPlaceRight, 384, 288},
        {kPlaceTop | kPlaceRight, 384, 0},
        {kPlaceBottom, 192, 288},
        {kFlagFullScreen, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(RenderWindow::Init(0, "Solvara3", 640, 480, c.flags)) << c.flags;
        EXPECT_NE(GetWindowHandle(), nullptr);
        EXPECT_EQ(GetWindowX(), c.x) << c.flags;
        EXPECT_EQ(GetWindowY(), c.y) << c.flags;
        EXPECT_EQ(GetDesktopWidth(), 1024);
        EXPECT_EQ(GetDesktopHeight(), 768);
        EXPECT_EQ(IsFullScreen(), (c.flags & kFlagFullScreen) != 0);
        EXPECT_EQ(GetScreenWidth(), IsFullScreen() ? 1024 : 640);
        EXPECT_EQ(GetScreenHeight(), IsFullScreen() ? 768 : 480);
        EXPECT_EQ(GetSafeAreaOffsetX(), 0);
        // Init refuses while a window exists, which is also why each round must end with Done
        // before the next can create its own.
        EXPECT_FALSE(RenderWindow::Init(0, "Solvara3", 320, 200, 0)) << "a second window";
        Done();
        EXPECT_EQ(GetWindowHandle(), nullptr);
    }
}

TEST_F(MainWindowTest, CreationEmptiesTheTargetListAndQueuesASize) {
    Recorder early;
    AddTarget(&early);
    ASSERT_TRUE(RenderWindow::Init(0, "Solvara3", 640, 480, 0));
    AddTarget(&recorder);
    // One dispatch serves both recorders, so the logs are read directly. The early one was added
    // before Init and must stay empty. No pump has run, so the size event comes from Init itself.
    DispatchEvents();
    EXPECT_TRUE(early.log.empty());
    EXPECT_EQ(recorder.log, Log{"system 0"});
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
}

TEST_F(MainWindowTest, ResizingPlacesAgainAndQueuesASize) {
    Open();
    // Centring is done afresh for the new size: (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84.
    // Each change of size gives exactly one size event.
    SetWindowSize(800, 600, false);
    ApplyWindowSize();
    EXPECT_EQ(GetWindowX(), 112);
    EXPECT_EQ(GetWindowY(), 84);
    EXPECT_EQ(GetScreenWidth(), 800);
    EXPECT_EQ(recorder.Take(), Log{"system 0"});
    SetWindowSize(1024, 768, true);
    ApplyWindowSize();
    EXPECT_TRUE(IsFullScreen());
    EXPECT_EQ(GetWindowX(), 0);
    EXPECT_EQ(GetScreenWidth(), 1024);
    EXPECT_EQ(recorder.Take(), Log{"system 0"});
}

TEST_F(MainWindowTest, SeveralMovesInOnePassThenOneMousePos) {
    Open();
    // Moves are dropped without the focus, so the test needs it first.
    Focus();
    PushMotion(10, 20);
    PushMotion(11, 21);
    PushMotion(12, 23);
    ASSERT_TRUE(ProcessMessages());
    // Type 0 is logged for each move. Type 1 follows once at the end of the pass with the last
    // position, 12, 23, however many moves there were.
    EXPECT_EQ(recorder.Take(), (Log{"mouse 0 10 20 0", "mouse 0 11 21 0", "mouse 0 12 23 0", "mouse 1 12 23 0"}));
    ASSERT_TRUE(ProcessMessages());  // no moves, no position
    EXPECT_TRUE(recorder.Take().empty());
}

// The pointer counts as over the client area from a move inside it until it leaves the window or
// the window loses the focus; a fresh window has seen no move.
TEST_F(MainWindowTest, ThePointerIsOverTheClientAreaFromAMoveUntilItLeaves) {
    Open();
    Focus();
    EXPECT_FALSE(IsMouseInClient());
    PushMotion(10, 20);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_TRUE(IsMouseInClient());
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_FALSE(IsMouseInClient());
    PushMotion(12, 22);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_TRUE(IsMouseInClient());
    // Losing the focus ends it without a leave event.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_FALSE(IsMouseInClient());
}

TEST_F(MainWindowTest, ClicksAndDoubleClicks) {
    Open();
    Focus();
    // SDL's click count picks the type: 2 is a double click, while 3 is a plain press again.
    // Releases ignore the count. The rows run in order on one window, and the left button is never
    // released after its third press, so only its bit is left at the end.
    const struct {
        bool down;
        Uint8 button, clicks;
        const char* event;
    } cases[] = {
        {true, SDL_BUTTON_LEFT, 1, "mouse 3 4 5 0"},   {false, SDL_BUTTON_LEFT, 1, "mouse 4 4 5 0"},
        {true, SDL_BUTTON_LEFT, 2, "mouse 5 4 5 0"},   {false, SDL_BUTTON_LEFT, 2, "mouse 4 4 5 0"},
        {true, SDL_BUTTON_LEFT, 3, "mouse 3 4 5 0"},   {true, SDL_BUTTON_RIGHT, 1, "mouse 6 4 5 0"},
        {true, SDL_BUTTON_RIGHT, 2, "mouse 8 4 5 0"},  {false, SDL_BUTTON_RIGHT, 2, "mouse 7 4 5 0"},
        {true, SDL_BUTTON_MIDDLE, 1, "mouse 9 4 5 0"}, {true, SDL_BUTTON_MIDDLE, 2, "mouse 11 4 5 0"},
        {false, SDL_BUTTON_MIDDLE, 2, "mouse 10 4 5 0"},
    };
    for (const auto& c : cases) {
        PushButton(c.down, c.button, c.clicks, 4, 5);
        ASSERT_TRUE(ProcessMessages());
        EXPECT_EQ(recorder.Take(), Log{c.event}) << int(c.button) << ' ' << int(c.clicks);
    }
    PushButton(true, SDL_BUTTON_X1, 1, 4, 5);  // no event for the extra buttons
    ASSERT_TRUE(ProcessMessages());
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_EQ(GetMouseButtons(), kButtonLeft);
}

TEST_F(MainWindowTest, AClickOnAnInactiveWindowOnlyActivatesIt) {
    Open();
    // No focus event is pushed, so the window is still inactive. The press is used up by the
    // activation, and only its release arrives as a mouse event (type 4).
    PushButton(true, SDL_BUTTON_LEFT, 1, 4, 5);
    PushButton(false, SDL_BUTTON_LEFT, 1, 4, 5);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_TRUE(IsActive());
    EXPECT_EQ(recorder.Take(), (Log{"system 1", "mouse 4 4 5 0"}));
}

TEST_F(MainWindowTest, KeysTextAndWheel) {
    Open();
    Focus();
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = WindowId();
    // Only the scancode is filled in and the key symbol stays 0, so both the virtual key 65 and
    // the character 97 have to be found from the scancode.
    key.key.keysym.scancode = SDL_SCANCODE_A;
    key.key.repeat = 1;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = WindowId();
    // "a", e-acute, a malformed byte (dropped), a character beyond the basic plane.
    std::snprintf(text.text.text, sizeof text.text.text, "a\xC3\xA9\xFF\xF0\x9F\x98\x80");
    ASSERT_EQ(SDL_PushEvent(&text), 1);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = WindowId();
    // Each wheel step counts 120, so -2 becomes -240. The position comes from the event's own
    // mouse fields and is already relative to the client area.
    wheel.wheel.y = -2;
    wheel.wheel.mouseX = 30;
    wheel.wheel.mouseY = 40;
    ASSERT_EQ(SDL_PushEvent(&wheel), 1);
    wheel.wheel.y = 1;
    // A flipped direction reverses the sign, so one step up arrives as -120.
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    ASSERT_EQ(SDL_PushEvent(&wheel), 1);
    ASSERT_TRUE(ProcessMessages());
    // Before the dispatch, and on other threads, key queries get the system's state.
    int32_t fromOther = 0;
    std::thread([&] { fromOther = GetVirtualKeyState('A'); }).join();
    // The pump has already taken the key press, though no target has seen it yet. The low byte is
    // 1 while the key is down.
    EXPECT_EQ(fromOther & 0xFF, 1);
    EXPECT_EQ(recorder.Take(), (Log{"key 2 65 97 1", "key 0 -1 97 0", "key 0 -1 233 0", "key 0 -1 55357 0",
                                    "key 0 -1 56832 0", "mouse 2 30 40 -240", "mouse 2 30 40 -120"}));
    // Here the down state is the 0x8000 bit, unlike the low byte checked above; after the key is
    // released the whole value is 0.
    EXPECT_EQ(Window::SystemKeyState('A') & 0x8000, 0x8000);
    key.type = SDL_KEYUP;
    key.key.repeat = 0;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_EQ(recorder.Take(), Log{"key 1 65 97 0"});
    EXPECT_EQ(Window::SystemKeyState('A'), 0);
}

TEST_F(MainWindowTest, EventsOfOtherWindowsAreDropped) {
    Open();
    Focus();
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    // This id belongs to no window. The terminal's window has the focus, so a move that was let
    // through would be logged, and the empty log shows that the id decided.
    e.motion.windowID = WindowId() + 7;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(MainWindowTest, FocusMinimiseAndRestore) {
    Open();
    Focus();
    EXPECT_TRUE(IsFocused());
    // Minimising deactivates the window even without a focus-lost event.
    PushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_TRUE(IsMinimized());
    EXPECT_FALSE(IsActive());
    EXPECT_EQ(recorder.Take(), Log{"system 2"});
    PushWindowEvent(SDL_WINDOWEVENT_RESTORED);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_FALSE(IsMinimized());
    // The order matters: the restored size is reported before the activation.
    EXPECT_EQ(recorder.Take(), (Log{"system 0", "system 1"}));
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    // The second loss finds the window already inactive and adds no event. The move updates the
    // stored position without telling the targets.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    PushWindowEvent(SDL_WINDOWEVENT_MOVED, 33, 44);
    ASSERT_TRUE(ProcessMessages());
    EXPECT_FALSE(IsFocused());
    EXPECT_EQ(GetWindowX(), 33);
    EXPECT_EQ(GetWindowY(), 44);
    EXPECT_EQ(recorder.Take(), Log{"system 2"});
}

TEST_F(MainWindowTest, QuitFromTheSystemOrAClosedWindow) {
    Open();
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_FALSE(ProcessMessages());
    EXPECT_TRUE(ProcessMessages());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_FALSE(ProcessMessages());
    EXPECT_TRUE(ProcessMessages());
    // Closing the only window also brings the system's quit: one quit, not two.
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    // Both events are queued before a single pass, which has to take the two together; the next
    // pass returning true shows that none was left over.
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_FALSE(ProcessMessages());
    EXPECT_TRUE(ProcessMessages());
}

// Confining the cursor is where the system may call back into the window procedure; a nested
// activation change there must not interleave with the one in progress.
std::vector<bool> g_confines;
void ReenterDuringActivation(bool confined) {
    // Recorded before the nested attempts. If any of them got through and confined or freed the
    // cursor, the listener would run again and g_confines would hold more than one entry per
    // change.
    g_confines.push_back(confined);
    // Three ways of changing the activation are tried: a direct call, a click and an activation
    // message with the opposite flag. All have to be ignored while the outer change is running.
    SetActive(!IsActive());
    WindowProc(Msg(MessageKind::MouseActivate));
    WindowProc(Msg(MessageKind::Activate, 0, 0, 0, !confined));
}

TEST_F(MainWindowTest, ActivationClipsTheCursorAndIgnoresNestedChanges) {
    Open();
    SetCursorClipping(true);
    g_confines.clear();
    // Installed after clipping is turned on, so that it records only what the two SetActive calls
    // below do.
    Window::SetConfineListener(&ReenterDuringActivation);
    SetActive(true);
    EXPECT_TRUE(IsActive());
    EXPECT_TRUE(Window::IsCursorConfined(GetWindowHandle()));
    EXPECT_EQ(recorder.Take(), Log{"system 1"});
    SetActive(false);
    EXPECT_FALSE(IsActive());
    EXPECT_FALSE(Window::IsCursorConfined(GetWindowHandle()));
    EXPECT_EQ(recorder.Take(), Log{"system 2"});
    // One call per change, true for confining and false for freeing.
    EXPECT_EQ(g_confines, (std::vector<bool>{true, false}));

    // Without clipping, activation frees the cursor.
    Window::SetConfineListener(nullptr);
    SetCursorClipping(false);
    SetActive(true);
    EXPECT_FALSE(Window::IsCursorConfined(GetWindowHandle()));
}

TEST_F(MainWindowTest, CursorMovesInClientAndNormalisedCoordinates) {
    Open();
    // The centre of the 640 x 480 client area is 320, 240.
    CenterCursor();
    int32_t x = -1, y = -1;
    GetCursorClientPos(x, y);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240);
    // (The dummy driver keeps a warped cursor inside the window, so +1, one pixel past the last
    // one, is not asked for here.)
    const struct {
        // The pixel is (f + 1) times half the size: 0.5 gives 1.5 * 320 = 480 and -0.25 gives 0.75
        // * 240 = 180. The values are picked to land on whole pixels, so reading the position back
        // returns the same fraction.
        float fx, fy;
        int32_t x, y;
    } cases[] = {
        {0.0f, 0.0f, 320, 240}, {-1.0f, -1.0f, 0, 0}, {0.5f, -0.25f, 480, 180}, {0.75f, 0.5f, 560, 360},
    };
    for (const auto& c : cases) {
        SetCursorPosNormalized(c.fx, c.fy);
        GetCursorClientPos(x, y);
        EXPECT_EQ(x, c.x) << c.fx;
        EXPECT_EQ(y, c.y) << c.fy;
        float nx = 9, ny = 9;
        GetCursorPosNormalized(nx, ny);
        EXPECT_FLOAT_EQ(nx, c.fx);
        EXPECT_FLOAT_EQ(ny, c.fy);
    }
    SetCursorClientPos(17, 19);
    GetCursorClientPos(x, y);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 19);
    int32_t sx = 0, sy = 0;
    GetCursorScreenPos(sx, sy);
    EXPECT_EQ(sx, 17 + GetWindowX());
    EXPECT_EQ(sy, 19 + GetWindowY());
    // Any script number gives a defined position.
    SetCursorPosNormalized(1e30f, -1e30f);
    // Converting a NaN or an out-of-range float to an integer is undefined in C++, so such input
    // has to be dealt with before the conversion. No position is compared here.
    SetCursorPosNormalized(std::numeric_limits<float>::quiet_NaN(), 0.0f);
}

TEST_F(MainWindowTest, CursorVisibilityIsAppliedByThePump) {
    Open();
    HideMouseCursor();
    EXPECT_TRUE(IsMouseCursorHidden());
    // SDL_QUERY reads the visibility without changing it. HideMouseCursor records the wish, and
    // the next pass carries it out.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);  // not before the pump runs
    ASSERT_TRUE(ProcessMessages());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    ShowMouseCursor();
    ASSERT_TRUE(ProcessMessages());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    // A new window applies the requested state again, whatever the last one had.
    HideMouseCursor();
    ASSERT_TRUE(ProcessMessages());
    // The request to hide outlives the window it was made for.
    Done();
    ASSERT_TRUE(RenderWindow::Init(0, "Solvara3", 640, 480, 0));
    ASSERT_TRUE(ProcessMessages());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
}

TEST_F(MainWindowTest, DisplayModes) {
    // The dummy display has one mode.
    int32_t width = 0, height = 0, bits = 0, rate = -1;
    // Modes are numbered from 1, so 0 is refused like 2 and the negative index. The rate starts at
    // -1 to show that the 0 is really written.
    ASSERT_TRUE(GetDisplayMode(1, width, height, bits, rate));
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(rate, 0);
    EXPECT_FALSE(GetDisplayMode(0, width, height, bits, rate));
    EXPECT_FALSE(GetDisplayMode(2, width, height, bits, rate));
    EXPECT_FALSE(GetDisplayMode(-5, width, height, bits, rate));
    EXPECT_EQ(FindCurrentDisplayMode(), 1);
    Open();  // the same with the window keeping the video subsystem up
    EXPECT_EQ(FindCurrentDisplayMode(), 1);
    EXPECT_TRUE(GetDisplayMode(1, width, height, bits, rate));
}

// The closing loop dispatches on the main thread under the pump lock, then the terminal lock, then
// (per key or mouse event) the game lock.
bool g_pumpLockFreeAtGameLock = true;
bool IsHeldElsewhere(CriticalSection& lock) {
    bool free = false;
    // The attempt is made on another thread because a lock that its owner may enter again would
    // look free from here. It is released at once, and the join makes the result readable without
    // a race.
    std::thread([&] {
        free = lock.TryEnter();
        if (free) lock.Leave();
    }).join();
    return !free;
}

TEST_F(MainWindowTest, DispatchEventsLockedHoldsThePumpLock) {
    Open();
    // Starts as true, so finding false later proves both that the hook ran and that the pump lock
    // was held at that moment.
    g_pumpLockFreeAtGameLock = true;
    Hooks().gameLockEnter = [] { g_pumpLockFreeAtGameLock = !IsHeldElsewhere(MessagePumpLock()); };
    Hooks().gameLockLeave = [] {};
    struct Probe : Target {
        bool heldAtSystem = false;
        int32_t OnSystem(int32_t) override {
            heldAtSystem = IsHeldElsewhere(MessagePumpLock());
            return 1;
        }
    } probe;
    AddTarget(&probe);
    // The system event checks the lock from inside a target, and the key event is there to make
    // the dispatch take the game lock and so run the hook.
    QueueSystemEvent(kSystemSize);
    QueueKeyEvent(kKeyDown, 'A', 'a', 0);
    DispatchEventsLocked();
    EXPECT_TRUE(probe.heldAtSystem);
    EXPECT_FALSE(g_pumpLockFreeAtGameLock);
    // The lock must be free again once the call has returned.
    EXPECT_FALSE(IsHeldElsewhere(MessagePumpLock()));
    // The hooks are shared by the whole process; left in place, they would run in later tests.
    Hooks().gameLockEnter = nullptr;
    Hooks().gameLockLeave = nullptr;
}

TEST_F(MainWindowTest, DoneLetsANewWindowBeMade) {
    Open();
    Done();
    EXPECT_EQ(GetWindowHandle(), nullptr);
    EXPECT_TRUE(ProcessMessages());  // a pump without a window takes nothing
    // Succeeds only because Done has released the first window; Init refuses a second one.
    ASSERT_TRUE(RenderWindow::Init(0, "Solvara3", 320, 200, kPlaceTop | kPlaceLeft));
    EXPECT_EQ(GetScreenWidth(), 320);
}

}  // namespace
