#include "Platform/Sys/sysWatch.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Sys {

namespace {

// Names created, deleted and written, plus the moves, which keep the folder table right when a
// folder is renamed. Time-stamp changes count as writes.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

bool IsFolderEntry(const std::string& path, const dirent* entry, bool& isLink) {
    isLink = entry->d_type == DT_LNK;
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    isLink = S_ISLNK(st.st_mode);
    return S_ISDIR(st.st_mode);
}

}  // namespace

FolderWatch::~FolderWatch() {
    if (m_fd >= 0) close(m_fd);  // ends every watch of the instance
}

FolderWatch* FolderWatch::Open(const char* folder) {
    struct stat st;
    if (!folder || !*folder || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    FolderWatch* watch = new FolderWatch();
    watch->m_fd = fd;
    watch->m_root = folder;
    if (watch->m_root.back() != '/') watch->m_root += '/';
    watch->WatchTree("", false, nullptr);
    if (watch->m_folders.empty()) {
        delete watch;
        return nullptr;
    }
    return watch;
}

void FolderWatch::WatchTree(const std::string& relative, bool report, std::vector<FolderChangeEvent>* out) {
    const std::string path = m_root + relative;
    // Sub-folders reached through a link are not followed: a link back up would loop forever.
    const uint32_t mask = kWatchMask | (relative.empty() ? 0 : IN_DONT_FOLLOW);
    const int wd = inotify_add_watch(m_fd, path.c_str(), mask);
    if (wd < 0) return;
    m_folders[wd] = relative;

    // Watch first, then list: a file created in between shows up in both, never in neither.
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> subFolders;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool isLink = false;
        if (IsFolderEntry(path + name, entry, isLink)) subFolders.push_back(name);
        else if (report && out && !isLink) out->push_back({FolderChange::Added, relative + name});
    }
    closedir(dir);
    for (const std::string& sub : subFolders) WatchTree(relative + sub + "/", report, out);
}

void FolderWatch::Forget(const std::string& relative) {
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (it->second.compare(0, relative.size(), relative) == 0) {
            inotify_rm_watch(m_fd, it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatch::Rename(const std::string& from, const std::string& to) {
    for (auto& [wd, relative] : m_folders)
        if (relative.compare(0, from.size(), from) == 0) relative = to + relative.substr(from.size());
}

void FolderWatch::Read(std::vector<FolderChangeEvent>& out) {
    // Folders moved away, by the move's cookie, until the other half of the move shows where to.
    std::vector<std::pair<uint32_t, std::string>> movedAway;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EAGAIN: nothing more has arrived
        const size_t size = static_cast<size_t>(got);
        size_t at = 0;
        while (size - at >= sizeof(inotify_event)) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const size_t nameAt = at + sizeof event;
            if (event.len > size - nameAt) break;
            at = nameAt + event.len;
            if (event.mask & IN_Q_OVERFLOW) continue;  // changes were lost; nothing to name
            auto folder = m_folders.find(event.wd);
            if (folder == m_folders.end()) continue;
            if (event.mask & IN_IGNORED) {  // the folder itself is gone
                m_folders.erase(folder);
                continue;
            }
            if (event.len == 0) continue;  // about the watched folder itself
            const std::string path = folder->second + std::string(buffer + nameAt, strnlen(buffer + nameAt, event.len));
            if (event.mask & IN_ISDIR) {
                if (event.mask & IN_CREATE) {
                    // Files written before the new folder was watched count as added.
                    WatchTree(path + "/", true, &out);
                } else if (event.mask & IN_MOVED_FROM) {
                    movedAway.emplace_back(event.cookie, path + "/");
                } else if (event.mask & IN_MOVED_TO) {
                    // A renamed folder keeps its watches under the new name; one moved in from
                    // elsewhere is watched from now on. Neither reports its files.
                    const uint32_t cookie = event.cookie;
                    auto from = std::find_if(movedAway.begin(), movedAway.end(),
                                             [cookie](const auto& m) { return m.first == cookie; });
                    if (from != movedAway.end()) {
                        Rename(from->second, path + "/");
                        movedAway.erase(from);
                    } else {
                        WatchTree(path + "/", false, nullptr);
                    }
                }
                continue;
            }
            if (event.mask & IN_CREATE) out.push_back({FolderChange::Added, path});
            else if (event.mask & IN_DELETE) out.push_back({FolderChange::Removed, path});
            else if (event.mask & (IN_MODIFY | IN_ATTRIB)) out.push_back({FolderChange::Modified, path});
            // Moves of files are renames, which are not reported.
        }
    }
    // Folders moved out of the tree are no longer watched.
    for (const auto& [cookie, relative] : movedAway) Forget(relative);
}

bool FolderWatch::WaitAny(FolderWatch* const* watches, size_t count, uint32_t ms) {
    std::vector<pollfd> fds;
    for (size_t i = 0; i < count; ++i)
        if (watches[i]) fds.push_back({watches[i]->m_fd, POLLIN, 0});
    if (fds.empty()) return false;
    const int timeout = ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms);
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace Sys
