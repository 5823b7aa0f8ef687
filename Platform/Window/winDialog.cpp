// Modal dialogs through SDL2's message box, or logged and answered at once when headless.
#include "Platform/Window/winDialog.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Window {

namespace {

// Puts a choice to a person and returns the result value of the button taken. ShowDialog tries
// three routes in order: an installed responder, then, when headless or without buttons, a log
// line and the default result, and last an SDL message box. The file dialogs ask the same
// IsHeadless before they start zenity.
std::atomic<DialogResponder> g_responder{nullptr};

// A dialog nobody can see leaves its text on standard error.
void LogDialog(const char* title, const char* text) {
    std::fprintf(stderr, "[dialog] %s: %s\n", title ? title : "", text ? text : "");
}

Uint32 IconFlag(DialogIcon icon) {
    switch (icon) {
    case DialogIcon::Warning: return SDL_MESSAGEBOX_WARNING;
    case DialogIcon::Information: return SDL_MESSAGEBOX_INFORMATION;
    case DialogIcon::Error: break;
    }
    return SDL_MESSAGEBOX_ERROR;
}

constexpr int kLabelSize = 64;

}  // namespace

void SetDialogResponder(DialogResponder responder) { g_responder.store(responder); }

bool IsHeadless() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && std::strcmp(driver, "dummy") == 0) return true;
    return !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
}

// Writes at most outSize - 1 bytes and then the terminator. "Save && &Quit" becomes "Save & Quit":
// of a pair the second ampersand is copied, a single one is skipped. A null label gives an empty
// text.
void StripMnemonic(const char* label, char* out, int outSize) {
    if (outSize <= 0) return;
    int n = 0;
    for (const char* p = label ? label : ""; *p && n < outSize - 1; ++p) {
        if (*p == '&') {
            if (p[1] != '&') continue;
            ++p;
        }
        out[n++] = *p;
    }
    out[n] = '\0';
}

int ShowDialog(const char* title, const char* text, const DialogButton* buttons, int buttonCount,
               int defaultResult, DialogIcon icon) {
    // The responder is asked before the headless check, so it answers without a display too. It
    // gets the labels with their markers still in.
    if (DialogResponder responder = g_responder.load())
        return responder(title, text, buttons, buttonCount, defaultResult);
    if (IsHeadless() || buttonCount <= 0 || !buttons) {
        LogDialog(title, text);
        return defaultResult;
    }

    // SDL's button data only points at the label texts, so the buffer is sized once, before any
    // pointer into it is taken, and lives until the box closes.
    std::vector<char> labels(size_t(buttonCount) * kLabelSize);
    std::vector<SDL_MessageBoxButtonData> data(static_cast<size_t>(buttonCount));
    for (int i = 0; i < buttonCount; ++i) {
        char* label = &labels[size_t(i) * kLabelSize];
        StripMnemonic(buttons[i].label, label, kLabelSize);
        data[size_t(i)].flags = buttons[i].result == defaultResult
                                    ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT
                                    : 0;
        // The button's id is its result, so the pressed id needs no translation. A negative result
        // would read as a closed box.
        data[size_t(i)].buttonid = buttons[i].result;
        data[size_t(i)].text = label;
    }
    SDL_MessageBoxData box{};
    box.flags = IconFlag(icon) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.title = title ? title : "";
    box.message = text ? text : "";
    box.numbuttons = buttonCount;
    box.buttons = data.data();
    int pressed = defaultResult;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) {
        // No box could be shown after all (no usable display): behave as headless.
        LogDialog(title, text);
        return defaultResult;
    }
    // Closing the box without a button reports -1.
    return pressed < 0 ? defaultResult : pressed;
}

}  // namespace Window
