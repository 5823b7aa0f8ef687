// The native file system over POSIX: name checks, letter-case resolution with remembered folder
// listings, file blocks with positioned transfers, sorted folder listings and time metadata.
#include "QAR/fsNative.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Sys/sysFile.h"
#include "QAR/crBytes.h"
#include "QAR/crStrID.h"
#include "QAR/crString.h"
#include "QAR/crSync.h"
#include "QAR/memBlock.h"

namespace QAR {

namespace {

// Backslashes count too, so Enum adds no second separator to a folder path such as "maps\";
// MakeOSPath turns the backslash into '/' later.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A base name (the part before the first '.') that names a device on some desktop systems.
bool IsReservedName(const char* comp, size_t len) {
    // Only the part before the first dot is compared, so "con.txt" is reserved as well, while
    // ".con" has an empty base and passes.
    size_t n = 0;
    while (n < len && comp[n] != '.') ++n;
    static const char* const kNames[] = {"con", "prn", "aux", "nul", "clock$"};
    for (const char* name : kNames)
        if (EqualNoCase(std::string_view(comp, n), name)) return true;
    // Numbered devices need exactly four characters: "com1.log" and "LPT9" are reserved, "com0"
    // and "com10" are not.
    if (n == 4 && comp[3] >= '1' && comp[3] <= '9')
        return EqualNoCase(std::string_view(comp, 3), "com") || EqualNoCase(std::string_view(comp, 3), "lpt");
    return false;
}

// Success becomes a null ErrorCat, which lets callers write "if (err = ...)" around a system call.
// Codes without a case of their own, AlreadyExists among them, collapse to the general FileSystem
// error, so a caller that must tell them apart has to test the Sys code before translating it.
ErrorCat FromSys(Sys::FileError e) {
    switch (e) {
    case Sys::FileError::None: return nullptr;
    case Sys::FileError::FileNotFound: return Err::FileNotFound;
    case Sys::FileError::PathNotFound: return Err::PathNotFound;
    case Sys::FileError::TooManyOpenFiles: return Err::TooManyOpenFiles;
    case Sys::FileError::AccessDenied:
    case Sys::FileError::IsFolder: return Err::AccessDenied;
    case Sys::FileError::WriteProtect: return Err::WriteProtect;
    case Sys::FileError::DiskFull: return Err::DiskFull;
    case Sys::FileError::SharingViolation: return Err::SharingViolation;
    default: return Err::FileSystem;
    }
}

// Gives "a/b" for "a/b/c", "/" for "/a" and an empty string for "a". The empty result is
// meaningful: Where turns it into this file system's own folder.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The result points into the buffer of path, so it is valid only while that string lives
// unchanged. A path that ends in '/' gives an empty name.
const char* LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The name comes separately because hidden is derived from its leading dot, not from the stat
// data; "." and ".." are exempt, being folder references and not dot files.
uint32_t ToAttributes(const Sys::FileStat& st, const char* name) {
    uint32_t bits = 0;
    if (st.isFolder) bits |= FS::faDirectory;
    if (!st.ownerWritable) bits |= FS::faReadOnly;
    if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) bits |= FS::faHidden;
    return bits;
}

// Folder listings keyed by folder; small, rebuilt when the folder changed.
constexpr size_t kMaxCachedFolders = 1024;

struct FolderNames {
    // The folder's own modification time when the names were taken. FindNoCase trusts the listing
    // only while the folder still shows exactly this value.
    int64_t modificationNs = 0;
    std::unordered_map<std::string, std::string> byFolded;  // folded name -> name on disk
};

class CNativeFS;

// A file of the native file system. Reads are positioned and need no lock; writes and resizes take
// the block's lock so that the bounds check and the transfer see the same size.
class CNativeBlock : public IBlock, public CFSRefCounted {
public:
    // The block takes ownership of file and deletes it with itself. The flags are kept because
    // Writable decides from them whether changes are allowed.
    CNativeBlock(Sys::File* file, uint32_t flags) : m_file(file), m_flags(flags) {}
    ~CNativeBlock() override { delete m_file; }

    ErrorCat Read(uint32_t offset, void* dst, uint32_t count) override {
        QAR_CHECK(CheckRange(offset, count));
        uint32_t done = 0;
        if (ErrorCat err = FromSys(m_file->ReadAt(offset, dst, count, done)))
            return RaiseError(err, "ReadFile failed");
        // A short transfer is an error even though the system call succeeded, so a caller that
        // sees success can rely on all count bytes of dst.
        if (done != count)
            return RaiseError(Err::FileSystem, "trying to read %d bytes, readed %d bytes", int(count), int(done));
        return nullptr;
    }

    // A write never extends the file: a range that reaches past the present end fails, so a caller
    // has to grow the file with SetSize first.
    ErrorCat Write(uint32_t offset, const void* src, uint32_t count) override {
        if (!Writable()) return RaiseError(Err::WriteProtect);
        ScopedLock lock(m_lock);
        QAR_CHECK(CheckRange(offset, count));
        uint32_t done = 0;
        if (ErrorCat err = FromSys(m_file->WriteAt(offset, src, count, done)))
            return RaiseError(err, "WriteFile failed");
        if (done != count)
            return RaiseError(Err::FileSystem, "trying to write %d bytes, written %d bytes", int(count), int(done));
        return nullptr;
    }

    // The interface has no way to report a failure here, so a size that cannot be read shows as 0.
    uint32_t GetSize() override {
        uint32_t size = 0;
        return CurrentSize(size) ? 0 : size;
    }

    ErrorCat SetSize(uint32_t size) override {
        if (!Writable()) return RaiseError(Err::WriteProtect);
        // Shares the lock with Write; otherwise a shrink could slip in between the bounds check
        // and the transfer, and the write would then grow the file again.
        ScopedLock lock(m_lock);
        if (ErrorCat err = FromSys(m_file->SetSize(size))) return RaiseError(err, "SetEndOfFile failed");
        return nullptr;
    }

    ErrorCat Flush() override {
        // A block opened only for reading has nothing to write back, so flushing it succeeds
        // without a system call.
        if (!Writable()) return nullptr;
        ScopedLock lock(m_lock);
        if (ErrorCat err = FromSys(m_file->Sync())) return RaiseError(err, "Flush failed");
        return nullptr;
    }

    void* GetData() override { return nullptr; }

private:
    bool Writable() const { return (m_flags & (OpenWrite | OpenShareWrite)) != 0; }

    // The bytes [offset, offset + count) must lie inside the file as it is now.
    ErrorCat CheckRange(uint32_t offset, uint32_t count) {
        uint32_t size = 0;
        QAR_CHECK(CurrentSize(size));
        // Written without offset + count, which could wrap in 32 bits: 0xFFFFFFF0 + 0x20 gives
        // 0x10. The test count > size comes first so that size - count cannot go below zero. With
        // size 100, offset 90 and count 20 fail because 90 > 80, while offset 100 and count 0
        // pass.
        if (offset > size || count > size || offset > size - count)
            return RaiseError(Err::FileSystem, "Bounding check error");
        return nullptr;
    }

    // Files beyond 4 GiB show their first 4 GiB through the 32-bit interface.
    ErrorCat CurrentSize(uint32_t& out) {
        uint64_t size = 0;
        if (ErrorCat err = FromSys(m_file->GetSize(size))) return RaiseError(err, "GetFileSize failed");
        // Clamping matters because a plain cast would keep just the low 32 bits and show a file of
        // 4 GiB + 10 bytes as 10 bytes long.
        out = size > UINT32_MAX ? UINT32_MAX : uint32_t(size);
        return nullptr;
    }

    Sys::File* m_file;
    uint32_t m_flags;
    CriticalSection m_lock;
};

// A folder listing taken whole at creation, sorted by folded name, without names that begin with '.'.
class CNativeEnum : public FS::IEnum, public CFSRefCounted {
public:
    // Expects names already filtered and sorted, as Enum passes them. folderPart is the caller's
    // spelling with its separator and goes into the full paths; osFolder is the resolved folder
    // used for the stat calls.
    CNativeEnum(std::string folderPart, std::string osFolder, std::vector<std::string> names)
        : m_folderPart(std::move(folderPart)), m_osFolder(std::move(osFolder)), m_names(std::move(names)) {
        SetCurrent();
    }

    bool IsValid() override { return m_index < m_names.size(); }
    // Stepping from the last entry succeeds and leaves the enumerator invalid; only a further call
    // fails.
    ErrorCat Next() override {
        if (!IsValid()) return RaiseError(Err::FileSystem, "enum is not valid");
        ++m_index;
        SetCurrent();
        return nullptr;
    }
    const char* GetName() override { return IsValid() ? m_names[m_index].c_str() : ""; }
    // The pointer refers to a string that SetCurrent replaces, so it must be copied if it is
    // needed after Next.
    const char* GetFullPath() override { return m_fullPath.c_str(); }
    uint32_t GetAttributes() override {
        if (!IsValid()) return 0;
        // The stat is delayed until somebody asks and is done at most once per entry, so a walk
        // that needs names alone costs no system call per file. A failed stat is remembered too,
        // as 0.
        if (!m_haveAttributes) {
            Sys::FileStat st;
            m_attributes = Sys::Stat(PathJoin(m_osFolder, m_names[m_index]).c_str(), st) == Sys::FileError::None
                               ? ToAttributes(st, m_names[m_index].c_str())
                               : 0;
            m_haveAttributes = true;
        }
        return m_attributes;
    }

private:
    // Has to run after each change of m_index, because it both rebuilds the full path and discards
    // the attributes of the previous entry.
    void SetCurrent() {
        m_haveAttributes = false;
        m_fullPath = IsValid() ? m_folderPart + m_names[m_index] : std::string();
    }

    std::string m_folderPart;
    std::string m_osFolder;
    std::vector<std::string> m_names;
    size_t m_index = 0;
    std::string m_fullPath;
    bool m_haveAttributes = false;
    uint32_t m_attributes = 0;
};

// Path operations share one route: MakeOSPath checks the name and unifies the slashes, Resolve
// swaps in the letter case found on disk, and Where places the result inside m_folder for the
// system call. Operations that change a folder then call Learn or Forget to keep the remembered
// listings in step.
class CNativeFS : public IFileSystem, public CFSRefCounted {
public:
    explicit CNativeFS(std::string folder) : m_folder(std::move(folder)) {}

    void SetCaseCache(bool enabled) {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        m_cacheEnabled = enabled;
        // Cleared in both directions: switching off leaves no listing for FindNoCase to use, and
        // switching on starts from fresh ones.
        m_cache.clear();
    }

    ErrorCat Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) override {
        std::string os;
        QAR_CHECK(ToOS(path, os));
        // Resolve must run before the open, since afterwards a newly created file could not be
        // told from one that was there already.
        const bool existed = Resolve(os);
        Sys::File* file = nullptr;
        // Only these six bits reach the system layer; the block below still receives the complete
        // flags.
        const uint32_t sysFlags = flags & (OpenRead | OpenWrite | OpenCreate | OpenTruncate | OpenShareRead | OpenShareWrite);
        if (ErrorCat err = FromSys(Sys::File::Open(Where(os).c_str(), sysFlags, file)))
            return RaiseError(err, "CreateFile failed with file %s", path);
        // The path was missing and yet the open succeeded, so the file is new and its name joins
        // the remembered listing.
        if (!existed) Learn(os);
        out = new CNativeBlock(file, flags);
        return nullptr;
    }

    ErrorCat Enum(RCPtr<FS::IEnum>& out, const char* path) override {
        std::string folderPart(path);
        // Entry paths are formed by plain concatenation, so "maps" must become "maps/". An empty
        // path stays empty, and its entries then have their bare names as full paths.
        if (!folderPart.empty() && !IsSeparator(folderPart.back())) folderPart += '/';
        std::vector<std::string> names;
        std::string os;
        ErrorCat err = ToOS(folderPart.c_str(), os);
        if (!err) {
            Resolve(os);
            err = FromSys(Sys::ListFolder(Where(os).c_str(), names));
            if (err) err = RaiseError(err, "FindFirstFileW failed for %s", path);
        }
        names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                    names.end());
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const std::string fa = ToLowerCase(a), fb = ToLowerCase(b);
            // Names equal after folding are ordered by their exact bytes, so "README" comes before
            // "Readme" whatever order the system listed them in.
            return fa != fb ? fa < fb : a < b;
        });
        // The enumerator is handed out even after a failure; it is then not valid.
        out = new CNativeEnum(folderPart, Where(os), std::move(names));
        return err;
    }

    bool Exists(const char* path) override {
        std::string os;
        ErrorCat err = nullptr;
        os = MakeOSPath(path, err);
        // A name that fails the checks counts as not existing; the caller sees no error.
        return !err && Resolve(os);
    }

    uint64_t GetSize(const char* path) override {
        std::string os;
        ErrorCat err = nullptr;
        os = MakeOSPath(path, err);
        if (err || !Resolve(os)) return 0;
        Sys::FileStat st;
        // Missing paths, folders and failures all give 0, so this value alone does not distinguish
        // them from an empty file.
        if (Sys::Stat(Where(os).c_str(), st) != Sys::FileError::None || st.isFolder) return 0;
        return st.size;
    }

    ErrorCat Delete(const char* path) override {
        std::string os;
        QAR_CHECK(ToOS(path, os));
        Resolve(os);
        Sys::FileStat st;
        if (ErrorCat err = FromSys(Sys::Stat(Where(os).c_str(), st)))
            return RaiseError(err, "GetFileAttributes failed for %s", path);
        if (st.isFolder) {
            if (ErrorCat err = FromSys(Sys::RemoveFolder(Where(os).c_str())))
                return RaiseError(err, "RemoveDirectory failed for %s", path);
            // Listings of the removed folder and of those below it would otherwise stay keyed
            // under paths that no longer exist, or that a new folder may take over.
            Forget(os, true);
        } else {
            // An open file keeps its name, as on systems whose handles lock it.
            if (Sys::IsFileOpen(Where(os).c_str()))
                return RaiseError(Err::SharingViolation, "DeleteFile failed for %s", path);
            if (ErrorCat err = FromSys(Sys::RemoveFile(Where(os).c_str())))
                return RaiseError(err, "DeleteFile failed for %s", path);
        }
        // Dropped explicitly instead of relying on the modification time, which can stay equal
        // when two changes fall within one step of the file system's clock.
        Forget(ParentOf(os), false);
        return nullptr;
    }

    ErrorCat Rename(const char* oldPath, const char* newPath) override {
        std::string osNew, osOld;
        QAR_CHECK(ToOS(newPath, osNew));
        QAR_CHECK(ToOS(oldPath, osOld));
        Resolve(osOld);
        // The new name keeps its letter case: renaming a.txt to A.txt changes the case on disk.
        std::string existing = osNew;
        // The target counts as taken only if it is a different entry from the source. For a.txt to
        // A.txt the lookup of A.txt finds a.txt itself, so the rename goes on.
        const bool taken = Resolve(existing) && !Sys::SameEntry(Where(existing).c_str(), Where(osOld).c_str());
        std::string parent = ParentOf(osNew);
        // Only the parent is resolved. Resolving the whole new path would turn A.txt back into the
        // a.txt on disk and make a case-only rename do nothing.
        if (!parent.empty()) Resolve(parent);
        osNew = PathJoin(parent, LastComponent(osNew));
        ErrorCat err = nullptr;
        if (taken) err = Err::FileSystem;
        else if (Sys::IsFileOpen(Where(osOld).c_str())) err = Err::SharingViolation;
        else err = FromSys(Sys::RenameNoReplace(Where(osOld).c_str(), Where(osNew).c_str()));
        if (err) return RaiseError(err, "MoveFile failed to move %s to %s", oldPath, newPath);
        // The source may be a folder, so listings kept under its old path go as well; both parents
        // follow, since one lost a name and the other gained one.
        Forget(osOld, true);
        Forget(ParentOf(osOld), false);
        Forget(ParentOf(osNew), false);
        return nullptr;
    }

    ErrorCat GetAttributes(uint32_t& out, const char* path) override {
        std::string os;
        QAR_CHECK(ToOS(path, os));
        Resolve(os);
        Sys::FileStat st;
        if (ErrorCat err = FromSys(Sys::Stat(Where(os).c_str(), st)))
            return RaiseError(err, "GetFileAttributes failed for %s", path);
        out = ToAttributes(st, LastComponent(os));
        return nullptr;
    }

    // Hidden follows the name (a leading '.'), so only read-only really changes.
    ErrorCat SetAttributes(const char* path, uint32_t set, uint32_t clear) override {
        const uint32_t changeable = FS::faReadOnly | FS::faHidden;
        // Checked before the disk is touched, so a request with an unsupported bit changes
        // nothing. The hidden bit is accepted but has no effect.
        if ((set | clear) & ~changeable) return RaiseError(Err::FileSystem, "not supported attribs");
        std::string os;
        QAR_CHECK(ToOS(path, os));
        Resolve(os);
        Sys::FileStat st;
        if (ErrorCat err = FromSys(Sys::Stat(Where(os).c_str(), st)))
            return RaiseError(err, "GetFileAttributes failed for %s", path);
        bool readOnly = !st.ownerWritable;
        if (set & FS::faReadOnly) readOnly = true;
        // Applied after set, so clear wins when read-only appears in both masks.
        if (clear & FS::faReadOnly) readOnly = false;
        if (readOnly != !st.ownerWritable) {
            if (ErrorCat err = FromSys(Sys::SetOwnerWritable(Where(os).c_str(), !readOnly)))
                return RaiseError(err, "SetFileAttributes failed for %s", path);
        }
        return nullptr;
    }

    ErrorCat CreateDirectory(const char* path) override {
        std::string os;
        QAR_CHECK(ToOS(path, os));
        Resolve(os);
        Sys::FileError e = Sys::MakeFolder(Where(os).c_str());
        // A missing parent is the one failure worth repairing. For "a/b/c" with nothing on disk
        // the calls descend to "a", then create "a", "a/b" and "a/b/c" on the way back.
        if (e == Sys::FileError::PathNotFound || e == Sys::FileError::FileNotFound) {
            const char* slash = strrchr(path, '/');
            // The slash must not be the first character, or the parent of "/x" would be an empty
            // path.
            if (slash && slash > path) {
                const std::string parent(path, slash - path);
                QAR_CHECK(CreateDirectory(parent.c_str()));
                // Starts again from the caller's path, because the first Resolve rewrote os and
                // the parent's names can now be matched against folders that exist.
                QAR_CHECK(ToOS(path, os));
                Resolve(os);
            }
            e = Sys::MakeFolder(Where(os).c_str());
        }
        // A folder that is already there counts as success, which makes repeated calls harmless.
        // The Sys code is tested here because FromSys would turn AlreadyExists into an ordinary
        // error.
        if (e != Sys::FileError::None && e != Sys::FileError::AlreadyExists)
            return RaiseError(FromSys(e), "CreateDirectory failed for %s", path);
        if (e == Sys::FileError::None) Learn(os);
        return nullptr;
    }

    ErrorCat Reserved1(const char*, uint32_t, uint32_t) override { return nullptr; }
    ErrorCat Reserved2(const char*, uint32_t, uint32_t) override { return nullptr; }

    ErrorCat GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) override {
        out.Reset();
        const bool osPath = key == MetaKeyOSPath();
        const bool created = key == MetaKeyCreationTime();
        // An unknown key is not an error: the call succeeds and leaves out empty, so callers have
        // to test the block as well as the result.
        if (!osPath && !created && !(key == MetaKeyModificationTime())) return nullptr;
        std::string os;
        QAR_CHECK(ToOS(path, os));
        Resolve(os);
        std::string where = Where(os);
        if (osPath) {
            // The path key gives an absolute path, so a relative one is completed with the current
            // folder. The file need not exist, as nothing is opened or examined for this key.
            if (where.empty() || where[0] != '/') where = PathJoin(Sys::CurrentFolder(), where);
            RCPtr<CMemBlock> block = CreateMemBlock(256);
            QAR_CHECK(block->SetSize(uint32_t(where.size())));
            QAR_CHECK(block->Write(0, where.data(), uint32_t(where.size())));
            out = block;
            return nullptr;
        }
        Sys::FileStat st;
        if (ErrorCat err = FromSys(Sys::Stat(where.c_str(), st)))
            return RaiseError(err, "CreateFileW failed for %s", path);
        uint16_t fields[8];
        Sys::ToLocalTimeFields(created ? st.creationNs : st.modificationNs, fields);
        uint8_t bytes[16];
        // Eight fields of two bytes fill the 16-byte block, each stored low byte first whatever
        // the byte order of the machine.
        for (int i = 0; i < 8; ++i) StoreLE16(bytes + i * 2, fields[i]);
        RCPtr<CMemBlock> block = CreateMemBlock(256);
        QAR_CHECK(block->SetSize(16));
        QAR_CHECK(block->Write(0, bytes, 16));
        out = block;
        return nullptr;
    }

    // Metadata is accepted and dropped: the call reports success but stores nothing.
    ErrorCat SetMetadata(const char*, const StrID&, IBlock*) override { return nullptr; }
    ErrorCat Flush() override { return nullptr; }
    // This file system stands on no other one, so the base is always null; the returned reference
    // is the caller's own out.
    RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) override {
        out.Reset();
        return out;
    }

private:
    ErrorCat ToOS(const char* path, std::string& os) {
        ErrorCat err = nullptr;
        os = MakeOSPath(path, err);
        return err;
    }

    // The path handed to the system: relative paths are taken inside this file system's folder.
    std::string Where(const std::string& os) const {
        // With the folder "base", "a" becomes "base/a", an empty path becomes "base" and "/x"
        // stays "/x". With no folder set, an empty path becomes ".", since system calls do not
        // accept an empty name.
        if (m_folder.empty() || (!os.empty() && os[0] == '/')) return os.empty() ? std::string(".") : os;
        return os.empty() ? m_folder : PathJoin(m_folder, os);
    }

    // Turns os into the names on disk, component by component, where the exact name is missing but
    // one that differs in letter case exists. True when the whole path exists; otherwise the missing
    // components stay as given (a file or folder about to be created).
    bool Resolve(std::string& os) {
        // The exact spelling is tried first, so a correctly written path costs one check and no
        // folder listing.
        if (Sys::PathExists(Where(os).c_str())) return true;
        std::string done;  // resolved prefix, relative like os
        size_t pos = 0;
        if (!os.empty() && os[0] == '/') {
            done = "/";
            pos = 1;
        }
        while (pos < os.size()) {
            size_t end = os.find('/', pos);
            if (end == std::string::npos) end = os.size();
            const std::string comp = os.substr(pos, end - pos);
            if (!comp.empty()) {
                std::string next = PathJoin(done, comp);
                // "." and ".." are taken as they are, because they stand for folders and have no
                // letter case to look up.
                if (comp != "." && comp != ".." && !Sys::PathExists(Where(next).c_str())) {
                    std::string onDisk;
                    if (!FindNoCase(done, comp, onDisk)) {
                        // The part already resolved is kept even on failure. With "data/Maps" on
                        // disk, "Data/maps/new.txt" becomes "data/Maps/new.txt", so a new file
                        // lands in the existing folder and not in a second one that differs in
                        // case.
                        os = done.empty() ? os.substr(pos) : PathJoin(done, os.substr(pos));
                        return false;
                    }
                    next = PathJoin(done, onDisk);
                }
                done = std::move(next);
            }
            pos = end + 1;
        }
        // The loop skips empty components and thereby loses a trailing slash, so it is put back
        // here.
        if (!os.empty() && os.back() == '/' && (done.empty() || done.back() != '/')) done += '/';
        os = std::move(done);
        return true;
    }

    // Looks a name up in its folder without regard to ASCII letter case.
    bool FindNoCase(const std::string& folder, const std::string& name, std::string& onDisk) {
        const std::string where = Where(folder);
        // The time is read before the names are listed. If the folder changes in between, the
        // stored time is too old and the next lookup lists again; in the other order a stale
        // listing could pass as current.
        Sys::FileStat st;
        if (Sys::Stat(where.c_str(), st) != Sys::FileError::None || !st.isFolder) return false;
        const std::string folded = ToLowerCase(name);
        std::lock_guard<std::mutex> lock(m_cacheLock);
        auto it = m_cache.find(where);
        if (it == m_cache.end() || it->second.modificationNs != st.modificationNs) {
            std::vector<std::string> names;
            if (Sys::ListFolder(where.c_str(), names) != Sys::FileError::None) return false;
            FolderNames listing;
            listing.modificationNs = st.modificationNs;
            for (std::string& n : names) {
                // Of names that differ only in case, the smallest wins, so the choice is stable.
                auto [slot, added] = listing.byFolded.emplace(ToLowerCase(n), n);
                // "README" replaces "Readme" because 'E' sorts before 'e'. Without this the winner
                // would depend on the order in which the system lists the folder.
                if (!added && n < slot->second) slot->second = n;
            }
            // With the cache off, the listing serves this one lookup and is thrown away.
            if (!m_cacheEnabled) {
                auto found = listing.byFolded.find(folded);
                if (found == listing.byFolded.end()) return false;
                onDisk = found->second;
                return true;
            }
            // The whole cache is emptied at the limit; there is no record of which listings were
            // used last. This invalidates the iterator, which is why the next line takes a new one
            // from the insertion.
            if (m_cache.size() >= kMaxCachedFolders) m_cache.clear();
            it = m_cache.insert_or_assign(where, std::move(listing)).first;
        }
        auto found = it->second.byFolded.find(folded);
        if (found == it->second.byFolded.end()) return false;
        onDisk = found->second;
        return true;
    }

    // Adds a name this file system has just created to its folder's remembered listing, so that a
    // run of creations in one folder (an unpacked pack) does not list the folder again after each.
    // The listing was current when the name was looked up before the creation; a change made by
    // someone else in between is missed until the folder changes again, as with any cached listing.
    void Learn(const std::string& os) {
        // Must form the same key as FindNoCase does from its resolved folder, so os has to be
        // resolved before it comes here.
        const std::string where = Where(ParentOf(os));
        const std::string name = LastComponent(os);
        Sys::FileStat st;
        const bool folderKnown = Sys::Stat(where.c_str(), st) == Sys::FileError::None;
        std::lock_guard<std::mutex> lock(m_cacheLock);
        auto it = m_cache.find(where);
        if (it == m_cache.end()) return;
        // Without a folder time or a name the listing cannot be brought up to date, so it is
        // dropped and the next lookup builds it again.
        if (!folderKnown || name.empty()) {
            m_cache.erase(it);
            return;
        }
        auto [slot, added] = it->second.byFolded.emplace(ToLowerCase(name), name);
        // Applies the same smallest-name rule as FindNoCase, so an updated listing answers just as
        // a fresh one would.
        if (!added && name < slot->second) slot->second = name;
        // Creating the entry changed the folder's time. Without taking over the new value, the
        // next lookup would see a mismatch and list the folder again.
        it->second.modificationNs = st.modificationNs;
    }

    // Drops the remembered listing of a folder after a change inside it (and, for a folder that was
    // removed or renamed, the listings below it).
    void Forget(const std::string& os, bool withChildren) {
        const std::string where = Where(os);
        std::lock_guard<std::mutex> lock(m_cacheLock);
        m_cache.erase(where);
        if (!withChildren) return;
        // The slash keeps siblings apart: forgetting "data/map" drops "data/map/x" but not
        // "data/maps".
        const std::string prefix = where + "/";
        for (auto it = m_cache.begin(); it != m_cache.end();)
            it = it->first.compare(0, prefix.size(), prefix) == 0 ? m_cache.erase(it) : std::next(it);
    }

    std::string m_folder;
    // Guards m_cache and m_cacheEnabled. FindNoCase, Learn and Forget lock it themselves and
    // std::mutex is not recursive, so none of them may be called while it is held.
    std::mutex m_cacheLock;
    bool m_cacheEnabled = true;
    std::unordered_map<std::string, FolderNames> m_cache;
};

}  // namespace

// Checks the path and changes nothing but the backslashes. An empty result is also the valid form
// of an empty path, so callers have to look at err and not at the string.
std::string MakeOSPath(const char* path, ErrorCat& err) {
    err = nullptr;
    std::string out(path ? path : "");
    for (char& c : out)
        if (c == '\\') c = '/';
    // One leading "/", "./" or "../" is exempt from the component checks. Otherwise "../" would be
    // refused for ending with a dot.
    size_t s = 0;
    if (out.compare(0, 1, "/") == 0) s = 1;
    else if (out.compare(0, 2, "./") == 0) s = 2;
    else if (out.compare(0, 3, "../") == 0) s = 3;

    const size_t n = out.size();
    while (s < n && out[s] == '/') ++s;
    while (s < n) {
        size_t e = s + 1;
        while (e < n && out[e] != '/') ++e;
        const char* comp = out.c_str() + s;
        const size_t len = e - s;
        for (size_t i = 0; i < len; ++i) {
            // Read as unsigned so that UTF-8 bytes from 0x80 up are not negative and do not fall
            // under the control character test.
            const unsigned char c = uint8_t(comp[i]);
            if (c < 0x20 || strchr("\"*:<>?|", c)) {
                err = RaiseError(Err::InvalidChar, "file %s, char %c", path, c);
                return std::string();
            }
        }
        size_t next = e;
        while (next < n && out[next] == '/') ++next;
        // Only the last component may not end with a dot, and trailing slashes do not hide it:
        // "dir/a." and "dir/a./" fail, "a./b" passes.
        if (next == n && comp[len - 1] == '.') {
            err = RaiseError(Err::EndsWithDot, "file %s", path);
            return std::string();
        }
        // A space at either end of any component is refused, and both cases report the same error.
        if (comp[0] == ' ' || comp[len - 1] == ' ') {
            err = RaiseError(Err::BeginsWithSpace, "file %s", path);
            return std::string();
        }
        if (IsReservedName(comp, len)) {
            err = RaiseError(Err::ReservedWinName, "file %s", path);
            return std::string();
        }
        s = next;
    }
    return out;
}

std::string ToEnginePath(const char* path) {
    std::string out(path ? path : "");
    // A leading double backslash, the start of a network path, is kept: "\\host\dir" becomes
    // "\\host/dir".
    const size_t keep = out.compare(0, 2, "\\\\") == 0 ? 2 : 0;
    for (size_t i = keep; i < out.size(); ++i)
        if (out[i] == '\\') out[i] = '/';
    return out;
}

ErrorCat CreateNativeFS(RCPtr<IFileSystem>& out, const char* folder) {
    // Trailing slashes go so that paths and cache keys are joined uniformly; the size test
    // preserves the root "/". A null or empty folder means the current folder, through Where.
    std::string base(folder ? folder : "");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    out = new CNativeFS(std::move(base));
    return nullptr;
}

void SetNativeCaseCache(IFileSystem* nativeFS, bool enabled) {
    // A null pointer or another kind of file system fails the cast and is left alone.
    if (auto* fs = dynamic_cast<CNativeFS*>(nativeFS)) fs->SetCaseCache(enabled);
}

}  // namespace QAR
