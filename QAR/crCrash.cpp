// The crash guard's report and the script dialogs.
#include "QAR/crCrash.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Window/winDialog.h"
#include "QAR/crDebug.h"

namespace QAR {

// ---- script dialogs -----------------------------------------------------------------------------

namespace {

// One script dialog at a time: a script error raised while a dialog is open (another thread, or
// the message pump running scripts) is not shown.
std::atomic<bool> g_dialogOpen{false};
std::atomic<bool> g_askErrors{true};
std::atomic<bool> g_askAsserts{true};
std::atomic<bool> g_luaErrorMessage{true};

void LogDialogText(const char* title, const char* text) {
    if (Cat::Debug.IsEnabled()) Cat::Debug.Printf("%s: %s", title, text);
}

// Shared by both dialogs: the re-entrancy guard, the ask-again flag and the four answers.
bool RunScriptDialog(std::atomic<bool>& askAgain, const char* caption, const char* message) {
    if (!askAgain.load() || !g_luaErrorMessage.load()) return false;
    bool expected = false;
    if (!g_dialogOpen.compare_exchange_strong(expected, true)) return false;
    const int answer = ShowAssertDialog(caption, message);
    g_dialogOpen.store(false);
    switch (answer) {
    case kDialogAbort:
        Debug::Done();
        std::exit(kAbortExitCode);
    case kDialogIgnoreAll:
        askAgain.store(false);
        return false;
    case kDialogDebug:
        return true;
    default:
        return false;
    }
}

}  // namespace

int ShowAssertDialog(const char* caption, const char* message) {
    static const Window::DialogButton kButtons[] = {
        {"&Debug", kDialogDebug},
        {"&Abort", kDialogAbort},
        {"&Ignore", kDialogIgnore},
        {"Ig&nore All", kDialogIgnoreAll},
    };
    // A headless dialog's text belongs in the run's log.
    static const bool logSet = (Window::SetDialogLog(&LogDialogText), true);
    (void)logSet;
    return Window::ShowDialog(caption, message ? message : "", kButtons, 4, kDialogIgnore, Window::DialogIcon::Error);
}

bool LuaErrorDialog(const char* message) { return RunScriptDialog(g_askErrors, "Lua error", message); }

const char* LastTwoPathComponents(const char* path) {
    if (!path) return "";
    const char* last = nullptr;
    const char* previous = nullptr;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            previous = last;
            last = p;
        }
    }
    return previous ? previous + 1 : path;
}

bool LuaAssertDialog(const char* file, int line, const char* message) {
    if (!g_askAsserts.load() || !g_luaErrorMessage.load()) return false;
    char text[4096];
    std::snprintf(text, sizeof text, "%s(%d): %s", LastTwoPathComponents(file), line, message ? message : "");
    return RunScriptDialog(g_askAsserts, "Lua assert failed", text);
}

void SetLuaErrorMessageEnabled(bool on) { g_luaErrorMessage.store(on); }
bool IsLuaErrorMessageEnabled() { return g_luaErrorMessage.load(); }

void ResetScriptDialogs() {
    g_askErrors.store(true);
    g_askAsserts.store(true);
}

}  // namespace QAR
