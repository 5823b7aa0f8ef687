// Handing a web address to the desktop: the user's browser opens it through xdg-open. Only http and
// https addresses are handed on, as one argument, never through a shell.
#pragma once

namespace Window {

// "http://" or "https://" (any letter case) followed by at least one character, with no control
// characters or blanks anywhere.
bool IsWebAddress(const char* url);
// Starts xdg-open with the address and does not wait for it. False for anything but a web address
// or when the program cannot be started.
bool OpenWebPage(const char* url);

}  // namespace Window
