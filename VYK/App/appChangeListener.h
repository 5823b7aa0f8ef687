// The scripts' listener of the folder-change monitor: each delivery of changed files becomes one
// call of the global script function FileSystemChanged, so scripts can reload what changed.
#pragma once

#include <vector>

#include "QAR/fsChangeMonitor.h"

namespace VYK {

class LuaChangeListener final : public QAR::IChangeNotificationsMonitor {
public:
    // On the logic thread, which polls the monitor with the game lock held. The argument is an
    // array of {path, kind} pairs in delivery order (kind: 0 added, 1 changed, 2 removed); a
    // failing call is logged and leaves the script stack as it was.
    void OnFileChanges(std::vector<QAR::FileChange>& changes) override;
};

}  // namespace VYK
