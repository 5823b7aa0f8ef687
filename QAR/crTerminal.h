// The terminal: the one main window with its message pump and window procedure, and the input
// side: window events queued as packed records, dispatched once per logic pass to an ordered list
// of input targets that may consume them, the key-state table and the table of key names.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Platform/Window/winMain.h"
#include "QAR/crPoint.h"
#include "QAR/crSync.h"

namespace QAR {

namespace Terminal {

// Key event types.
enum : int32_t { kKeyChar = 0, kKeyUp = 1, kKeyDown = 2 };

// Mouse event types.
enum : int32_t {
    kMouseMove = 0,
    kMousePos = 1,
    kMouseWheel = 2,
    kLButtonDown = 3,
    kLButtonUp = 4,
    kLButtonDoubleClick = 5,
    kRButtonDown = 6,
    kRButtonUp = 7,
    kRButtonDoubleClick = 8,
    kMButtonDown = 9,
    kMButtonUp = 10,
    kMButtonDoubleClick = 11,
};

// System event codes.
enum : int32_t { kSystemSize = 0, kSystemActivate = 1, kSystemInactivate = 2 };

struct KeyEvent {
    int32_t type;
    int32_t virtualKey;  // -1 for character events
    uint16_t character;  // unshifted character of the key, or one UTF-16 unit for characters
    uint8_t repeat;      // 1 when a key-down repeats a key already down
};

struct MouseEvent {
    int32_t type;
    int32_t x, y;   // client pixels
    int32_t wheel;  // signed wheel delta (120 per notch), 0 for other types
};

// A receiver of input events. Each handler returns 0 to consume the event (later targets do not
// see it) and non-zero to pass it on. A target joins with AddTarget and leaves when destroyed. A
// target whose handlers use members of a derived class leaves with RemoveTarget first thing in
// that class's destructor: a dispatch on another thread then ends before those members go, or
// never reaches the target.
class Target {
public:
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    virtual ~Target();
    virtual int32_t OnKey(const KeyEvent& event);
    virtual int32_t OnMouse(const MouseEvent& event);
    virtual int32_t OnSystem(int32_t code);
};

// Appends a target to the end of the list; the list does not own it.
void AddTarget(Target* target);
// Takes a target off the list (nothing when it is not on it). A dispatch in progress goes on with
// the targets after it, in their order.
void RemoveTarget(Target* target);
// Empties the target list (done before the main window is created).
void ClearTargets();

// Queue events for the next dispatch (any thread).
void QueueKeyEvent(int32_t type, int32_t virtualKey, uint16_t character, uint8_t repeat);
void QueueMouseEvent(int32_t type, int32_t x, int32_t y, int32_t wheel);
void QueueSystemEvent(int32_t code);

// Hands every queued event to the targets in order and empties the queue. Called by the logic
// thread, which holds the game lock.
void DispatchEvents();

// 0 when a target consumed the event, 1 otherwise. Key and mouse dispatch take the game lock and
// then the terminal lock; system dispatch runs under the locks its caller holds.
int32_t DispatchKeyEvent(const KeyEvent& event);
int32_t DispatchMouseEvent(const MouseEvent& event);
int32_t DispatchSystemEvent(int32_t code);

// The thread whose key queries are answered from the key-state table (the game-logic thread).
void SetLogicThreadId(uint32_t threadId);

// The system's current state of a key, top bit set while down. The window layer installs it;
// without one every key reads as up.
using SystemKeyStateQuery = int16_t (*)(int32_t virtualKey);
void SetSystemKeyStateQuery(SystemKeyStateQuery query);

// The key-name table (built first if needed): name -> virtual-key code.
const std::unordered_map<std::string, int32_t>& GetVirtualKeyNameTable();

// ---- the main window ----------------------------------------------------------------------------
// The window, the pump and the window procedure run on the main thread. The state they keep is
// written there and may be read from any thread.

// Window flags: bit 0 full screen; the placement bits pick the work area's edge on each axis
// (none: centred).
enum : uint32_t {
    kFlagFullScreen = 0x01,
    kPlaceTop = 0x08,
    kPlaceBottom = 0x10,
    kPlaceLeft = 0x20,
    kPlaceRight = 0x40,
};

// Mouse-button bits kept by the window procedure.
enum : uint32_t { kButtonLeft = 1, kButtonRight = 2, kButtonMiddle = 4 };

// Destroys the window and brings the video subsystem down.
void Done();
// One pass of the message pump: applies the cursor's visibility, hands every waiting message to
// the window procedure and queues one MousePos event after a pass with mouse moves. False when a
// quit was taken (asked by the system, by closing the window or by RequestQuit).
bool ProcessMessages();
// The next pump pass ends with a quit.
void RequestQuit();
// Resizes and places the window for the stored size (SetWindowSize); queues a SystemSize event.
void ApplyWindowSize();
// Places a window rectangle in the desktop's usable area by the window's placement flags.
void PlaceWindowRect(Window::Rect& rect);
// The same placement in a given work area with given flags.
void PlaceRectInArea(Window::Rect& rect, const Window::Rect& workArea, uint32_t flags);
// Activates or deactivates the window's input (events, key state, mouse buttons, cursor clip).
void SetActive(bool active);
// The window procedure: what one message does to the window state and the event queue. Returns
// 2 for a MouseActivate (activate and drop the click), else 0.
int32_t WindowProc(const Window::Message& message);
// DispatchEvents under the message-pump lock (the shell's closing loop on the main thread).
void DispatchEventsLocked();
// The lock held by a whole pump pass and by DispatchEventsLocked.
CriticalSection& MessagePumpLock();

bool IsActive();
bool IsFocused();
bool IsMinimized();
bool IsFullScreen();
Window::NativeWindow* GetWindowHandle();
uint32_t GetWindowFlags();
// Client area position in screen pixels.
int32_t GetWindowX();
int32_t GetWindowY();
int32_t GetDesktopWidth();
int32_t GetDesktopHeight();
// The desktop size in full screen, the client size otherwise.
int32_t GetScreenWidth();
int32_t GetScreenHeight();
int32_t GetSafeAreaWidth();
int32_t GetSafeAreaHeight();
// The held mouse buttons (kButton* bits) and the last mouse position in client pixels.
uint32_t GetMouseButtons();
Point GetLastMousePos();
// True while the pointer is over the client area: a move there was seen since the window became
// active, and it has not left since.
bool IsMouseInClient();
// Hidden when asked to be or while the window is inactive.
bool IsMouseCursorHidden();
void HideMouseCursor();
void ShowMouseCursor();
// Confine the cursor to the client area while active (the shell sets it from its configuration).
void SetCursorClipping(bool on);
bool GetCursorClipping();

void GetCursorScreenPos(int32_t& x, int32_t& y);
void SetCursorClientPos(int32_t x, int32_t y);
// A screen position relative to the client area: -1 at the left and top edges, 0 at the centre,
// +1 at the right and bottom.
void ScreenToNormalized(int32_t screenX, int32_t screenY, float& x, float& y);

}  // namespace Terminal

namespace RenderWindow {
// Creates the main window with a client area of the given size, placed by the flags. False when a
// window exists already or the system cannot make one. `iconId` is kept for the caller's sake
// only: windows here take no icon resource.
bool Init(int32_t iconId, const char* className, int32_t width, int32_t height, uint32_t flags);
}  // namespace RenderWindow

// Stores the client size and the desktop size for the next ApplyWindowSize; full screen puts the
// client area at (0, 0).
void SetWindowSize(int32_t width, int32_t height, bool fullScreen);
// The cursor in client pixels; (0, 0) without a window.
void GetCursorClientPos(int32_t& x, int32_t& y);
void GetCursorPosNormalized(float& x, float& y);
void SetCursorPosNormalized(float x, float y);
void CenterCursor();
// Confines the cursor to the client area when clipping is on and the area is not empty; else
// frees it.
void ClipCursorToWindow();
// Display mode n (1-based) of the primary display; false when there is none.
bool GetDisplayMode(int32_t n, int32_t& width, int32_t& height, int32_t& bitsPerPixel, int32_t& refreshRate);
// The 1-based number of the first mode equal to the desktop's; 0 when none is.
int32_t FindCurrentDisplayMode();
int32_t GetSafeAreaOffsetX();
int32_t GetSafeAreaOffsetY();

// Low byte 1 while the key is down, else 0. On the logic thread, keys the dispatch has seen answer
// from the key-state table; everything else asks the system.
int32_t GetVirtualKeyState(int32_t virtualKey);

// Builds the key-name table once.
void InitVirtualKeyNames();
// Every name of the key joined with ","; empty when the key has none.
std::string GetVirtualKeyNames(int32_t virtualKey);
// The key's virtual-key code; 0 for a null, empty or unknown name. Names of two or more
// characters match in any case; a single character matches as given.
int32_t GetVirtualKeyByName(const char* name);

}  // namespace QAR
