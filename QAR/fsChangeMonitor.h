// The folder change monitor: watches the folders of the watched-folder table for files that are
// added, changed or removed, turns each into a path of the root file system, and hands the collected
// changes, at most once per interval, to its listeners. The logic thread polls it without waiting.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QAR {

enum : int32_t {
    kFileAdded = 0,
    kFileModified = 1,
    kFileRemoved = 2,
};

struct FileChange {
    std::string path;  // virtual path, '/'-separated
    int32_t kind;      // kFileAdded, kFileModified or kFileRemoved
};

// Receives each delivery, on the polling thread. Listeners are not owned and stay registered until
// the monitor stops.
class IChangeNotificationsMonitor {
public:
    virtual void OnFileChanges(std::vector<FileChange>& changes) = 0;

protected:
    ~IChangeNotificationsMonitor() = default;
};

// The watched-folder table: folder on disk -> virtual path prefix under which its files appear.
// Filled during boot, before StartChangeMonitor; later entries are not watched.
void AddWatchedFolder(const std::string& osFolder, const std::string& virtualPrefix);
const std::map<std::string, std::string>& GetWatchedFolders();
void ClearWatchedFolders();

// Starts watching every folder of the table (at most kMaxWatchedFolders) and ignores changes whose
// virtual path begins with one of the prefixes (ASCII case-insensitive). A running monitor is
// stopped first.
void StartChangeMonitor(const std::vector<std::string>& ignorePrefixes);
constexpr int kMaxWatchedFolders = 64;
bool ChangeMonitorExists();
// The listener's identifier: the existing one when it is registered already, else the number of
// listeners so far. -1 without a monitor.
int32_t AddChangeListener(IChangeNotificationsMonitor* listener);
// Once the interval has passed since the last delivery, collects the changes that have arrived,
// probes and delivers them; before that it reads nothing. Never waits. Does nothing without a
// monitor.
void PollFileChanges();
void StopChangeMonitor();

// The delivery interval in milliseconds (the engine variable const.FSChangeNotifyTimeMs sets it);
// 2000 by default.
void SetChangeNotifyInterval(uint32_t ms);
uint32_t GetChangeNotifyInterval();

// The millisecond clock of the rate limit; null restores the system tick count. Set it before
// StartChangeMonitor.
using ChangeMonitorClock = uint32_t (*)();
void SetChangeMonitorClock(ChangeMonitorClock clock);

// Waits up to ms milliseconds until a watched folder has changes to collect; false on time-out or
// without a monitor. For tools and tests; the game polls.
bool WaitForFolderChanges(uint32_t ms);

}  // namespace QAR
