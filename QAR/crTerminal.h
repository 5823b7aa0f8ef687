// The input side of the terminal: window events queued as packed records, dispatched once per
// logic pass to an ordered list of input targets that may consume them, the key-state table the
// dispatched key events feed, and the table of key names used by scripts and key bindings.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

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
// see it) and non-zero to pass it on. A target joins with AddTarget and leaves when destroyed.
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

}  // namespace Terminal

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
