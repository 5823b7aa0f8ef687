#include "QAR/fsChangeMonitor.h"

#include <atomic>
#include <memory>

#include "Platform/Sys/sysThread.h"
#include "Platform/Sys/sysWatch.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

namespace {

std::map<std::string, std::string>& WatchedFolders() {
    static std::map<std::string, std::string> table;
    return table;
}

std::atomic<uint32_t> g_intervalMs{2000};
std::atomic<ChangeMonitorClock> g_clock{nullptr};

uint32_t Now() {
    const ChangeMonitorClock clock = g_clock.load();
    return clock ? clock() : Sys::TickCountMs();
}

struct WatchRecord {
    std::unique_ptr<Sys::FolderWatch> watch;
    std::string prefix;  // "" or ending in '/' (or '\\')
};

// Started on the main thread, polled on the logic thread, stopped on the main thread again, never
// at the same time: it needs no lock of its own.
struct ChangeMonitor {
    std::vector<WatchRecord> watches;
    std::vector<std::string> ignore;
    // Changes collected since the last delivery, one record per path, in the order first seen.
    std::vector<FileChange> pending;
    std::map<std::string, size_t> changedPaths;  // path -> its record in pending
    std::vector<FileChange> ready;
    std::vector<FileChange> retry;
    uint32_t lastDelivery = 0;
    std::map<int32_t, IChangeNotificationsMonitor*> listenersById;
    std::map<IChangeNotificationsMonitor*, int32_t> idsByListener;
    std::vector<Sys::FolderChangeEvent> events;  // scratch, kept to reuse its memory
};

ChangeMonitor* g_monitor = nullptr;

bool IsIgnored(const ChangeMonitor& m, const std::string& path) {
    for (const std::string& prefix : m.ignore)
        if (CompareNoCase(path.c_str(), prefix.c_str(), static_cast<uint32_t>(prefix.size())) == 0) return true;
    return false;
}

// The kind a path keeps when another change of it arrives in the same interval. A file added and
// then changed is still new; a file changed and then removed is gone; a file removed and then
// created again has been replaced, which listeners see as a change.
int32_t MergeKinds(int32_t first, int32_t next) {
    if (first == kFileModified) return next;
    if (first == kFileRemoved && next != kFileRemoved) return kFileModified;
    return first;
}

void Collect(ChangeMonitor& m, const std::string& path, int32_t kind) {
    if (IsIgnored(m, path)) return;
    auto [it, added] = m.changedPaths.emplace(path, m.pending.size());
    if (added) m.pending.push_back({path, kind});
    else m.pending[it->second].kind = MergeKinds(m.pending[it->second].kind, kind);
}

int32_t KindOf(Sys::FolderChange change) {
    switch (change) {
    case Sys::FolderChange::Added: return kFileAdded;
    case Sys::FolderChange::Modified: return kFileModified;
    case Sys::FolderChange::Removed: return kFileRemoved;
    }
    return kFileModified;
}

void Deliver(ChangeMonitor& m) {
    // A file that cannot be opened yet is tried again at the next delivery while another program
    // still holds it; one that cannot be opened for any other reason is dropped.
    for (FileChange& change : m.pending) {
        if (change.kind == kFileRemoved) {
            m.ready.push_back(std::move(change));
            continue;
        }
        RCPtr<IBlock> probe;
        const ErrorCat err = FSOpen(probe, change.path.c_str(), OpenRead);
        if (!err) m.ready.push_back(std::move(change));
        else if (err == Err::SharingViolation) m.retry.push_back(std::move(change));
    }
    for (auto& [listener, id] : m.idsByListener) listener->OnFileChanges(m.ready);

    m.pending.clear();
    m.ready.clear();
    m.changedPaths.clear();
    m.pending.swap(m.retry);
    for (size_t i = 0; i < m.pending.size(); ++i) m.changedPaths.emplace(m.pending[i].path, i);
}

}  // namespace

void AddWatchedFolder(const std::string& osFolder, const std::string& virtualPrefix) {
    WatchedFolders()[osFolder] = virtualPrefix;
}

const std::map<std::string, std::string>& GetWatchedFolders() { return WatchedFolders(); }

void ClearWatchedFolders() { WatchedFolders().clear(); }

void SetChangeNotifyInterval(uint32_t ms) { g_intervalMs = ms; }
uint32_t GetChangeNotifyInterval() { return g_intervalMs; }
void SetChangeMonitorClock(ChangeMonitorClock clock) { g_clock = clock; }

void StartChangeMonitor(const std::vector<std::string>& ignorePrefixes) {
    StopChangeMonitor();
    ChangeMonitor* m = new ChangeMonitor();
    m->lastDelivery = Now();
    for (const auto& [folder, prefix] : WatchedFolders()) {
        if (m->watches.size() == static_cast<size_t>(kMaxWatchedFolders)) {
            QAR_LOG_ERROR(Cat::Debug, "Change monitor: more than %d folders, %s is not watched", kMaxWatchedFolders,
                          folder.c_str());
            continue;
        }
        Sys::FolderWatch* watch = Sys::FolderWatch::Open(folder.c_str());
        if (!watch) continue;  // a folder that cannot be opened is not watched
        WatchRecord record;
        record.watch.reset(watch);
        record.prefix = prefix;
        if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') record.prefix += '/';
        m->watches.push_back(std::move(record));
    }
    m->ignore = ignorePrefixes;
    g_monitor = m;
}

bool ChangeMonitorExists() { return g_monitor != nullptr; }

int32_t AddChangeListener(IChangeNotificationsMonitor* listener) {
    if (!g_monitor) return -1;
    ChangeMonitor& m = *g_monitor;
    auto it = m.idsByListener.find(listener);
    if (it != m.idsByListener.end()) return it->second;
    const int32_t id = static_cast<int32_t>(m.idsByListener.size());
    m.idsByListener.emplace(listener, id);
    m.listenersById.emplace(id, listener);
    return id;
}

void PollFileChanges() {
    if (!g_monitor) return;
    ChangeMonitor& m = *g_monitor;
    // The changes wait in the system's queue until a delivery is due and are read then, all at
    // once: the logic thread polls every pass, and a read each time would cost it a system call
    // per folder for changes that could not be delivered before the interval is over anyway.
    const uint32_t now = Now();
    if (now - m.lastDelivery <= g_intervalMs.load()) return;
    m.lastDelivery = now;
    for (WatchRecord& record : m.watches) {
        m.events.clear();
        record.watch->Read(m.events);
        for (const Sys::FolderChangeEvent& event : m.events) Collect(m, record.prefix + event.name, KindOf(event.kind));
    }
    if (m.pending.empty()) return;
    Deliver(m);
}

void StopChangeMonitor() {
    delete g_monitor;  // closing the watches ends their notifications
    g_monitor = nullptr;
}

bool WaitForFolderChanges(uint32_t ms) {
    if (!g_monitor) return false;
    std::vector<Sys::FolderWatch*> watches;
    for (WatchRecord& record : g_monitor->watches) watches.push_back(record.watch.get());
    return Sys::FolderWatch::WaitAny(watches.data(), watches.size(), ms);
}

}  // namespace QAR
