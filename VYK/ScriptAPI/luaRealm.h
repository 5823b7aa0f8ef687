// The realm for scripts: the loaded world and realm (names, folder, description, bounds), the hold
// of terrain and passability refreshes after object edits, passable and destination-lockable
// points nearby, path distances over the realm's grid search and a debug trace of a path; and the
// scripts' listener of the folder-change monitor, which hands each batch of changed files to the
// script function FileSystemChanged.
#pragma once

#include <vector>

#include "QAR/fsChangeMonitor.h"

struct lua_State;

namespace VYK {

// The registrar's "RegisterRealmFunctions" row: the group constants, then the 16 globals.
void RegisterRealmFunctions(lua_State* L);

// On the logic thread, which polls the monitor with the game lock held: one call of
// FileSystemChanged with the records {filename = path, change = "Created" | "Modified" |
// "Deleted" | "Unknown"} in batch order. A failing call (a missing function too) goes to the
// console; the script stack is left as it was.
class CLuaChangeNotificationsMonitor final : public QAR::IChangeNotificationsMonitor {
public:
    void OnFileChanges(std::vector<QAR::FileChange>& changes) override;
};

}  // namespace VYK
