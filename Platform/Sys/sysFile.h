// The operating system's files and folders in the terms the native file system needs: positioned
// reads and writes, sizes, folder listings, renames without replacing, and sharing modes kept in a
// process-wide table of open files (by device and inode), since POSIX has no sharing modes of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sys {

// Why a file operation failed, independent of errno.
enum class FileError : uint8_t {
    None,
    FileNotFound,      // the last component is missing
    PathNotFound,      // a parent folder is missing, or a component is not a folder
    TooManyOpenFiles,
    AccessDenied,
    WriteProtect,      // read-only medium
    DiskFull,
    SharingViolation,  // refused by the sharing table
    AlreadyExists,
    NotEmpty,
    IsFolder,          // a folder where a file was expected
    Other,
};

// A name for FileError::x, for details in error texts.
const char* FileErrorName(FileError e);

struct FileStat {
    bool isFolder = false;
    bool ownerWritable = false;
    uint64_t size = 0;
    int64_t modificationNs = 0;  // since 1970, UTC
    int64_t creationNs = 0;      // birth time where the file system keeps it, else modification
    uint64_t device = 0;
    uint64_t inode = 0;
};

// Follows symbolic links.
FileError Stat(const char* path, FileStat& out);
bool PathExists(const char* path);
// Both paths name the same file or folder.
bool SameEntry(const char* a, const char* b);

// Open flags, the same bits as the engine's.
enum : uint32_t {
    FileRead = 0x01,
    FileWrite = 0x02,
    FileCreate = 0x04,
    FileTruncate = 0x08,
    FileShareRead = 0x10,
    FileShareWrite = 0x20,
};

// An open file, registered in the sharing table until closed.
class File {
public:
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens a file (never a folder). Create and truncate follow the usual dispositions: neither opens
    // an existing file, create alone opens or creates, truncate alone empties an existing file, both
    // always give a new empty file. Access that the sharing modes of other open files of the process
    // forbid gives SharingViolation, before anything is truncated.
    static FileError Open(const char* path, uint32_t flags, File*& out);

    FileError ReadAt(uint64_t offset, void* dst, uint32_t count, uint32_t& done);
    FileError WriteAt(uint64_t offset, const void* src, uint32_t count, uint32_t& done);
    FileError GetSize(uint64_t& out);
    FileError SetSize(uint64_t size);
    FileError Sync();

private:
    File() = default;
    int m_fd = -1;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
};

// True when the process holds the file open (delete and rename of an open file are refused).
bool IsFileOpen(const char* path);

// Names of a folder's entries, without "." and "..", in the order the system gives them.
FileError ListFolder(const char* path, std::vector<std::string>& names);

FileError MakeFolder(const char* path);
FileError RemoveFolder(const char* path);
FileError RemoveFile(const char* path);
// Fails with AlreadyExists when the new path names another existing entry.
FileError RenameNoReplace(const char* oldPath, const char* newPath);
// Moves a file over another one in a single step, then syncs the folder, so that after a crash
// the name holds the old file or the new one, and the new one once this returns.
FileError RenameReplacing(const char* oldPath, const char* newPath);
// Read-only is the owner's write bit: clearing it clears every write bit, setting it sets the owner's.
FileError SetOwnerWritable(const char* path, bool writable);

// The current working folder, without a trailing '/'.
std::string CurrentFolder();

// A time as local time in eight fields: year, month, day of week (0 Sunday), day, hour, minute,
// second, milliseconds.
void ToLocalTimeFields(int64_t nsSinceEpoch, uint16_t out[8]);

}  // namespace Sys
