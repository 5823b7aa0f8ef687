// The scripts' file dialog, folder, path and UTF-8 text functions: the system's open and save
// dialogs, mounting the per-user folders, testing and splitting paths, file sizes and on-disk
// paths, the user's thousands separator, and the global table `Utf8` that moves through text by
// characters.
#pragma once

struct lua_State;

namespace VYK {

// The functions as globals and the table `Utf8`.
void RegisterFolderFunctions(lua_State* L);

}  // namespace VYK
