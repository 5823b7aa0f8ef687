// The main window, its messages, the cursor and the display modes over SDL2.
#include "Platform/Window/winMain.h"

#include <SDL.h>

#include <atomic>
#include <cstring>

#include "Platform/Window/winCursor.h"
#include "Platform/Window/winKeys.h"

namespace Window {

// Runs the main window over SDL2 and turns SDL's events into the engine's messages. NextMessage is
// the pump: only when the window's pending queue is empty does it take another SDL event, which
// Translate and its helpers turn into zero or more queued messages, and it hands out one message
// per call. Key and button events also update the state in winKeys.cpp on the way. The remaining
// functions place the window, query display modes and move, show or confine the cursor.
struct NativeWindow {
    SDL_Window* window = nullptr;
    Uint32 id = 0;
    bool confined = false;
    // One system event can make several messages (a typed text, a focus change); the rest wait
    // here for the next NextMessage.
    static constexpr int kMaxPending = 40;
    // A ring that NextMessage empties before it translates another event, so it only has to hold
    // one event's messages. The longest run comes from a text event, whose 32-byte buffer gives
    // fewer than 40 characters.
    Message pending[kMaxPending];
    int pendingHead = 0, pendingCount = 0;
};

namespace {

std::atomic<ConfineListener> g_confineListener{nullptr};

// Drivers that know where the cursor is on the whole screen and can put it there.
bool HasGlobalCursor() {
    // On other drivers, Wayland for one, callers work from the position inside the window instead.
    // The name is null while video is down.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    return std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "windows") == 0 ||
           std::strcmp(driver, "cocoa") == 0;
}

void Push(NativeWindow* w, const Message& m) {
    // A full ring drops the new message and keeps the older ones in order.
    if (w->pendingCount == NativeWindow::kMaxPending) return;
    // The slot after the newest message, wrapping at the end: head 38 with 3 waiting gives 41 % 40
    // = 1.
    w->pending[(w->pendingHead + w->pendingCount) % NativeWindow::kMaxPending] = m;
    ++w->pendingCount;
}

Message Make(MessageKind kind) {
    Message m;
    m.kind = kind;
    return m;
}

// A message that carries a position or a size.
void PushAt(NativeWindow* w, MessageKind kind, int32_t x, int32_t y) {
    Message m = Make(kind);
    m.x = x;
    m.y = y;
    Push(w, m);
}

int ButtonIndex(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

// Splits UTF-8 text into code points; malformed bytes are dropped.
void PushText(NativeWindow* w, const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    // The caller passes the size of the whole event buffer, so the text normally ends at its zero
    // and not at size.
    while (i < size && p[i] != 0) {
        const unsigned char lead = p[i];
        int extra = 0;
        uint32_t cp = 0;
        // The lead byte tells how many bytes follow and holds the top bits. For E2 82 AC, extra is
        // 2 and cp starts at 2; the following bytes make it 2 * 64 + 2 = 130, then 130 * 64 + 44 =
        // 8364, the euro sign U+20AC.
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            // A stray continuation byte or an impossible lead: step one byte and look for the next
            // character.
            ++i;
            continue;
        }
        // The sequence needs extra + 1 bytes; one cut off by the end of the buffer is dropped.
        if (size - i <= size_t(extra)) break;
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = p[i + size_t(k)];
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        // The smallest value that needs each length. C1 81 decodes to 65, below 0x80, so this
        // overlong form of "A" is refused.
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Only the lead byte is skipped, so a good character after a broken sequence survives:
            // C3 41 loses C3 and still delivers "A".
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        Message m = Make(MessageKind::Char);
        // The message carries a whole code point, so a character outside the basic plane is one
        // message, not two surrogates.
        m.code = static_cast<int32_t>(cp);
        Push(w, m);
    }
}

void TranslateWindowEvent(NativeWindow* w, const SDL_WindowEvent& e) {
    switch (e.event) {
    case SDL_WINDOWEVENT_MOVED: PushAt(w, MessageKind::Move, e.data1, e.data2); break;
    // SDL sends this for every change of size, whether the user or the program made it.
    // SDL_WINDOWEVENT_RESIZED comes in addition for some of them, so handling it too would repeat
    // the message.
    case SDL_WINDOWEVENT_SIZE_CHANGED: PushAt(w, MessageKind::Size, e.data1, e.data2); break;
    case SDL_WINDOWEVENT_MINIMIZED: {
        Message size = Make(MessageKind::Size);
        // Here flag marks the window as minimized, and no size is filled in.
        size.flag = true;
        Push(w, size);
        Message activate = Make(MessageKind::Activate);
        activate.minimized = true;
        Push(w, activate);
        break;
    }
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED: {
        // These events carry no size, so it is asked from the window.
        int width = 0, height = 0;
        if (w->window) SDL_GetWindowSize(w->window, &width, &height);
        PushAt(w, MessageKind::Size, width, height);
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED: {
        Message activate = Make(MessageKind::Activate);
        activate.flag = true;
        Push(w, activate);
        Push(w, Make(MessageKind::SetFocus));
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_LOST:
        Push(w, Make(MessageKind::Activate));
        Push(w, Make(MessageKind::KillFocus));
        break;
    case SDL_WINDOWEVENT_CLOSE: Push(w, Make(MessageKind::Close)); break;
    case SDL_WINDOWEVENT_LEAVE: Push(w, Make(MessageKind::MouseLeave)); break;
    default: break;
    }
}

void TranslateKey(NativeWindow* w, const SDL_KeyboardEvent& e) {
    const int scancode = e.keysym.scancode;
    const bool down = e.type == SDL_KEYDOWN;
    // Recorded when the event is taken, before its message is handed out, so SystemKeyState
    // already agrees with the message being handled. A key without a virtual code is recorded too.
    NoteKeyState(scancode, down);
    const int32_t virtualKey = VirtualKeyFromScancode(scancode);
    if (virtualKey == 0) return;  // a key the engine has no code for; its text still arrives
    Message m = Make(down ? MessageKind::KeyDown : MessageKind::KeyUp);
    m.code = virtualKey;
    // This is the key's character without modifiers; the text really typed arrives separately as
    // Char messages.
    m.character = KeyCharacter(scancode);
    m.flag = down && e.repeat != 0;
    Push(w, m);
}

void TranslateButton(NativeWindow* w, const SDL_MouseButtonEvent& e) {
    const int button = ButtonIndex(e.button);
    if (button < 0) return;
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    NoteMouseButton(button, down);
    // Every second click of a quick series is a double click; the third starts over.
    const MessageKind kind = !down                ? MessageKind::ButtonUp
                             : (e.clicks % 2 == 0) ? MessageKind::ButtonDoubleClick
                                                   : MessageKind::ButtonDown;
    Message m = Make(kind);
    m.code = button;
    m.x = e.x;
    m.y = e.y;
    Push(w, m);
}

void TranslateWheel(NativeWindow* w, const SDL_MouseWheelEvent& e) {
    int32_t steps = e.y;
    // With reversed ("natural") scrolling SDL flips the sign; turning it back gives the wheel's
    // physical direction. A flipped y of -2 becomes 2 steps and a code of 240.
    if (e.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
    // A purely sideways scroll has y 0 and makes no message.
    if (steps == 0) return;
    int wx = 0, wy = 0;
    if (w->window) SDL_GetWindowPosition(w->window, &wx, &wy);
    Message m = Make(MessageKind::Wheel);
    m.code = steps * 120;
    // Wheel messages carry screen coordinates, unlike mouse moves and buttons, which stay relative
    // to the window.
    m.x = wx + e.mouseX;
    m.y = wy + e.mouseY;
    Push(w, m);
}

// True when the event belongs to the window (events without a window count as its own).
bool IsFor(const NativeWindow* w, Uint32 windowId) { return windowId == 0 || windowId == w->id; }

// Turns one system event into messages; true when it asks the process to quit.
bool Translate(NativeWindow* w, const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT: return true;
    case SDL_WINDOWEVENT:
        if (IsFor(w, e.window.windowID)) TranslateWindowEvent(w, e.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (IsFor(w, e.key.windowID)) TranslateKey(w, e.key);
        break;
    case SDL_TEXTINPUT:
        if (IsFor(w, e.text.windowID)) PushText(w, e.text.text, sizeof e.text.text);
        break;
    case SDL_MOUSEMOTION:
        // SDL also makes mouse events out of touches; those are left out here and in the button
        // and wheel cases.
        if (IsFor(w, e.motion.windowID) && e.motion.which != SDL_TOUCH_MOUSEID)
            PushAt(w, MessageKind::MouseMove, e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (IsFor(w, e.button.windowID) && e.button.which != SDL_TOUCH_MOUSEID) TranslateButton(w, e.button);
        break;
    case SDL_MOUSEWHEEL:
        if (IsFor(w, e.wheel.windowID) && e.wheel.which != SDL_TOUCH_MOUSEID) TranslateWheel(w, e.wheel);
        break;
    default: break;
    }
    return false;
}

}  // namespace

// SDL reads the hint when it starts its event handling, so this has to run before the first
// VideoUp. Without it SDL catches SIGINT and SIGTERM and turns them into a quit event.
void LeaveProcessSignalsAlone() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }

bool VideoUp(const char** error) {
    // SDL counts these calls, so each success needs its own VideoDown. The error text belongs to
    // SDL and can change with a later SDL error, so copy it if it must last.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    if (error) *error = SDL_GetError();
    return false;
}

void VideoDown() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

namespace {
std::atomic<bool> s_openGL{false};
}  // namespace

// Takes effect for windows created from now on; an existing window keeps the flags it was made
// with.
void MakeWindowsForOpenGL(bool on) { s_openGL = on; }

void* SystemWindow(NativeWindow* window) { return window ? window->window : nullptr; }

NativeWindow* CreateMainWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                               bool popup, const char** error) {
    // The window stays invisible until ShowAndFocus.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (s_openGL) flags |= SDL_WINDOW_OPENGL;
    if (popup) flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* window = SDL_CreateWindow(title ? title : "", x, y, width, height, flags);
    if (!window) {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    // The screen saver and display power-down stay off while the game's window exists.
    SDL_DisableScreenSaver();
    auto* w = new NativeWindow;
    w->window = window;
    // IsFor compares event window ids with this one. SDL gives no window the id 0, so 0 is free to
    // mean "no window".
    w->id = SDL_GetWindowID(window);
    return w;
}

void DestroyMainWindow(NativeWindow* window) {
    if (!window) return;
    // Has to come before the window is destroyed, because it still uses it; this also tells the
    // listener that the cursor is free.
    if (window->confined) ConfineCursor(window, false);
    SDL_DestroyWindow(window->window);
    delete window;
}

void ShowAndFocus(NativeWindow* window) {
    if (!window) return;
    SDL_ShowWindow(window->window);
    SDL_RaiseWindow(window->window);
}

void GetFrameSize(NativeWindow* window, Rect& frame) {
    frame = Rect{};
    if (!window) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    // The fields are border thicknesses, not coordinates. They stay zero when the window system
    // can't report them.
    if (SDL_GetWindowBordersSize(window->window, &top, &left, &bottom, &right) == 0)
        frame = Rect{left, top, right, bottom};
}

void SetClientBounds(NativeWindow* window, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!window) return;
    SDL_SetWindowPosition(window->window, x, y);
    SDL_SetWindowSize(window->window, width, height);
}

void GetClientBounds(NativeWindow* window, Rect& client) {
    client = Rect{};
    if (!window) return;
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(window->window, &x, &y);
    SDL_GetWindowSize(window->window, &width, &height);
    // Right and bottom lie just past the last pixel: an 800 x 600 window at (100, 50) gives 100,
    // 50, 900, 650.
    client = Rect{x, y, x + width, y + height};
}

bool GetWorkArea(Rect& area) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) return false;
    area = Rect{r.x, r.y, r.x + r.w, r.y + r.h};
    return true;
}

namespace {

// SDL's own bit count for a format with 8-bit channels and a padding byte is 24; 4 bytes of
// storage times 8 gives 32. Formats named by a four-character code get 0.
void FromSDL(const SDL_DisplayMode& m, DisplayMode& mode) {
    mode.width = m.w;
    mode.height = m.h;
    // Bits of storage per pixel, as display settings count them: 32 for 8-bit channels with a
    // padding byte.
    mode.bitsPerPixel = SDL_ISPIXELFORMAT_FOURCC(m.format) ? 0 : int32_t(SDL_BYTESPERPIXEL(m.format)) * 8;
    mode.refreshRate = m.refresh_rate;
}

// Runs a query with the video subsystem up, whether or not a window keeps it up already.
template <typename Query>
bool WithVideo(Query query) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const bool ok = query();
    // Undoes only the count taken above, so a window that holds video up is not disturbed.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}

}  // namespace

bool GetDesktopMode(DisplayMode& mode) {
    return WithVideo([&] {
        SDL_DisplayMode m;
        if (SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
        FromSDL(m, mode);
        return true;
    });
}

bool GetDisplayModeAt(int32_t index, DisplayMode& mode) {
    if (index < 0) return false;
    return WithVideo([&] {
        // The number of modes is known only with video up, so the upper bound is checked here. A
        // caller can count up from 0 until the answer is false.
        if (index >= SDL_GetNumDisplayModes(0)) return false;
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, index, &m) != 0) return false;
        FromSDL(m, mode);
        return true;
    });
}

Poll NextMessage(NativeWindow* window, Message& message) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return Poll::None;
    if (!window) {
        // Without a window only a quit matters.
        SDL_Event e;
        // Every other event is taken off SDL's queue and dropped.
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) return Poll::Quit;
        return Poll::None;
    }
    // Loops because an event may yield no message, such as a key without a code or an event of
    // another window.
    while (window->pendingCount == 0) {
        SDL_Event e;
        if (!SDL_PollEvent(&e)) return Poll::None;
        // The queue is empty at this point, so a quit overtakes no waiting message; the message
        // argument is left untouched.
        if (Translate(window, e)) return Poll::Quit;
    }
    message = window->pending[window->pendingHead];
    window->pendingHead = (window->pendingHead + 1) % NativeWindow::kMaxPending;
    --window->pendingCount;
    return Poll::Message;
}

void ShowSystemCursor(bool show) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    // Suppression wins over a request to show.
    SDL_ShowCursor(show && !IsSystemCursorSuppressed() ? SDL_ENABLE : SDL_DISABLE);
}

void GetCursorScreenPos(NativeWindow* window, int32_t& x, int32_t& y) {
    x = 0;
    y = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    int cx = 0, cy = 0;
    // Over the window, where its own mouse events put the mouse: the system's global pointer query
    // lags behind a pointer that is moved without raw input (X11 answers it from a cache).
    const bool overWindow = window && window->window && SDL_GetMouseFocus() == window->window;
    if (HasGlobalCursor() && !overWindow) {
        SDL_GetGlobalMouseState(&cx, &cy);
    } else {
        // SDL gives this position relative to the window, so the window's own is added: (20, 30)
        // in a window at (100, 50) is (120, 80) on the screen.
        SDL_GetMouseState(&cx, &cy);
        int wx = 0, wy = 0;
        if (window) SDL_GetWindowPosition(window->window, &wx, &wy);
        cx += wx;
        cy += wy;
    }
    x = cx;
    y = cy;
}

void SetCursorScreenPos(NativeWindow* window, int32_t x, int32_t y) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    // When the driver can't place the pointer globally or the call fails, the position is turned
    // into a window one, the reverse of the sum in GetCursorScreenPos.
    if (HasGlobalCursor() && SDL_WarpMouseGlobal(x, y) == 0) return;
    if (!window) return;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window->window, &wx, &wy);
    SDL_WarpMouseInWindow(window->window, x - wx, y - wy);
}

void ConfineCursor(NativeWindow* window, bool confine) {
    if (!window) return;
    SDL_SetWindowMouseGrab(window->window, confine ? SDL_TRUE : SDL_FALSE);
    // Records what was asked for, not whether the system granted the grab. The listener is told on
    // every call, even when nothing changed.
    window->confined = confine;
    if (ConfineListener listener = g_confineListener.load()) listener(confine);
}

bool IsCursorConfined(NativeWindow* window) { return window && window->confined; }

void SetConfineListener(ConfineListener listener) { g_confineListener.store(listener); }

}  // namespace Window
