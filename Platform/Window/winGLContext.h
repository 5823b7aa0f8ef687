// The OpenGL context of the main window: a 3.3 core context made over a hidden probe window when
// the display offers one, which then draws into the main window the device is made for. While it
// lives, main windows are made for OpenGL. Headless (SDL's dummy or offscreen driver) or without
// a 3.3 core context there is none, and the game draws through the recording back end.
#pragma once

#include <memory>
#include <string>

#include "Platform/D3D9/d3dGLContext.h"

namespace Window {

// Null, with the reason, when no display or no 3.3 core context opens.
std::shared_ptr<D3D9::CGLContext> OpenWindowGLContext(std::string& why);

}  // namespace Window
