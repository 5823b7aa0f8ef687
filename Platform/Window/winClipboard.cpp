// The clipboard over SDL2.
#include "Platform/Window/winClipboard.h"

#include <SDL.h>

#include <cstdlib>
#include <mutex>

namespace Window {

namespace {

// The video subsystem stays up once started for the clipboard: SDL counts its users, so a window
// layer that starts and stops it around this one keeps working.
bool EnsureVideo() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ready = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    });
    return ready;
}

}  // namespace

bool SetClipboardText(const char* utf8) {
    if (!EnsureVideo()) return false;
    return SDL_SetClipboardText(utf8 ? utf8 : "") == 0;
}

bool GetClipboardText(std::string& utf8) {
    utf8.clear();
    if (!EnsureVideo() || !SDL_HasClipboardText()) return false;
    char* text = SDL_GetClipboardText();
    if (!text) return false;
    utf8 = text;
    SDL_free(text);
    return !utf8.empty();
}

}  // namespace Window
