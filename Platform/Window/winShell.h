// Handing web addresses, documents and folders to the desktop: the user's browser, viewer or file
// manager opens them through xdg-open. Only http and https addresses and existing non-executable
// files or folders are handed on, each as one argument, never through a shell.
#pragma once

namespace Window {

// "http://" or "https://" (any letter case) followed by at least one character, with no control
// characters or blanks anywhere.
bool IsWebAddress(const char* url);
// Starts xdg-open with the address and does not wait for it. False for anything but a web address
// or when the program cannot be started.
bool OpenWebPage(const char* url);
// An absolute path on disk naming a folder or a regular file that no one may execute (the desktop
// would run an executable file rather than show it).
bool IsOpenablePath(const char* path);
// Starts xdg-open with such a path and does not wait for it. False for any other path or when the
// program cannot be started.
bool OpenPath(const char* path);

// What starts the desktop's opener with its one argument (null: xdg-open, without waiting). Tests
// install their own and see what would have been opened.
using DesktopLauncher = bool (*)(const char* program, const char* argument);
void SetDesktopLauncher(DesktopLauncher launcher);

}  // namespace Window
