// Notification of changed files in a folder tree, over inotify: one watch per sub-folder, and
// sub-folders that appear later are watched as they appear. Changes are read without waiting.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Sys {

enum class FolderChange : uint8_t {
    Added,     // a file was created (or found in a sub-folder that just appeared)
    Modified,  // a file's content or time stamps changed
    Removed,   // a file was deleted
};

struct FolderChangeEvent {
    FolderChange kind;
    // The file's path relative to the watched folder, '/'-separated.
    std::string name;
};

// Watches one folder and everything below it. Only files are reported; renames are not reported
// (a renamed folder is watched again under its new name).
class FolderWatch {
public:
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Null when the folder cannot be watched (missing, not a folder, no notification instance).
    static FolderWatch* Open(const char* folder);

    // Appends every change that has arrived since the last call; never waits.
    void Read(std::vector<FolderChangeEvent>& out);

    // Waits up to ms milliseconds until one of the watches has changes to read; true when one has.
    static bool WaitAny(FolderWatch* const* watches, size_t count, uint32_t ms);

private:
    FolderWatch() = default;
    // Watches a folder below the root (relative path ending in '/', or empty for the root) and,
    // when report is set, appends its files as added; recurses into its sub-folders.
    void WatchTree(const std::string& relative, bool report, std::vector<FolderChangeEvent>* out);
    // Stops watching a folder and everything below it.
    void Forget(const std::string& relative);
    // A folder of the tree was renamed: its watches and those below it take the new name.
    void Rename(const std::string& from, const std::string& to);

    int m_fd = -1;
    std::string m_root;  // with a trailing '/'
    // Watch descriptor -> folder relative to the root ("" or ending in '/').
    std::unordered_map<int, std::string> m_folders;
};

}  // namespace Sys
