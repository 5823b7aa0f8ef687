// The main window over SDL2: creation and placement, the desktop's usable area, the system's
// messages turned into neutral message records for the terminal's window procedure, the cursor
// (shown or hidden, moved, confined by a mouse grab) and the display modes.
#pragma once

#include <cstdint>

namespace Window {

// The system's window; only this layer looks inside.
struct NativeWindow;

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
};

// What happened to the window, in the terms of the terminal's window procedure. Fields by kind:
//   Move                 x, y: the client area's new screen position
//   Size                 x, y: the new client size; flag: the window was minimised
//   Activate             flag: the window became the active one; minimized: it is minimised
//   KeyDown, KeyUp       code: virtual key; character: its unshifted character; flag: a repeat
//   Char                 code: one Unicode code point typed
//   MouseMove            x, y: client position
//   ButtonDown/Up/DoubleClick   code: 0 left, 1 right, 2 middle; x, y: client position
//   Wheel                x, y: screen position; code: signed delta, 120 per notch, + away from you
//   Destroy, SetFocus, KillFocus, Close, MouseActivate, MouseLeave: no fields
enum class MessageKind : int32_t {
    Destroy,
    Move,
    Size,
    Activate,
    SetFocus,
    KillFocus,
    Close,
    MouseActivate,
    KeyDown,
    KeyUp,
    Char,
    MouseMove,
    ButtonDown,
    ButtonUp,
    ButtonDoubleClick,
    Wheel,
    MouseLeave,  // the pointer left the client area
};

struct Message {
    MessageKind kind = MessageKind::Destroy;
    int32_t x = 0, y = 0;
    int32_t code = 0;
    uint16_t character = 0;
    bool flag = false;
    bool minimized = false;
};

// Brings the video subsystem up (counted: every successful call needs one VideoDown). False, with
// the reason in `error` (may be null), when there is no display to open.
bool VideoUp(const char** error);
// Tells SDL, before it starts, not to install handlers of its own for SIGINT and SIGTERM.
void LeaveProcessSignalsAlone();
void VideoDown();

// A window whose client area is (x, y, width, height) in screen pixels, created hidden; `popup`
// leaves out the frame. Null when the system refuses (`error` says why).
NativeWindow* CreateMainWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                               bool popup, const char** error);
void DestroyMainWindow(NativeWindow* window);
// While on, main windows are made for OpenGL (the window GL context turns it on once a context opens).
void MakeWindowsForOpenGL(bool on);
// The system's own window (an SDL_Window), for the GL context of this layer.
void* SystemWindow(NativeWindow* window);
void ShowAndFocus(NativeWindow* window);

// The frame's thickness on each side (0 where the system does not tell).
void GetFrameSize(NativeWindow* window, Rect& frame);
// Moves and sizes the client area; then reads back where the system put it.
void SetClientBounds(NativeWindow* window, int32_t x, int32_t y, int32_t width, int32_t height);
void GetClientBounds(NativeWindow* window, Rect& client);

// The primary display's usable area (without panels and docks); false when it cannot be read.
bool GetWorkArea(Rect& area);

struct DisplayMode {
    int32_t width = 0, height = 0, bitsPerPixel = 0, refreshRate = 0;
};
// The primary display's desktop mode; false without a display.
bool GetDesktopMode(DisplayMode& mode);
// The primary display's mode with a 0-based index; false when there is no such mode.
bool GetDisplayModeAt(int32_t index, DisplayMode& mode);

enum class Poll { None, Message, Quit };
// Takes the next waiting message of the window: Message fills `message`, Quit means the system
// asked the process to end, None that nothing waits. Events of other windows are dropped.
Poll NextMessage(NativeWindow* window, Message& message);

// The system cursor's visibility.
void ShowSystemCursor(bool show);
// The cursor in screen pixels. On systems that do not give global positions (and headless) the
// window's position plus the cursor's position in the window.
void GetCursorScreenPos(NativeWindow* window, int32_t& x, int32_t& y);
void SetCursorScreenPos(NativeWindow* window, int32_t x, int32_t y);
// Confines the cursor to the window's client area, or frees it.
void ConfineCursor(NativeWindow* window, bool confine);
bool IsCursorConfined(NativeWindow* window);

// Called after every ConfineCursor with the new state, on the calling thread; tests watch the
// cursor through it. Null removes it.
using ConfineListener = void (*)(bool confined);
void SetConfineListener(ConfineListener listener);

}  // namespace Window
