// The upward hook table and its defaults.
#include "QAR/crHooks.h"

#include <cstdio>
#include <cstdlib>

namespace QAR {

// Built on the first call, so initialisers that run before main can already fill or read the
// table.
EngineHooks& Hooks() {
    static EngineHooks hooks;
    return hooks;
}

void HookGameLockEnter() {
    if (auto f = Hooks().gameLockEnter) f();
}

void HookGameLockLeave() {
    if (auto f = Hooks().gameLockLeave) f();
}

bool HookGameLockTryEnter() {
    if (auto f = Hooks().gameLockTryEnter) return f();
    HookGameLockEnter();
    return true;
}

bool HookGameLockHeld() {
    if (auto f = Hooks().gameLockHeld) return f();
    return Hooks().gameLockEnter == nullptr;
}

void HookPostConsoleChannelError(const char* text) {
    if (auto f = Hooks().postConsoleChannelError) f(text);
}

void HookPostConsolePrint(const char* text) {
    if (auto f = Hooks().postConsolePrint) f(text);
}

void HookCriticalError(const char* text) {
    if (auto f = Hooks().onCriticalError) f(text);
    // Reached also when an installed handler returns, so the process ends either way; _Exit runs
    // no static destructors or atexit handlers.
    std::fprintf(stderr, "%s\n", text ? text : "");
    std::_Exit(-1);
}

}  // namespace QAR
