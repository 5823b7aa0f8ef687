// The system clipboard as UTF-8 text, over SDL2's video subsystem. The subsystem is brought up on
// first use (with the dummy driver when there is no display, which keeps the text in the process).
#pragma once

#include <string>

namespace Window {

// Replaces the clipboard's text; an empty text empties the clipboard. False when the clipboard
// cannot be reached.
bool SetClipboardText(const char* utf8);
// The clipboard's text; false (and an empty text) when it holds no text or cannot be reached.
bool GetClipboardText(std::string& utf8);

}  // namespace Window
