// The services the base library calls upward (game lock, console, critical errors, script
// evaluation, translation). The engine fills this table at start; tests fill it with fakes. Every
// hook has a harmless default so the base library links and runs alone.
#pragma once

#include <string>

namespace QAR {

struct EngineHooks {
    // The recursive game lock held by the logic thread; default: no lock.
    void (*gameLockEnter)() = nullptr;
    void (*gameLockLeave)() = nullptr;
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
};

// The process-wide table.
EngineHooks& Hooks();

// Convenience callers that apply the defaults.
void HookGameLockEnter();
void HookGameLockLeave();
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

}  // namespace QAR
