// The services the base library calls upward (game lock, console, critical errors, script
// evaluation, translation). The engine fills this table at start; tests fill it with fakes. Every
// hook has a harmless default so the base library links and runs alone.
#pragma once

#include <string>

#include "Platform/Window/winDialog.h"

namespace QAR {

struct EngineHooks {
    // The recursive game lock held by the logic thread; default: no lock.
    void (*gameLockEnter)() = nullptr;
    void (*gameLockLeave)() = nullptr;
    // Takes the game lock only when no other thread holds it; false when it is held elsewhere.
    // A lock without it is entered as by gameLockEnter (a test's lock nobody else holds).
    bool (*gameLockTryEnter)() = nullptr;
    // True when the calling thread holds the game lock. Default: true while no game lock is
    // installed (every thread may then do what the lock's holder may), false when one is.
    bool (*gameLockHeld)() = nullptr;
    // Console posting for log categories flagged for it (log-channel errors and print output).
    void (*postConsoleChannelError)(const char* text) = nullptr;
    void (*postConsolePrint)(const char* text) = nullptr;
    // The engine's critical-error handler: shows the text and ends the process. Default: the text
    // goes to standard error and the process ends with code -1.
    void (*onCriticalError)(const char* text) = nullptr;
    // Called once after a crash report was written.
    void (*onCrashReported)() = nullptr;
    // Evaluates a script expression into text; false when there is no script state or it failed.
    bool (*evalScript)(const char* expression, std::string& result) = nullptr;
    // Calls the script function TranslateText with the text as a value; false when unavailable.
    bool (*translateText)(const std::string& text, std::string& result) = nullptr;
    // The primary display's desktop size in pixels, read once at process start (false without a
    // display). Default: no display, 0 x 0. Programs that open windows point it at the window
    // layer before the process entry; command-line tools leave it, so they never load that layer.
    bool (*desktopSize)(int* width, int* height) = nullptr;
    // Shows a modal dialog and returns the pressed button's result (see Window::ShowDialog).
    // Default: no window layer, as headless: the text goes to the log and the default answer comes
    // back at once. Programs that open windows point it at Window::ShowDialog.
    int (*showDialog)(const char* title, const char* text, const Window::DialogButton* buttons, int buttonCount,
                      int defaultResult, Window::DialogIcon icon) = nullptr;
};

// The process-wide table.
EngineHooks& Hooks();

// Convenience callers that apply the defaults.
void HookGameLockEnter();
void HookGameLockLeave();
// True when the game lock is now held by the caller (leave it with HookGameLockLeave).
bool HookGameLockTryEnter();
// True when the calling thread holds the game lock (see gameLockHeld): error reports and the
// console's hooks do the game's share of their work only then, and queue it otherwise.
bool HookGameLockHeld();
void HookPostConsoleChannelError(const char* text);
void HookPostConsolePrint(const char* text);
[[noreturn]] void HookCriticalError(const char* text);

// Holds the game lock for a scope (through the hooks).
class GameLockScope {
public:
    GameLockScope() { HookGameLockEnter(); }
    ~GameLockScope() { HookGameLockLeave(); }
    GameLockScope(const GameLockScope&) = delete;
    GameLockScope& operator=(const GameLockScope&) = delete;
};

// Holds the game lock for a scope when it was free. Code on the device thread takes it this way:
// the logic thread may hold the game lock while it waits for a frame, and a device thread waiting
// for that lock would never draw the frame.
class GameLockTryScope {
public:
    GameLockTryScope() : m_held(HookGameLockTryEnter()) {}
    ~GameLockTryScope() {
        if (m_held) HookGameLockLeave();
    }
    GameLockTryScope(const GameLockTryScope&) = delete;
    GameLockTryScope& operator=(const GameLockTryScope&) = delete;
    bool Held() const { return m_held; }

private:
    bool m_held;
};

}  // namespace QAR
