// Applying "config.ini".
#include "QAR/crDebugConfig.h"

#include <cstdio>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crIni.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

namespace {

// The file may come from a Windows installation: its paths are used with this system's separator.
std::string NativePath(const char* path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

void ReadDebugConfig() {
    static const char kFile[] = "config.ini";
    if (!FSExists(kFile)) return;
    RCPtr<IIni> ini = LoadIni(kFile);
    if (!ini) return;

    if (const char* folder = ini->GetString("Debug", "Crash folder")) SetCrashFolder(NativePath(folder));
    if (const char* dump = ini->GetString("Debug", "MiniDump file")) SetMinidumpFile(NativePath(dump));
    const char* mapFolder = ini->GetString("Debug", "Map folder");
    const char* mapFile = ini->GetString("Debug", "Map file");
    // Either key alone is enough. With only "Map folder" the file name is built from the link time
    // stamp: folder "maps" and stamp 0x5f3a give "maps/00005f3a.map". With only "Map file" the
    // folder passed on is empty.
    if (mapFolder || mapFile) {
        std::string folder = mapFolder ? NativePath(mapFolder) : std::string();
        // The emptiness test has to come first, since back() on an empty string is undefined; an
        // empty value turns into "/".
        if (mapFolder && (folder.empty() || folder.back() != '/')) folder += '/';
        std::string file;
        if (mapFile) {
            file = NativePath(mapFile);
        } else {
            // Eight hex digits, ".map" and the terminator take 13 of the 16 bytes.
            char name[16];
            std::snprintf(name, sizeof name, "%08x.map", GetLinkTimeStamp());
            file = folder + name;
        }
        SetMapFile(folder, file);
    }

    // The names are copied out before a value is read, so the enumerator's scope has ended when
    // GetInt goes back to the same ini object.
    std::vector<std::string> names;
    for (RCPtr<IIni::IEnum> keys = ini->EnumKeys("Debug Categories"); keys->Next();) names.push_back(keys->GetName());
    for (const std::string& name : names)
        SetCategoryEnabled(name.c_str(), ini->GetInt("Debug Categories", name.c_str()) != 0);
}

}  // namespace QAR
