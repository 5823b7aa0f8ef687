// Full file attributes, working folder, folder reading and file times over POSIX.
#include "Platform/Sys/sysFileInfo.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace Sys {

namespace {

// Must run directly after the failed call, while errno is still its own. The constant false lets
// callers write "call == 0 || Fail(error)".
bool Fail(std::string& error) {
    char text[256];
    // The GNU form returns the text, which may or may not be the buffer.
    error = strerror_r(errno, text, sizeof text);
    return false;
}

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::File;
    if (S_ISDIR(mode)) return FileKind::Folder;
    // Only GetEntryInfo can yield this, since stat in GetFileInfo follows links.
    if (S_ISLNK(mode)) return FileKind::Link;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    if (S_ISFIFO(mode)) return FileKind::NamedPipe;
    if (S_ISCHR(mode)) return FileKind::CharDevice;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    return FileKind::Other;
}

}  // namespace

namespace {

void FillInfo(const struct stat& st, FileInfo& out) {
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.kind = KindOf(st.st_mode);
    out.links = st.st_nlink;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.rdev = st.st_rdev;
    out.accessSeconds = st.st_atime;
    out.modificationSeconds = st.st_mtime;
    out.changeSeconds = st.st_ctime;
    out.size = uint64_t(st.st_size);
    // Counted in units of 512 bytes on Linux, not in units of blockSize.
    out.blocks = uint64_t(st.st_blocks);
    out.blockSize = uint64_t(st.st_blksize);
}

}  // namespace

bool GetFileInfo(const char* path, FileInfo& out, std::string& error) {
    struct stat st;
    if (stat(path, &st) != 0) return Fail(error);
    FillInfo(st, out);
    return true;
}

bool GetEntryInfo(const char* path, FileInfo& out, std::string& error) {
    struct stat st;
    if (lstat(path, &st) != 0) return Fail(error);
    FillInfo(st, out);
    return true;
}

// The working folder belongs to the whole process, so this changes how relative paths resolve in
// every thread.
bool ChangeFolder(const char* path, std::string& error) { return chdir(path) == 0 || Fail(error); }

bool GetWorkingFolder(std::string& out, std::string& error) {
    // With a null buffer and size 0, glibc allocates as much as the path needs, so there is no
    // length limit here; the result must be freed.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return Fail(error);
    out = cwd;
    free(cwd);
    return true;
}

bool CreateFolder(const char* path, std::string& error) {
    // Mode 0775 before the umask. Makes one level only: a missing parent is an error, unlike in
    // MakeFolders.
    return mkdir(path, S_IRWXU | S_IRWXG | S_IROTH | S_IXOTH) == 0 || Fail(error);
}

bool DeleteFolder(const char* path, std::string& error) { return rmdir(path) == 0 || Fail(error); }

bool SetFileTimes(const char* path, int64_t accessSeconds, int64_t modificationSeconds, std::string& error) {
    utimbuf times{time_t(accessSeconds), time_t(modificationSeconds)};
    return utime(path, &times) == 0 || Fail(error);
}

bool FolderReader::Open(const char* path, std::string& error) {
    // Drops a folder still open from an earlier use, so the reader can be reused without leaking
    // its handle. If the new open fails, the reader stays closed.
    Close();
    DIR* d = opendir(path);
    if (!d) return Fail(error);
    m_handle = d;
    return true;
}

bool FolderReader::Next(std::string& name) {
    if (!m_handle) return false;
    errno = 0;
    const dirent* e = readdir(static_cast<DIR*>(m_handle));
    // A read error also ends the listing with false, just like the last entry.
    if (!e) return false;
    name = e->d_name;
    return true;
}

void FolderReader::Close() {
    if (m_handle) closedir(static_cast<DIR*>(m_handle));
    // Cleared so that a second Close, such as the destructor's, does nothing.
    m_handle = nullptr;
}

}  // namespace Sys
