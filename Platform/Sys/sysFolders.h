// Per-user folders (XDG base directories), the user's login name and folder creation. Every
// root is read from the environment on each call, so a test that points XDG_* at a temporary
// folder moves everything the engine writes there.
#pragma once

#include <string>

namespace Sys {

// Name of the engine's own subfolder inside the per-user roots.
constexpr const char kEngineFolderName[] = "solvara3";

// The user's home folder ($HOME, else the password database); empty when neither is known.
std::string HomeFolder();
// $XDG_CONFIG_HOME, else ~/.config. Empty when no home folder is known.
std::string ConfigHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::string DataHome();
// $XDG_RUNTIME_DIR, else the per-user cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::string RuntimeHome();
// The user's documents and pictures folders as named in the user-dirs file of the config root
// (XDG_DOCUMENTS_DIR, XDG_PICTURES_DIR), else ~/Documents and ~/Pictures.
std::string DocumentsFolder();
std::string PicturesFolder();

// The engine's subfolder of the config and runtime roots ("<root>/solvara3"); empty when the
// root is unknown. Not created here.
std::string EngineConfigFolder();
std::string EngineRuntimeFolder();

// The login name of the effective user; empty when it cannot be read.
std::string UserName();

// Creates a folder and its missing parents (mode 0700 for new ones). True when it exists after.
bool MakeFolders(const std::string& path);

}  // namespace Sys
