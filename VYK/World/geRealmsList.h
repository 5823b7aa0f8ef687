// The realms list: "realms.xml" in a folder names the realms a game can start (id, folder and
// description of each) and the default one. The GameState machine keeps one process-wide list
// with a current entry; the script functions that list realms use the same operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crStrID.h"

namespace VYK {

struct RealmInfo {
    QAR::StrID id;       // the "name" attribute
    std::string folder;  // ends in '/'
    std::string desc;
};

struct RealmsList {
    std::vector<RealmInfo> entries;
    int32_t currentIndex = 0;
    bool loaded = false;
};

namespace RealmsBrowser {

// Reads the file into the list (appending) and gives the index of the default entry: the first
// entry named by the last "default" element, 0 when none is. Bad entries are logged and skipped;
// false when the file is missing or cannot be opened or parsed.
bool LoadFile(const char* path, std::vector<RealmInfo>& list, int32_t& defaultIndex);

// The default entry of a file; false when the file does not load or holds no valid entry.
bool GetDefaultRealm(const char* path, RealmInfo& out);

// The process-wide list of the GameState machine.
RealmsList& GetList();
// The first entry of the process-wide list with the id, or null.
const RealmInfo* FindRealm(const QAR::StrID& id);
// Null when the current index is not below the count.
const RealmInfo* GetCurrentRealm();
// Empty, index 0, not loaded.
void ClearList();
// Index 0, loaded.
void MarkLoaded();
// Loads the file into the process-wide list, its default becoming the current index.
bool LoadList(const char* path);

}  // namespace RealmsBrowser

}  // namespace VYK
