// Full file attributes, the working folder, folder reading with every entry, folder creation and
// removal, and file times, with the system's own error text, for the script file-system library.
#pragma once

#include <cstdint>
#include <string>

namespace Sys {

enum class FileKind : uint8_t { File, Folder, Link, Socket, NamedPipe, CharDevice, BlockDevice, Other };

struct FileInfo {
    uint64_t device = 0;
    uint64_t inode = 0;
    FileKind kind = FileKind::Other;
    uint64_t links = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t rdev = 0;
    int64_t accessSeconds = 0;  // since 1970, UTC
    int64_t modificationSeconds = 0;
    int64_t changeSeconds = 0;
    uint64_t size = 0;
    uint64_t blocks = 0;
    uint64_t blockSize = 0;
};

// Each returns false and the system's text for the failure ("No such file or directory").
// Follows symbolic links.
bool GetFileInfo(const char* path, FileInfo& out, std::string& error);
// The same for the entry itself: a symbolic link is described, not followed.
bool GetEntryInfo(const char* path, FileInfo& out, std::string& error);
bool ChangeFolder(const char* path, std::string& error);
bool GetWorkingFolder(std::string& out, std::string& error);
bool CreateFolder(const char* path, std::string& error);
bool DeleteFolder(const char* path, std::string& error);
// Sets the access and modification times (seconds since 1970, UTC) of an existing entry.
bool SetFileTimes(const char* path, int64_t accessSeconds, int64_t modificationSeconds, std::string& error);

// Reads a folder's entries one by one, "." and ".." included, in the system's order.
class FolderReader {
public:
    FolderReader() = default;
    ~FolderReader() { Close(); }
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    bool Open(const char* path, std::string& error);
    // The next name; false at the end.
    bool Next(std::string& name);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

}  // namespace Sys
