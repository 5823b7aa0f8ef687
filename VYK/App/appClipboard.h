// Copying UTF-8 text to and from the system clipboard for the script functions that ask for it.
#pragma once

namespace VYK {

// Stores the text on the clipboard; an empty text only empties it. False when the clipboard cannot
// be reached.
bool CopyTextToClipboard(const char* utf8);
// The clipboard's text, or null when it holds none. The text stays valid until the next call.
const char* GetTextFromClipboard();

}  // namespace VYK
