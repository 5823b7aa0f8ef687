// The desktop's size, read once at start before any window exists.
#pragma once

namespace Window {

// Size in pixels of the primary display's desktop mode; false (and 0 x 0) when there is no
// display (no X11 or Wayland display named in the environment) or it cannot be queried.
bool DesktopSize(int* width, int* height);

}  // namespace Window
