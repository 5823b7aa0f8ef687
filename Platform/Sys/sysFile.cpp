// POSIX files and folders, errno mapping and the in-process sharing table.
#include "Platform/Sys/sysFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Sys {

namespace {

// ENOENT means "path not found" when a folder on the way is missing, "file not found" otherwise.
FileError NotFoundKind(const char* path) {
    // Trailing slashes go first, so "a/b/" is judged by its parent "a" and not by "a/b". A bare
    // name such as "b" has no parent to check and counts as a missing file.
    std::string parent(path);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.find_last_of('/');
    if (slash == std::string::npos) return FileError::FileNotFound;
    parent.resize(slash);
    if (parent.empty()) return FileError::FileNotFound;  // the parent is "/"
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FileError::FileNotFound;
    return FileError::PathNotFound;
}

// Turns an errno value into a FileError. The path only serves to split ENOENT into its two kinds;
// descriptor calls pass null and get FileNotFound. NotFoundKind calls stat, which may change
// errno, so after this call only the passed err can be relied on.
FileError FromErrno(int err, const char* path) {
    switch (err) {
    case 0: return FileError::None;
    case ENOENT: return path ? NotFoundKind(path) : FileError::FileNotFound;
    case ENOTDIR: return FileError::PathNotFound;
    case EACCES:
    case EPERM:
    // EBADF belongs here because writing through a descriptor opened only for reading reports it.
    case EBADF: return FileError::AccessDenied;
    case EROFS: return FileError::WriteProtect;
    case ENOSPC:
    case EDQUOT: return FileError::DiskFull;
    case EMFILE:
    case ENFILE: return FileError::TooManyOpenFiles;
    case EEXIST: return FileError::AlreadyExists;
    case ENOTEMPTY: return FileError::NotEmpty;
    case EISDIR: return FileError::IsFolder;
    default: return FileError::Other;
    }
}

FileError FillStat(const struct statx& sx, FileStat& out) {
    out.isFolder = S_ISDIR(sx.stx_mode);
    out.ownerWritable = (sx.stx_mode & S_IWUSR) != 0;
    out.size = sx.stx_size;
    out.modificationNs = int64_t(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
    // The mask tells whether the file system really supplied a birth time; without the bit
    // stx_btime must not be used.
    out.creationNs = (sx.stx_mask & STATX_BTIME)
                         ? int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
                         : out.modificationNs;
    // Major number in the high half, minor in the low: major 8, minor 1 gives 0x800000001.
    // File::Open keys the sharing table by the raw st_dev instead, so the two device values must
    // not be compared.
    out.device = (uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.inode = sx.stx_ino;
    return FileError::None;
}

// The sharing table: every open File by device and inode, with its access and sharing bits.
struct OpenEntry {
    uint32_t flags;
    // The File that made the entry. It is only compared with this in ~File, never dereferenced.
    const void* owner;
};
// Guards g_openFiles. Open holds it from the sharing check until its entry is added, so two
// threads cannot both pass the check with conflicting modes.
std::mutex g_shareLock;
// A multimap, because one file may be open several times with compatible modes. Keying by inode
// rather than path makes hard links and symbolic links to a file meet the same entries.
std::multimap<std::pair<uint64_t, uint64_t>, OpenEntry> g_openFiles;

// A handle without read or write access (attributes only) neither restricts nor is restricted.
bool SharingAllows(uint32_t held, uint32_t wanted) {
    // The check runs both ways: each side's access must be covered by the other's share bits. Held
    // 0x11 (read, share read) against wanted 0x33 fails, since writing is wanted but not shared.
    // Held 0x11 against wanted 0x01 fails as well, because the newcomer does not share the reading
    // already going on.
    const bool heldRead = held & FileRead, heldWrite = held & FileWrite;
    const bool wantRead = wanted & FileRead, wantWrite = wanted & FileWrite;
    if (!(heldRead || heldWrite) || !(wantRead || wantWrite)) return true;
    if (wantRead && !(held & FileShareRead)) return false;
    if (wantWrite && !(held & FileShareWrite)) return false;
    if (heldRead && !(wanted & FileShareRead)) return false;
    if (heldWrite && !(wanted & FileShareWrite)) return false;
    return true;
}

// Moves count bytes at offset through transfer (pread or pwrite of the bytes from index at),
// again after a signal and after a short transfer; stops early when nothing moves (end of file).
template <class Transfer>
FileError TransferAt(uint64_t offset, uint32_t count, uint32_t& done, Transfer transfer) {
    // Counts the bytes really moved and stays valid on failure. With count 100, a transfer of 60
    // followed by 0 ends with done 60 and None, so callers must compare done with count to notice
    // a short read.
    done = 0;
    while (done < count) {
        const ssize_t n = transfer(done, count - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno, nullptr);
        }
        if (n == 0) break;
        done += uint32_t(n);
    }
    return FileError::None;
}

}  // namespace

const char* FileErrorName(FileError e) {
    switch (e) {
    case FileError::None: return "none";
    case FileError::FileNotFound: return "file not found";
    case FileError::PathNotFound: return "path not found";
    case FileError::TooManyOpenFiles: return "too many open files";
    case FileError::AccessDenied: return "access denied";
    case FileError::WriteProtect: return "read-only medium";
    case FileError::DiskFull: return "disk full";
    case FileError::SharingViolation: return "sharing violation";
    case FileError::AlreadyExists: return "already exists";
    case FileError::NotEmpty: return "folder not empty";
    case FileError::IsFolder: return "is a folder";
    case FileError::Other: break;
    }
    // Reached by Other and by values outside the enum.
    return "system error";
}

FileError Stat(const char* path, FileStat& out) {
    struct statx sx;
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return FromErrno(errno, path);
    return FillStat(sx, out);
}

// Needs both paths to exist: a failed stat on either one gives false.
bool SameEntry(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Follows links, so a symbolic link whose target is gone counts as missing, as does a path that
// stat cannot reach.
bool PathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

File::~File() {
    if (m_fd < 0) return;
    {
        // The entry goes while the descriptor is still open. Until close the inode number cannot
        // be reused for a new file, so the entry cannot be mistaken for another file's.
        std::lock_guard<std::mutex> lock(g_shareLock);
        auto range = g_openFiles.equal_range({m_device, m_inode});
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second.owner == this) {
                g_openFiles.erase(it);
                // The erased iterator is invalid, so the loop must end here. Each File has just
                // one entry.
                break;
            }
        }
    }
    close(m_fd);
}

FileError File::Open(const char* path, uint32_t flags, File*& out) {
    out = nullptr;
    int mode;
    // Without read or write access the descriptor is opened read-only, yet the table keeps the
    // original flags, so such a handle stays outside the sharing rules.
    if ((flags & FileRead) && (flags & FileWrite)) mode = O_RDWR;
    else if (flags & FileWrite) mode = O_WRONLY;
    else mode = O_RDONLY;
    if (flags & FileCreate) mode |= O_CREAT;
    // Truncation waits until the sharing table agreed. Opening never waits: a FIFO opened for
    // reading would block until a writer came (a FIFO in place of a settings file would hang
    // boot); it is refused below like every file that is not a regular one.
    const int fd = open(path, mode | O_CLOEXEC | O_NONBLOCK, 0666);
    // A non-blocking open for writing gives ENXIO on a FIFO without a reader, and opening a socket
    // does too. Both get the same answer as the regular-file check below.
    if (fd < 0) return errno == ENXIO ? FileError::AccessDenied : FromErrno(errno, path);

    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved because close may overwrite errno.
        const int err = errno;
        close(fd);
        return FromErrno(err, path);
    }
    // A read-only open of a folder succeeds on POSIX, so it has to be refused here; open itself
    // refuses write access with EISDIR.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return FileError::IsFolder;
    }
    // FIFOs, sockets and devices have no size or positions: reads of them could block or never end.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return FileError::AccessDenied;
    }
    // Back to blocking transfers, which regular files have anyway.
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // cannot fail on a valid descriptor

    std::lock_guard<std::mutex> lock(g_shareLock);
    const std::pair<uint64_t, uint64_t> key(st.st_dev, st.st_ino);
    auto range = g_openFiles.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        // Every entry for this inode must agree, since a single incompatible handle is enough to
        // refuse. No File exists yet on these failure paths, so the descriptor is closed by hand.
        if (!SharingAllows(it->second.flags, flags)) {
            close(fd);
            return FileError::SharingViolation;
        }
    }
    // Runs only after the sharing check, so a refused open leaves the contents alone. EINVAL here
    // means a descriptor without write access, hence AccessDenied.
    if ((flags & FileTruncate) && ftruncate(fd, 0) != 0) {
        const int err = errno;
        close(fd);
        return err == EINVAL ? FileError::AccessDenied : FromErrno(err, path);
    }
    File* file = new File();
    file->m_fd = fd;
    file->m_device = st.st_dev;
    file->m_inode = st.st_ino;
    // Registered under the same lock as the check. The caller owns the File, and deleting it
    // removes the entry and closes the descriptor.
    g_openFiles.emplace(key, OpenEntry{flags, file});
    out = file;
    return FileError::None;
}

// Takes an explicit offset and leaves the descriptor's own position alone, so reads and writes on
// one File do not disturb each other's position.
FileError File::ReadAt(uint64_t offset, void* dst, uint32_t count, uint32_t& done) {
    auto* p = static_cast<uint8_t*>(dst);
    return TransferAt(offset, count, done,
                      [&](uint32_t at, uint32_t n, off_t position) { return pread(m_fd, p + at, n, position); });
}

FileError File::WriteAt(uint64_t offset, const void* src, uint32_t count, uint32_t& done) {
    const auto* p = static_cast<const uint8_t*>(src);
    return TransferAt(offset, count, done,
                      [&](uint32_t at, uint32_t n, off_t position) { return pwrite(m_fd, p + at, n, position); });
}

FileError File::GetSize(uint64_t& out) {
    struct stat st;
    if (fstat(m_fd, &st) != 0) return FromErrno(errno, nullptr);
    out = uint64_t(st.st_size);
    return FileError::None;
}

// Cuts the file or extends it; the added part reads as zeros.
FileError File::SetSize(uint64_t size) {
    if (ftruncate(m_fd, off_t(size)) == 0) return FileError::None;
    // A descriptor opened without write access answers EINVAL or EBADF.
    return errno == EINVAL ? FileError::AccessDenied : FromErrno(errno, nullptr);
}

FileError File::Sync() {
    if (fsync(m_fd) == 0) return FileError::None;
    return errno == EINVAL ? FileError::None : FromErrno(errno, nullptr);  // EINVAL: cannot sync, nothing to do
}

// Looks the path up by inode, so another link to an open file also gives true, and attribute-only
// handles count too. RemoveFile and the renames do not consult the table; callers have to ask here
// first.
bool IsFileOpen(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    std::lock_guard<std::mutex> lock(g_shareLock);
    return g_openFiles.count({uint64_t(st.st_dev), uint64_t(st.st_ino)}) != 0;
}

FileError ListFolder(const char* path, std::vector<std::string>& names) {
    // An empty path lists the current folder. Names are appended to what the vector already holds,
    // and those read before an error stay in it.
    DIR* dir = opendir(*path ? path : ".");
    if (!dir) return FromErrno(errno, path);
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // Taken before closedir, which may change errno.
    const int err = errno;
    closedir(dir);
    return err ? FromErrno(err, path) : FileError::None;
}

FileError MakeFolder(const char* path) {
    return mkdir(path, 0777) == 0 ? FileError::None : FromErrno(errno, path);
}

FileError RemoveFolder(const char* path) {
    if (rmdir(path) == 0) return FileError::None;
    // POSIX lets rmdir report a non-empty folder as EEXIST or ENOTEMPTY. FromErrno alone would
    // turn the first into AlreadyExists.
    return errno == EEXIST ? FileError::NotEmpty : FromErrno(errno, path);
}

FileError RemoveFile(const char* path) {
    return unlink(path) == 0 ? FileError::None : FromErrno(errno, path);
}

FileError RenameReplacing(const char* oldPath, const char* newPath) {
    // If the old path still exists, the trouble is on the new side, so that path decides between
    // the two not-found errors.
    if (rename(oldPath, newPath) != 0) return FromErrno(errno, PathExists(oldPath) ? newPath : oldPath);
    std::string folder(newPath);
    const size_t slash = folder.rfind('/');
    // The folder holding the new name: "a/b" gives "a", "b" gives "." and "/b" gives "/".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the rename has already happened, so an error means only that its durability is
    // not assured.
    if (fd < 0) return FromErrno(errno, folder.c_str());
    const bool synced = fsync(fd) == 0 || errno == EINVAL;  // EINVAL: the folder cannot be synced
    const int error = errno;
    close(fd);
    return synced ? FileError::None : FromErrno(error, folder.c_str());
}

FileError RenameNoReplace(const char* oldPath, const char* newPath) {
    // The kernel checks and renames in one step, so nothing can take the new name in between.
    if (renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return FileError::None;
    if (errno == EEXIST) {
        // Another name for the same entry (a change of letter case on a case-insensitive disk).
        struct stat a, b;
        if (stat(oldPath, &a) == 0 && stat(newPath, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            return rename(oldPath, newPath) == 0 ? FileError::None : FromErrno(errno, oldPath);
        return FileError::AlreadyExists;
    }
    // EINVAL comes from a file system without this flag and ENOSYS from a kernel without the call.
    // Only these two go on to the fallback; other errors are final.
    if (errno != EINVAL && errno != ENOSYS) return FromErrno(errno, PathExists(oldPath) ? newPath : oldPath);
    // The file system cannot refuse replacement itself.
    if (PathExists(newPath)) return FileError::AlreadyExists;
    if (rename(oldPath, newPath) == 0) return FileError::None;
    return FromErrno(errno, PathExists(oldPath) ? newPath : oldPath);
}

FileError SetOwnerWritable(const char* path, bool writable) {
    struct stat st;
    if (stat(path, &st) != 0) return FromErrno(errno, path);
    // Keeps the permission and set-id bits and drops the file type. 0664 made read-only becomes
    // 0444, and made writable again 0644: the group's write bit does not come back.
    mode_t mode = st.st_mode & 07777;
    mode = writable ? (mode | S_IWUSR) : (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
    return chmod(path, mode) == 0 ? FileError::None : FromErrno(errno, path);
}

std::string CurrentFolder() {
    std::string buf(4096, '\0');
    // Falls back to ".", which still works as a relative path, when the folder is gone or its path
    // does not fit in 4096 bytes with the terminator.
    if (!getcwd(buf.data(), buf.size())) return ".";
    buf.resize(strlen(buf.c_str()));
    if (buf.size() > 1 && buf.back() == '/') buf.pop_back();
    return buf;
}

void ToLocalTimeFields(int64_t ns, uint16_t out[8]) {
    time_t secs = time_t(ns / 1000000000);
    int64_t rest = ns % 1000000000;
    // Division truncates toward zero, so times before 1970 leave a negative rest. For ns = -1,
    // secs 0 and rest -1 become secs -1 and rest 999999999, which gives 999 milliseconds.
    if (rest < 0) {
        rest += 1000000000;
        --secs;
    }
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    localtime_r(&secs, &tmv);
    out[0] = uint16_t(tmv.tm_year + 1900);
    out[1] = uint16_t(tmv.tm_mon + 1);
    out[2] = uint16_t(tmv.tm_wday);
    out[3] = uint16_t(tmv.tm_mday);
    out[4] = uint16_t(tmv.tm_hour);
    out[5] = uint16_t(tmv.tm_min);
    out[6] = uint16_t(tmv.tm_sec);
    out[7] = uint16_t(rest / 1000000);
}

}  // namespace Sys
