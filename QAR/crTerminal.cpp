/*
 * Turns window messages into keyboard, mouse and system events, queues them as packed bytes and
 * offers each one to a list of targets until one consumes it. ProcessMessages polls the window
 * layer and passes each message to WindowProc, which updates the window state and queues events;
 * DispatchEvents later unpacks the queue and calls the targets. The targets and the queue share
 * one recursive lock, while the window state is mostly atomics, with a second lock around the
 * message pump. RenderWindow::Init has to succeed before there is a window to pump, and
 * Terminal::Done undoes it. The key names, cursor conversions and display mode lookups at the end
 * build on the same state.
 */
#include "QAR/crTerminal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "Platform/Window/winKeys.h"
#include "QAR/crBytes.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crString.h"
#include "QAR/crSync.h"

namespace QAR {

namespace {

// Record kinds and their packed lengths (kind byte plus 32-bit little-endian words).
constexpr uint8_t kKindKey = 0, kKindMouse = 1, kKindSystem = 2;
// One kind byte plus four bytes a word: 1 + 3 * 4 = 13 for a key, 1 + 4 * 4 = 17 for the mouse, 1
// + 4 = 5 for a system code.
constexpr size_t kKeyRecord = 13, kMouseRecord = 17, kSystemRecord = 5;

// Shared by the threads that queue events and the one that dispatches them. The targets are plain
// pointers that the list does not own; a target takes itself off in its destructor.
struct TerminalState {
    CriticalSection lock;  // recursive: dispatch re-enters it per event
    std::vector<Terminal::Target*> targets;
    // The list positions of the dispatches in progress (a handler may dispatch again): a target
    // taken off before or at a position moves it back, so no later target is skipped.
    std::vector<ptrdiff_t*> cursors;
    // Records lie back to back with no separator, so a reader must start at a kind byte and step
    // by that kind's length.
    std::vector<uint8_t> queue;
    std::unordered_map<int32_t, uint8_t> keyState;  // logic thread only
};

// Built on the first call, so targets registered during static initialisation already find a
// working list and lock.
TerminalState& State() {
    static TerminalState state;
    return state;
}

// 0 means that no logic thread has been named; GetVirtualKeyState then skips the key table and
// asks the system query.
std::atomic<uint32_t> g_logicThreadId{0};
std::atomic<Terminal::SystemKeyStateQuery> g_systemKeyState{nullptr};

void PutWord(uint8_t* out, int32_t value) { StoreLE32(out, static_cast<uint32_t>(value)); }

int32_t GetWord(const uint8_t* in) { return static_cast<int32_t>(LoadLE32(in)); }

// The record is packed on the stack before the lock is taken, so the lock covers only the copy
// into the queue. count may be at most 4, since the buffer has the size of the longest record.
void Append(uint8_t kind, const int32_t* words, size_t count) {
    uint8_t record[kMouseRecord];
    record[0] = kind;
    for (size_t i = 0; i < count; ++i) PutWord(record + 1 + 4 * i, words[i]);
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    s.queue.insert(s.queue.end(), record, record + 1 + 4 * count);
}

// Calls one handler of every target in order until one consumes the event, under the terminal
// lock. Indexing (rather than iterating) keeps this sound when a handler destroys a target, which
// removes it from the list and moves the position back when it lay before or at it.
template <typename Call>
int32_t CallTargets(Call call) {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    // Signed because a removal can move it below zero. If the target at position 0 removes itself,
    // i becomes -1, the loop's increment brings it back to 0, and the former second target, now at
    // 0, is called next.
    ptrdiff_t i = 0;
    // RemoveTarget reaches this local through the pointer, so it must be taken off again before
    // the function returns. Nested dispatches end before the outer one, which makes the last entry
    // the right one to pop.
    s.cursors.push_back(&i);
    // 1 means not consumed, and it is also the answer when the list is empty.
    int32_t result = 1;
    // The size is read again on each pass, so a target that a handler adds at the end still gets
    // the current event if nobody consumes it first.
    for (; i < ptrdiff_t(s.targets.size()); ++i) {
        if (call(s.targets[size_t(i)]) == 0) {
            result = 0;
            break;
        }
    }
    s.cursors.pop_back();
    return result;
}

using KeyNameTable = std::unordered_map<std::string, int32_t>;

// Letters are entered in both cases because GetVirtualKeyByName looks up a single character
// unchanged; both 'a' and 'A' give 65.
KeyNameTable BuildKeyNames() {
    KeyNameTable t;
    for (int32_t c = 'A'; c <= 'Z'; ++c) {
        t[std::string(1, static_cast<char>(c))] = c;
        t[std::string(1, static_cast<char>(c - 'A' + 'a'))] = c;
    }
    for (int32_t c = '0'; c <= '9'; ++c) t[std::string(1, static_cast<char>(c))] = c;
    // The function keys run from F1 = 112 to F24 = 135, and the line below gives NUMPAD0 = 96 to
    // NUMPAD9 = 105.
    for (int32_t i = 1; i <= 24; ++i) t["F" + std::to_string(i)] = 111 + i;
    for (int32_t i = 0; i <= 9; ++i) t["NUMPAD" + std::to_string(i)] = 96 + i;
    // Several names may share a code, as RETURN and ENTER share 13. A name of two or more letters
    // must be in capitals here, because lookups raise such names to capitals first.
    static const struct {
        const char* name;
        int32_t key;
    } kNamed[] = {
        {"LBUTTON", 1},     {"RBUTTON", 2},      {"CONTROLBREAK", 3}, {"MBUTTON", 4},
        {"BACKSPACE", 8},   {"TAB", 9},          {"CLEAR", 12},       {"RETURN", 13},
        {"ENTER", 13},      {"SHIFT", 16},       {"CONTROL", 17},     {"ALT", 18},
        {"PAUSE", 19},      {"CAPITAL", 20},     {"CAPSLOCK", 20},    {"ESC", 27},
        {"SPACE", 32},      {" ", 32},           {"PAGEUP", 33},      {"PAGEDOWN", 34},
        {"END", 35},        {"HOME", 36},        {"LEFT", 37},        {"UP", 38},
        {"RIGHT", 39},      {"DOWN", 40},        {"SELECT", 41},      {"EXECUTE", 43},
        {"SNAPSHOT", 44},   {"INSERT", 45},      {"DELETE", 46},      {"HELP", 47},
        {"NUMPAD*", 106},   {"MULTIPLY", 106},   {"NUMPAD+", 107},    {"ADD", 107},
        {"NUMPADENTER", 108}, {"SEPARATOR", 108}, {"NUMPAD-", 109},   {"SUBTRACT", 109},
        {"NUMPAD.", 110},   {"DECIMAL", 110},    {"NUMPAD/", 111},    {"DIVIDE", 111},
        {"NUMLOCK", 144},   {"SCROLL", 145},     {"LSHIFT", 160},     {"RSHIFT", 161},
        {"LCTRL", 162},     {"LCONTROL", 162},   {"RCTRL", 163},      {"RCONTROL", 163},
        {"LALT", 164},      {"RALT", 165},
        {"SEMICOLON", 186}, {":", 186},          {";", 186},
        {"EQUALS", 187},    {"PLUS", 187},       {"+", 187},          {"=", 187},
        {"COMMA", 188},     {"<", 188},          {",", 188},
        {"MINUS", 189},     {"_", 189},          {"-", 189},
        {"DOT", 190},       {">", 190},          {".", 190},
        {"SLASH", 191},     {"?", 191},          {"/", 191},
        {"TILDE", 192},     {"~", 192},
        {"OPENSQ", 219},    {"{", 219},          {"[", 219},
        {"BACKSLASH", 220}, {"|", 220},          {"\\", 220},
        {"CLOSESQ", 221},   {"}", 221},          {"]", 221},
        {"QUOTE", 222},     {"\"", 222},         {"'", 222},
    };
    for (const auto& n : kNamed) t[n.name] = n.key;
    return t;
}

}  // namespace

namespace Terminal {

// RemoveTarget takes the terminal lock, so a target destroyed on another thread waits for a
// dispatch in progress. One that was never added is simply not found.
Target::~Target() { RemoveTarget(this); }

// The defaults return 1, not consumed, so a target overrides just the kinds it wants and lets the
// others pass to the next target.
int32_t Target::OnKey(const KeyEvent&) { return 1; }
int32_t Target::OnMouse(const MouseEvent&) { return 1; }
int32_t Target::OnSystem(int32_t) { return 1; }

// Targets are called in the order they were added. Duplicates are not filtered, so a target added
// twice would be called twice for one event.
void AddTarget(Target* target) {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    s.targets.push_back(target);
}

void RemoveTarget(Target* target) {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    const auto it = std::find(s.targets.begin(), s.targets.end(), target);
    if (it == s.targets.end()) return;
    const ptrdiff_t index = it - s.targets.begin();
    s.targets.erase(it);
    // Adjusts each dispatch in progress, nested ones included. With a cursor at 2, removing index
    // 1 moves it to 1, and the next increment lands on the target that used to be at 3. Removing
    // index 3 leaves the cursor alone.
    for (ptrdiff_t* cursor : s.cursors)
        if (index <= *cursor) --*cursor;
}

void ClearTargets() {
    TerminalState& s = State();
    ScopedLock guard(s.lock);
    // The cursors need no change: an empty list ends the running loops at their next test.
    s.targets.clear();
}

void QueueKeyEvent(int32_t type, int32_t virtualKey, uint16_t character, uint8_t repeat) {
    // The third word holds the character in bits 0 to 15 and the repeat count in bits 16 to 23:
    // character 65 with repeat 1 gives 65 + 65536 = 65601.
    const int32_t words[] = {type, virtualKey, int32_t(character) | int32_t(repeat) << 16};
    Append(kKindKey, words, 3);
}

void QueueMouseEvent(int32_t type, int32_t x, int32_t y, int32_t wheel) {
    const int32_t words[] = {type, x, y, wheel};
    Append(kKindMouse, words, 4);
}

void QueueSystemEvent(int32_t code) {
    const int32_t words[] = {code};
    Append(kKindSystem, words, 1);
}

void DispatchEvents() {
    TerminalState& s = State();
    // Held from reading the size to clearing the queue. An event from another thread waits for the
    // lock and lands in the emptied queue, instead of being cleared unseen.
    ScopedLock guard(s.lock);
    const size_t end = s.queue.size();
    size_t at = 0;
    uint8_t record[kMouseRecord];
    while (at < end) {
        // Copy each record out: a handler may queue more events, which can move the buffer.
        const uint8_t kind = s.queue[at];
        // An unknown kind counts as one byte, so the loop still moves forward.
        const size_t length = kind == kKindKey     ? kKeyRecord
                              : kind == kKindMouse ? kMouseRecord
                              : kind == kKindSystem ? kSystemRecord
                                                    : 1;
        // A record that would reach past the end stops the pass before the copy can read beyond
        // the queue.
        if (length > end - at) break;
        std::memcpy(record, s.queue.data() + at, length);
        at += length;
        if (kind == kKindKey) {
            // Undoes the packing of QueueKeyEvent: 65601 gives character 65 and repeat 1.
            const int32_t packed = GetWord(record + 9);
            const KeyEvent event{GetWord(record + 1), GetWord(record + 5),
                                 static_cast<uint16_t>(packed & 0xFFFF),
                                 static_cast<uint8_t>((packed >> 16) & 0xFF)};
            // The targets run before the table changes, so the table still holds the key's earlier
            // state while they handle the event.
            DispatchKeyEvent(event);
            // The table follows every key event, consumed or not, so queries agree with the keys.
            if (event.type == kKeyDown)
                s.keyState[event.virtualKey] = 1;
            else if (event.type == kKeyUp)
                s.keyState[event.virtualKey] = 0;
        } else if (kind == kKindMouse) {
            const MouseEvent event{GetWord(record + 1), GetWord(record + 5), GetWord(record + 9),
                                   GetWord(record + 13)};
            DispatchMouseEvent(event);
        } else if (kind == kKindSystem) {
            const int32_t code = GetWord(record + 1);
            // The release of a key held now may go to another window and never arrive here.
            // Without entries, GetVirtualKeyState falls back to the system query until new key
            // events fill the table.
            if (code == kSystemInactivate) s.keyState.clear();
            DispatchSystemEvent(code);
        }
    }
    s.queue.clear();
}

int32_t DispatchKeyEvent(const KeyEvent& event) {
    GameLockScope gameLock;
    ScopedLock guard(State().lock);
    // CallTargets takes the terminal lock once more, which works because the lock is recursive.
    // The result is 0 when a target consumed the event and 1 when none did.
    return CallTargets([&](Target* t) { return t->OnKey(event); });
}

int32_t DispatchMouseEvent(const MouseEvent& event) {
    GameLockScope gameLock;
    ScopedLock guard(State().lock);
    return CallTargets([&](Target* t) { return t->OnMouse(event); });
}

// Unlike the key and mouse versions, this one does not take the game lock itself.
int32_t DispatchSystemEvent(int32_t code) {
    return CallTargets([&](Target* t) { return t->OnSystem(code); });
}

void SetLogicThreadId(uint32_t threadId) { g_logicThreadId.store(threadId); }

void SetSystemKeyStateQuery(SystemKeyStateQuery query) { g_systemKeyState.store(query); }

// The table is built once and not changed afterwards, so threads may search it without a lock and
// references into it stay valid.
const KeyNameTable& GetVirtualKeyNameTable() {
    static const KeyNameTable table = BuildKeyNames();
    return table;
}

}  // namespace Terminal

// On the logic thread the answer comes from the key events dispatched so far, as 1 or 0. Other
// threads, and keys without an entry, get the system query's answer, or 0 when no query is set.
int32_t GetVirtualKeyState(int32_t virtualKey) {
    const uint32_t logic = g_logicThreadId.load();
    if (logic != 0 && logic == Sys::CurrentThreadId()) {
        const auto& keys = State().keyState;
        const auto it = keys.find(virtualKey);
        if (it != keys.end()) return it->second;
    }
    const Terminal::SystemKeyStateQuery query = g_systemKeyState.load();
    const int16_t system = query ? query(virtualKey) : 0;
    // The top bit marks a key that is down, and bit 0 is then set too: 0x8000 becomes 0x8001. The
    // step through uint16_t stops the sign from spreading, so the result is not negative.
    return (system & 0x8000) ? (int32_t(uint16_t(system)) | 1) : int32_t(uint16_t(system));
}

void InitVirtualKeyNames() { Terminal::GetVirtualKeyNameTable(); }

// The table is unordered, so names sharing a code come in no fixed order: 13 may give
// "RETURN,ENTER" or "ENTER,RETURN". A code without a name gives an empty text.
std::string GetVirtualKeyNames(int32_t virtualKey) {
    std::string names;
    for (const auto& [name, key] : Terminal::GetVirtualKeyNameTable()) {
        if (key != virtualKey) continue;
        if (!names.empty()) names += ',';
        names += name;
    }
    return names;
}

int32_t GetVirtualKeyByName(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    std::string key(name);
    // Longer names match in any case, so "esc" finds ESC and gives 27. A single character is
    // looked up as it is. No entry has code 0, so 0 can stand for not found.
    if (key.size() >= 2)
        for (char& c : key) c = ToUpperAscii(c);
    const auto& table = Terminal::GetVirtualKeyNameTable();
    const auto it = table.find(key);
    return it == table.end() ? 0 : it->second;
}

// ---- the main window ----------------------------------------------------------------------------

namespace {

// The one main window's state. Written on the main thread; read from any thread, hence atomics.
struct WindowState {
    // Held for a whole ProcessMessages pass and for DispatchEventsLocked, so pumping and that
    // dispatch do not overlap.
    CriticalSection pumpLock;
    std::atomic<Window::NativeWindow*> handle{nullptr};
    std::atomic<uint32_t> flags{0};
    std::atomic<int32_t> clientWidth{0}, clientHeight{0};
    std::atomic<int32_t> clientX{0}, clientY{0};
    std::atomic<int32_t> desktopWidth{0}, desktopHeight{0};
    std::string className;  // main thread only
    std::atomic<bool> active{false};
    // Set while SetActive is at work; an activation change that arrives in the meantime is
    // ignored.
    std::atomic<bool> activationGuard{false};
    std::atomic<bool> focused{false};
    std::atomic<bool> minimized{false};
    std::atomic<bool> cursorHidden{false};
    bool cursorAppliedHidden = false;  // what the pump last applied (pump lock)
    std::atomic<bool> cursorClipping{false};
    // RequestQuit sets this from whichever thread it likes; the next pump pass turns it into
    // quitPosted.
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> quitPosted{false};
    // Bit n is set while the button with message code n, 0 to 2, is down.
    std::atomic<uint32_t> mouseButtons{0};
    std::atomic<int32_t> mouseX{0}, mouseY{0}, mouseZ{NoZ};
    // Set by a move inside the client area, cleared when the pointer leaves it or the window goes
    // inactive: until then the last position is not where the mouse is.
    std::atomic<bool> mouseInClient{false};
};

WindowState& Win() {
    static WindowState state;
    return state;
}

void SetLastMousePos(int32_t x, int32_t y) {
    WindowState& w = Win();
    w.mouseX.store(x);
    w.mouseY.store(y);
    w.mouseZ.store(NoZ);
}

// A single-precision pixel offset as an integer, truncated toward zero; values beyond the 32-bit
// range stop at its ends and a NaN gives 0, so any script input gives a defined position.
int32_t TruncToInt(float value) {
    if (!(value == value)) return 0;
    // INT32_MAX has no exact float, so the limit tested is 2147483648, the first value out of
    // range. Casting that value or a larger one would be undefined behaviour.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void QueueCharacter(uint32_t codePoint) {
    if (codePoint < 0x10000) {
        // Character events carry -1 as their virtual key, so they cannot be mistaken for a real
        // key code.
        Terminal::QueueKeyEvent(Terminal::kKeyChar, -1, static_cast<uint16_t>(codePoint), 0);
        return;
    }
    // Characters beyond the basic plane arrive as two UTF-16 units, one event each.
    const uint32_t v = codePoint - 0x10000;
    // The high unit has to go first. For code point 0x1F600, v is 0xF600: the upper bits 0x3D give
    // 0xD83D, the lower ten bits 0x200 give 0xDE00.
    Terminal::QueueKeyEvent(Terminal::kKeyChar, -1, static_cast<uint16_t>(0xD800 + (v >> 10)), 0);
    Terminal::QueueKeyEvent(Terminal::kKeyChar, -1, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)), 0);
}

void ReadDesktopSize() {
    Window::DisplayMode desktop;
    // On failure the earlier sizes stay; RenderWindow::Init sets them to 0 beforehand.
    if (!Window::GetDesktopMode(desktop)) return;
    Win().desktopWidth.store(desktop.width);
    Win().desktopHeight.store(desktop.height);
}

}  // namespace

namespace Terminal {

CriticalSection& MessagePumpLock() { return Win().pumpLock; }

void Done() {
    WindowState& w = Win();
    Window::NativeWindow* window = w.handle.load();
    if (window) {
        Window::Message destroy;
        destroy.kind = Window::MessageKind::Destroy;
        // This clears the stored handle before the window is destroyed, so later readers of it get
        // null. The local copy is what the destroy call needs.
        WindowProc(destroy);
        Window::DestroyMainWindow(window);
        // Matches the VideoUp of RenderWindow::Init. It sits inside the test, so a second Done
        // does not take the video subsystem down again.
        Window::VideoDown();
    }
    w.handle.store(nullptr);
    w.className.clear();
    SetSystemKeyStateQuery(nullptr);
    Window::ClearKeyStates();
    // The key-name table stays: callers may hold references into it, and it costs nothing to keep.
}

// Returns false once when a quit is due, true otherwise. The caller is expected to dispatch the
// queued events separately, since targets are not called from here.
bool ProcessMessages() {
    WindowState& w = Win();
    ScopedLock guard(w.pumpLock);
    if (w.quitRequested.exchange(false)) w.quitPosted.store(true);
    const bool hidden = w.cursorHidden.load();
    // HideMouseCursor and ShowMouseCursor only record a wish; it is carried out here, and just
    // when it differs from what was last applied.
    if (hidden != w.cursorAppliedHidden) {
        Window::ShowSystemCursor(!hidden);
        w.cursorAppliedHidden = hidden;
    }
    bool mouseMoved = false;
    Window::Message message;
    for (;;) {
        // The handle is read anew each time, because a message handled in this pass may have
        // cleared it.
        const Window::Poll poll = Window::NextMessage(w.handle.load(), message);
        if (poll == Window::Poll::None) break;
        if (poll == Window::Poll::Quit) {
            // The system's quit and one posted in this pass (closing the window brings both) are
            // one quit.
            w.quitPosted.store(false);
            return false;
        }
        if (message.kind == Window::MessageKind::MouseMove) mouseMoved = true;
        // A click on an inactive window activates it and is not passed on.
        if ((message.kind == Window::MessageKind::ButtonDown ||
             message.kind == Window::MessageKind::ButtonDoubleClick) &&
            !w.active.load()) {
            Window::Message activate;
            activate.kind = Window::MessageKind::MouseActivate;
            // WindowProc answers 2 for MouseActivate, so the press is dropped here. The later
            // button-up is still passed on.
            if (WindowProc(activate) == 2) continue;
        }
        WindowProc(message);
    }
    // A quit posted during the pass (a closed window, RequestQuit) is taken once the queue is empty.
    if (w.quitPosted.exchange(false)) return false;
    // However many moves the pass held, one kMousePos follows them with the last stored position.
    if (mouseMoved) QueueMouseEvent(kMousePos, w.mouseX.load(), w.mouseY.load(), 0);
    return true;
}

void RequestQuit() { Win().quitRequested.store(true); }

// Moves the rectangle and keeps its size. For each axis the first flag tested wins, and without a
// flag the rectangle is centred: 600 high in an area from 0 to 1080 gets top 240.
void PlaceRectInArea(Window::Rect& rect, const Window::Rect& area, uint32_t flags) {
    const int32_t width = rect.Width(), height = rect.Height();
    int32_t top, left;
    if (flags & kPlaceTop)
        top = 0;
    else if (flags & kPlaceBottom)
        top = area.bottom - height;
    else
        top = area.top + (area.Height() - height) / 2;
    if (flags & kPlaceLeft)
        left = 0;
    else if (flags & kPlaceRight)
        left = area.right - width;
    else
        left = area.left + (area.Width() - width) / 2;
    // A rectangle larger than its area would start off screen: 1000 high in 768 gives -116, which
    // becomes 0, so the overhang falls at the bottom or right.
    if (top <= 0) top = 0;
    if (left <= 0) left = 0;
    rect = Window::Rect{left, top, left + width, top + height};
}

void PlaceWindowRect(Window::Rect& rect) {
    WindowState& w = Win();
    Window::Rect area;
    if (!Window::GetWorkArea(area)) area = Window::Rect{0, 0, w.desktopWidth.load(), w.desktopHeight.load()};
    PlaceRectInArea(rect, area, w.flags.load());
}

void ApplyWindowSize() {
    WindowState& w = Win();
    Window::NativeWindow* window = w.handle.load();
    if (w.flags.load() & kFlagFullScreen) {
        w.clientX.store(0);
        w.clientY.store(0);
    } else if (window) {
        Window::Rect frame;
        Window::GetFrameSize(window, frame);
        const int32_t width = w.clientWidth.load(), height = w.clientHeight.load();
        // The placing works on the outer size so that the frame counts too. With borders of 8 and
        // a top of 30, an 800x600 client makes 816x638; placed at (100, 50), its client area
        // starts at (108, 80).
        Window::Rect outer{0, 0, width + frame.left + frame.right, height + frame.top + frame.bottom};
        PlaceWindowRect(outer);
        Window::SetClientBounds(window, outer.left + frame.left, outer.top + frame.top, width, height);
        // The bounds are read back because the system may grant others than those asked for, and
        // the cursor conversions depend on the real ones.
        Window::Rect client;
        Window::GetClientBounds(window, client);
        w.clientX.store(client.left);
        w.clientY.store(client.top);
        w.clientWidth.store(client.Width());
        w.clientHeight.store(client.Height());
    }
    QueueSystemEvent(kSystemSize);
    ClipCursorToWindow();
}

void SetActive(bool active) {
    WindowState& w = Win();
    // Repeated notices stop here, so one change of activation queues one system event.
    if (w.active.load() == active || w.activationGuard.load()) return;
    // Freeing or confining the cursor may re-enter the window procedure; the guard keeps a nested
    // activation change from interleaving with this one.
    w.activationGuard.store(true);
    if (active) {
        w.active.store(true);
        QueueSystemEvent(kSystemActivate);
        ClipCursorToWindow();
    } else {
        QueueSystemEvent(kSystemInactivate);
        w.active.store(false);
        // Buttons released while another window is active may not be reported here, so none may
        // stay marked as down.
        w.mouseButtons.store(0);
        SetLastMousePos(0, 0);
        w.mouseInClient.store(false);
        Window::ConfineCursor(w.handle.load(), false);
    }
    w.activationGuard.store(false);
}

// Works on state and the queue only and does not call the targets. The result matters for
// MouseActivate alone, where 2 means that the click is swallowed; other messages give 0.
int32_t WindowProc(const Window::Message& m) {
    using Window::MessageKind;
    WindowState& w = Win();
    switch (m.kind) {
    case MessageKind::Destroy: w.handle.store(nullptr); break;
    case MessageKind::Move:
        w.clientX.store(m.x);
        w.clientY.store(m.y);
        break;
    case MessageKind::Size:
        // A minimized window returns before any size event, and the stored client size stays as it
        // was.
        if (m.flag) {
            w.minimized.store(true);
            return 0;
        }
        w.minimized.store(false);
        if (m.x != 0 || m.y != 0) QueueSystemEvent(kSystemSize);
        break;
    // A window activated while minimized counts as inactive.
    case MessageKind::Activate: SetActive(m.flag && !m.minimized); break;
    case MessageKind::SetFocus: w.focused.store(true); break;
    case MessageKind::KillFocus: w.focused.store(false); break;
    // Closing only posts a quit. ProcessMessages reports it after emptying the message queue, and
    // the window lives on until Done.
    case MessageKind::Close: w.quitPosted.store(true); break;
    case MessageKind::MouseActivate:
        // Once active is set here, the Activate message that may follow finds nothing to change,
        // so kSystemActivate is not queued twice.
        if (!w.active.load() && !w.activationGuard.load()) {
            w.active.store(true);
            QueueSystemEvent(kSystemActivate);
            ClipCursorToWindow();
        }
        return 2;
    case MessageKind::KeyDown: QueueKeyEvent(kKeyDown, m.code, m.character, m.flag ? 1 : 0); break;
    case MessageKind::KeyUp: QueueKeyEvent(kKeyUp, m.code, m.character, 0); break;
    case MessageKind::Char:
        if (m.code >= 0 && m.code <= 0x10FFFF) QueueCharacter(static_cast<uint32_t>(m.code));
        break;
    case MessageKind::MouseMove:
        // Moves over a window without focus change neither the stored position nor the queue.
        if (!w.focused.load()) break;
        SetLastMousePos(m.x, m.y);
        w.mouseInClient.store(true);
        QueueMouseEvent(kMouseMove, m.x, m.y, 0);
        break;
    case MessageKind::MouseLeave: w.mouseInClient.store(false); break;
    case MessageKind::ButtonDown:
    case MessageKind::ButtonUp:
    case MessageKind::ButtonDoubleClick: {
        // Other buttons are ignored; a larger code would run past the three buttons' event numbers
        // computed below.
        if (m.code < 0 || m.code > 2) break;
        const uint32_t bit = 1u << m.code;
        // Each button has three consecutive event types: down, up, double click. Code 1 with a
        // button-up gives kLButtonDown + 3 + 1.
        const int32_t step = m.kind == MessageKind::ButtonDown ? 0 : m.kind == MessageKind::ButtonUp ? 1 : 2;
        if (m.kind == MessageKind::ButtonUp)
            w.mouseButtons.fetch_and(~bit);
        else
            w.mouseButtons.fetch_or(bit);
        QueueMouseEvent(kLButtonDown + 3 * m.code + step, m.x, m.y, 0);
        break;
    }
    case MessageKind::Wheel:
        // The client origin is subtracted here, unlike for moves and buttons, so m.x and m.y are
        // taken as screen positions. The wheel amount travels in m.code.
        QueueMouseEvent(kMouseWheel, m.x - w.clientX.load(), m.y - w.clientY.load(), m.code);
        break;
    }
    return 0;
}

void DispatchEventsLocked() {
    // The pump lock comes before the terminal lock, the same order as when ProcessMessages queues
    // an event. Code that takes both must keep it, or two threads could block each other.
    ScopedLock guard(Win().pumpLock);
    DispatchEvents();
}

bool IsActive() { return Win().active.load(); }
bool IsFocused() { return Win().focused.load(); }
bool IsMinimized() { return Win().minimized.load(); }
bool IsFullScreen() { return (Win().flags.load() & kFlagFullScreen) != 0; }
Window::NativeWindow* GetWindowHandle() { return Win().handle.load(); }
uint32_t GetWindowFlags() { return Win().flags.load(); }
int32_t GetWindowX() { return Win().clientX.load(); }
int32_t GetWindowY() { return Win().clientY.load(); }
int32_t GetDesktopWidth() { return Win().desktopWidth.load(); }
int32_t GetDesktopHeight() { return Win().desktopHeight.load(); }
// Full screen reports the desktop size, whatever client size was asked for.
int32_t GetScreenWidth() { return IsFullScreen() ? Win().desktopWidth.load() : Win().clientWidth.load(); }
int32_t GetScreenHeight() { return IsFullScreen() ? Win().desktopHeight.load() : Win().clientHeight.load(); }
// At 100 percent the safe area is the whole screen, so the two safe area offsets come to 0.
int32_t GetSafeAreaWidth() { return GetScreenWidth() * 100 / 100; }
int32_t GetSafeAreaHeight() { return GetScreenHeight() * 100 / 100; }
uint32_t GetMouseButtons() { return Win().mouseButtons.load(); }
Point GetLastMousePos() {
    const WindowState& w = Win();
    Point p;
    p.x = w.mouseX.load();
    p.y = w.mouseY.load();
    p.z = w.mouseZ.load();
    return p;
}
bool IsMouseInClient() { return Win().mouseInClient.load(); }
// An inactive window counts as hiding the cursor, even after ShowMouseCursor.
bool IsMouseCursorHidden() { return Win().cursorHidden.load() || !Win().active.load(); }
void HideMouseCursor() { Win().cursorHidden.store(true); }
void ShowMouseCursor() { Win().cursorHidden.store(false); }
// Only stores the setting; it takes effect at the next ClipCursorToWindow.
void SetCursorClipping(bool on) { Win().cursorClipping.store(on); }
bool GetCursorClipping() { return Win().cursorClipping.load(); }

void GetCursorScreenPos(int32_t& x, int32_t& y) { Window::GetCursorScreenPos(Win().handle.load(), x, y); }

void SetCursorClientPos(int32_t x, int32_t y) {
    const WindowState& w = Win();
    Window::SetCursorScreenPos(w.handle.load(), x + w.clientX.load(), y + w.clientY.load());
}

// The centre of the client area is 0 and its edges are about -1 and 1; positions outside go beyond
// that. With the client at x 100 and 800 wide, screen x 700 gives (700 - 400 - 100) / 400 = 0.5.
void ScreenToNormalized(int32_t screenX, int32_t screenY, float& x, float& y) {
    const WindowState& w = Win();
    const int32_t halfWidth = w.clientWidth.load() / 2, halfHeight = w.clientHeight.load() / 2;
    // An empty client area has no inside: everything is at its centre.
    x = halfWidth ? float(screenX - halfWidth - w.clientX.load()) / float(halfWidth) : 0.0f;
    y = halfHeight ? float(screenY - halfHeight - w.clientY.load()) / float(halfHeight) : 0.0f;
}

}  // namespace Terminal

namespace RenderWindow {

bool Init(int32_t /*iconId*/, const char* className, int32_t width, int32_t height, uint32_t flags) {
    WindowState& w = Win();
    // There is one window at a time; Terminal::Done has to run before a second Init can succeed.
    if (w.handle.load()) return false;
    w.className = className ? className : "";
    // Targets added before this call are dropped, so they must be added after Init.
    Terminal::ClearTargets();
    w.flags.store(0);
    w.active.store(false);
    w.desktopWidth.store(0);
    w.desktopHeight.store(0);

    const char* error = nullptr;
    if (!Window::VideoUp(&error)) {
        if (Cat::Debug.IsEnabled()) {
            Cat::Debug.Printf("Main window class can't be registered!");
            Cat::Debug.Printf("%s", error ? error : "");
        }
        return false;
    }
    ReadDesktopSize();
    Window::Rect rect{0, 0, width, height};
    // The stored flags are still 0, so this first placing is centred. ApplyWindowSize places the
    // window again by the real flags.
    Terminal::PlaceWindowRect(rect);
    Window::NativeWindow* window = Window::CreateMainWindow(w.className.c_str(), rect.left, rect.top, width,
                                                            height, (flags & Terminal::kFlagFullScreen) != 0, &error);
    if (!window) {
        // Balances the VideoUp above, so a failed Init does not leave the video subsystem up.
        Window::VideoDown();
        if (Cat::Debug.IsEnabled()) {
            Cat::Debug.Printf("RenderWindow::Init(): can not create a window!");
            Cat::Debug.Printf("%s", error ? error : "");
        }
        return false;
    }
    w.handle.store(window);
    {
        // A fresh video subsystem may show the cursor whatever was applied before: apply again.
        ScopedLock guard(w.pumpLock);
        // Storing the opposite of the wish makes the next pump pass see a difference and apply it.
        w.cursorAppliedHidden = !w.cursorHidden.load();
    }
    Window::ShowAndFocus(window);
    // Flags and size must be stored before ApplyWindowSize, which reads them.
    w.flags.store(flags);
    w.clientWidth.store(width);
    w.clientHeight.store(height);
    Terminal::SetSystemKeyStateQuery(&Window::SystemKeyState);
    Terminal::ApplyWindowSize();
    InitVirtualKeyNames();
    return true;
}

}  // namespace RenderWindow

// Records the wish without touching the window; ApplyWindowSize carries it out. The other flags
// keep their values.
void SetWindowSize(int32_t width, int32_t height, bool fullScreen) {
    WindowState& w = Win();
    w.clientWidth.store(width);
    w.clientHeight.store(height);
    ReadDesktopSize();
    if (fullScreen) {
        w.flags.fetch_or(Terminal::kFlagFullScreen);
        w.clientX.store(0);
        w.clientY.store(0);
    } else {
        w.flags.fetch_and(~uint32_t(Terminal::kFlagFullScreen));
    }
}

void GetCursorClientPos(int32_t& x, int32_t& y) {
    const WindowState& w = Win();
    x = 0;
    y = 0;
    // Without a window the position is reported as 0, 0.
    if (!w.handle.load()) return;
    Terminal::GetCursorScreenPos(x, y);
    x -= w.clientX.load();
    y -= w.clientY.load();
}

void GetCursorPosNormalized(float& x, float& y) {
    int32_t screenX = 0, screenY = 0;
    Terminal::GetCursorScreenPos(screenX, screenY);
    Terminal::ScreenToNormalized(screenX, screenY, x, y);
}

void SetCursorPosNormalized(float x, float y) {
    const WindowState& w = Win();
    const int32_t width = w.clientWidth.load(), height = w.clientHeight.load();
    // Reverses ScreenToNormalized: with the client at 100 and 800 wide, x 0.5 gives 100 + 400 +
    // 200 = 700.
    const int32_t screenX = w.clientX.load() + width / 2 + TruncToInt(float(width) * x * 0.5f);
    const int32_t screenY = w.clientY.load() + height / 2 + TruncToInt(float(height) * y * 0.5f);
    Window::SetCursorScreenPos(w.handle.load(), screenX, screenY);
}

void CenterCursor() { Terminal::SetCursorClientPos(Win().clientWidth.load() / 2, Win().clientHeight.load() / 2); }

void ClipCursorToWindow() {
    const WindowState& w = Win();
    // An empty client area or clipping turned off leads to a call with false, which frees the
    // cursor, so this function serves both ways.
    const bool confine = w.cursorClipping.load() && w.clientWidth.load() != 0 && w.clientHeight.load() != 0;
    Window::ConfineCursor(w.handle.load(), confine);
}

bool GetDisplayMode(int32_t n, int32_t& width, int32_t& height, int32_t& bitsPerPixel, int32_t& refreshRate) {
    Window::DisplayMode mode;
    // Modes are numbered from 1 here and from 0 in the window layer. On failure the four outputs
    // stay untouched.
    if (n < 1 || !Window::GetDisplayModeAt(n - 1, mode)) return false;
    width = mode.width;
    height = mode.height;
    bitsPerPixel = mode.bitsPerPixel;
    refreshRate = mode.refreshRate;
    return true;
}

int32_t FindCurrentDisplayMode() {
    // Keep the video subsystem up across the whole walk instead of once per mode.
    if (!Window::VideoUp(nullptr)) return 0;
    int32_t found = 0;
    Window::DisplayMode desktop, mode;
    if (Window::GetDesktopMode(desktop)) {
        for (int32_t i = 0; Window::GetDisplayModeAt(i, mode); ++i) {
            if (mode.width == desktop.width && mode.height == desktop.height &&
                mode.bitsPerPixel == desktop.bitsPerPixel && mode.refreshRate == desktop.refreshRate) {
                // The result counts from 1, ready for GetDisplayMode, which leaves 0 to mean that
                // no mode matched. The first match wins.
                found = i + 1;
                break;
            }
        }
    }
    Window::VideoDown();
    return found;
}

int32_t GetSafeAreaOffsetX() { return (Terminal::GetScreenWidth() - Terminal::GetSafeAreaWidth()) / 2; }
int32_t GetSafeAreaOffsetY() { return (Terminal::GetScreenHeight() - Terminal::GetSafeAreaHeight()) / 2; }

}  // namespace QAR
