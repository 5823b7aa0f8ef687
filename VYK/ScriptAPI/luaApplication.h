// The scripts' hold on the application: ending the run, the render mode and frames on demand, the
// program's identity, paths and version, the log and the clipboard, opening addresses on the
// desktop, and the speed of game time.
#pragma once

#include <string>

struct lua_State;

namespace VYK {

// Registers the application, frame and game-speed globals.
void RegisterApplicationFunctions(lua_State* L);

// What OpenAddress hands to the desktop for a script's text: the text itself when it is an http
// or https address, else the path on disk of an absolute path or of an engine path (its "OSPath")
// when that names an existing folder or a file no one may execute; empty when nothing may be
// opened.
enum class AddressKind { None, WebPage, DiskPath };
AddressKind ResolveOpenAddress(const char* text, std::string& target);

}  // namespace VYK
