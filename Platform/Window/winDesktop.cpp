// The desktop's size through SDL2's video subsystem, brought up only for the query.
#include "Platform/Window/winDesktop.h"

#include <SDL.h>

#include <cstdlib>

namespace Window {

bool DesktopSize(int* width, int* height) {
    *width = 0;
    *height = 0;
    // Without a display there is nothing to ask, and bringing up the video subsystem would only
    // cost time (or pick the dummy driver's made-up mode).
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_DisplayMode mode;
    const bool ok = SDL_GetDesktopDisplayMode(0, &mode) == 0;
    if (ok) {
        *width = mode.w;
        *height = mode.h;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}

}  // namespace Window
