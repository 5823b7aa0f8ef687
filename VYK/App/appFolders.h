// Per-user and document folders mounted into the virtual file system ("AppData", "MyDocuments"),
// and the developer fallbacks for scripts and shaders. Each mount enters its folder on disk in the
// change monitor's watched-folder table.
#pragma once

#include <string>

namespace VYK {

// Mounts a folder of the machine (absolute, or relative to the working folder) at a mount path of
// the root's dispatch file system, creating the folder when it is missing. False (logged "Can't
// create path: %s") when it cannot be made, or when there is no dispatch file system to mount in.
bool MountTransFolder(const std::string& folder, const char* mountPath);
// Mounts "AppData" (the per-user folder's "write/"; beside the executable when portable) and, out
// of developer mode, "MyDocuments"; "Shaders/ZQ" when the developer shader folder exists.
bool MountUserFolders(bool portable);
// Unmounts every folder the two functions above and the boot may have mounted.
void UnmountUserFolders();
// When "Data/VYK" is missing, mounts the developer script folder two levels above the executable
// ("VYK/Scripts/") there, but only when that folder exists.
void MountScriptFolderFallback();

// The folder behind "AppData" and behind "MyDocuments" ("Write/" in developer mode), each ending
// in '/'; empty before MountUserFolders.
std::string GetUserFolder();
std::string GetDocumentsFolder();
// The folder two levels above the executable's, ending in '/'.
std::string GetDevelopmentRoot();
// The per-user folder name: the registry's "AppName", else the application name.
std::string GetUserFolderName();

}  // namespace VYK
