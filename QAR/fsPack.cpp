// Pack directories (parsed and checked when loaded, cached by path), files as pool blocks with
// sharing rules, snapshot enumerators, renames and deletes.
#include "QAR/fsPack.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "QAR/crBytes.h"
#include "QAR/crStrID.h"
#include "QAR/crString.h"
#include "QAR/memBlock.h"

namespace QAR {

namespace {

// a equals b or continues it after a '/', without regard to case; "" is the prefix of everything.
bool HasPrefix(const std::string& a, const std::string& b) {
    if (b.empty()) return true;
    // The size test comes first because both the substr comparison and the index a[b.size()] rely
    // on it. "data/maps" continues "data" because a[4] is '/', while "database" has 'b' there and
    // does not.
    return a.size() >= b.size() && EqualNoCase(std::string_view(a).substr(0, b.size()), b) &&
           (a.size() == b.size() || a[b.size()] == '/');
}

// Parent and name: the split is at the last '/' that is not the final character.
void SplitParent(const std::string& path, std::string& parent, std::string& name) {
    size_t slash = std::string::npos;
    // Stopping one short of the end keeps a trailing '/' inside the name: "a/b/" splits into "a"
    // and "b/", "a/b/c" into "a/b" and "c". Callers that accept folder paths run FolderPath first.
    for (size_t i = 0; i + 1 < path.size(); ++i)
        if (path[i] == '/') slash = i;
    if (slash == std::string::npos) {
        parent.clear();
        name = path;
    } else {
        parent = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

// Folder paths are taken with or without one trailing '/'.
std::string FolderPath(const char* path) {
    // Null counts as the root, whose path is the empty string. One '/' is removed at most, so
    // "a//" becomes "a/".
    std::string p(path ? path : "");
    if (!p.empty() && p.back() == '/') p.pop_back();
    return p;
}

// One directory record. The handle names the pool block that holds the file's contents or, for a
// folder, the folder's own list of records.
struct Entry {
    uint32_t handle;
    uint32_t attributes;
    std::string name;
};

// One resolved directory: its entries in stored order.
class CDir : public CFSRefCounted {
public:
    CDir(IPool* pool, uint32_t handle, std::string path, std::vector<uint32_t> lineage)
        : m_pool(pool), handle(handle), path(std::move(path)), lineage(std::move(lineage)) {}
    ~CDir() override {
        // Letting go of a directory is what saves it: when the last reference disappears, for
        // instance after eviction from the cache, pending changes are written here. A destructor
        // cannot return an error, so the result goes to QAR_REPORT.
        QAR_REPORT(WriteBack());
    }

    // Reads and checks the directory block: every entry must lie inside it.
    ErrorCat Load() {
        RCPtr<IBlock> block;
        QAR_CHECK(m_pool->OpenBlock(block, handle));
        std::vector<uint8_t> bytes(block->GetSize());
        QAR_CHECK(block->Read(0, bytes.data(), uint32_t(bytes.size())));
        // Records follow one another without a count or padding: 4 bytes of handle, 4 of
        // attributes, 2 of name length, then the name without a terminator. "maps" therefore takes
        // 14 bytes, and an empty block is an empty directory.
        ByteReader in(bytes.data(), bytes.size());
        while (!in.AtEnd()) {
            uint32_t h = 0, a = 0;
            uint16_t len = 0;
            const uint8_t* name = nullptr;
            // The reads run left to right and stop at the first failure, so len is known before
            // the name is taken. An empty name is rejected as well, matching the rule Add applies.
            // On failure dirty is still false, so a half-read list is not written back.
            if (!in.ReadU32(h) || !in.ReadU32(a) || !in.ReadU16(len) || len == 0 || !in.ReadSpan(name, len))
                return RaiseError(Err::InvalidFormat, "damaged directory '%s'", path.c_str());
            entries.push_back(Entry{h, a, std::string(reinterpret_cast<const char*>(name), len)});
        }
        return nullptr;
    }

    // Rewrites the whole block from the entries in the layout Load reads. It does nothing for an
    // unchanged directory, so Flush can call it on the entire cache cheaply.
    ErrorCat WriteBack() {
        if (!dirty) return nullptr;
        std::vector<uint8_t> bytes;
        for (const Entry& e : entries) {
            const size_t at = bytes.size();
            bytes.resize(at + 10 + e.name.size());
            // The pointer is taken after the resize, which may move the buffer, and is good for
            // this one record.
            uint8_t* p = &bytes[at];
            StoreLE32(p, e.handle);
            StoreLE32(p + 4, e.attributes);
            StoreLE16(p + 8, uint16_t(e.name.size()));
            memcpy(p + 10, e.name.data(), e.name.size());
        }
        RCPtr<IBlock> block;
        QAR_CHECK(m_pool->OpenBlock(block, handle));
        // The size is set before writing so that a shorter list leaves no old bytes behind it;
        // Load parses up to the end of the block and would read them as further records.
        QAR_CHECK(block->SetSize(uint32_t(bytes.size())));
        QAR_CHECK(block->Write(0, bytes.data(), uint32_t(bytes.size())));
        // Cleared after the write has succeeded, so a failed attempt is tried again at the next
        // Flush or when the directory is released.
        dirty = false;
        return nullptr;
    }

    // Linear search without regard to case, giving the first match or -1. The index holds until
    // entries is next changed.
    int Find(const std::string& name) const {
        for (size_t i = 0; i < entries.size(); ++i)
            if (EqualNoCase(entries[i].name, name)) return int(i);
        return -1;
    }

    // Appends an entry, allocating a new pool block when h is 0. It does not look for duplicates:
    // callers run Find first. The new entry is the last one, which Open and Resolve rely on to
    // pick it up again.
    ErrorCat Add(const std::string& name, uint32_t attributes, uint32_t h) {
        if (name.empty() || name.size() > kPackMaxNameLength)
            return RaiseError(Err::FileSystem, "invalid name %s or name length %d", name.c_str(), int(name.size()));
        // Allocation precedes the push_back, so a failure here leaves the listing unchanged.
        if (h == 0) QAR_CHECK(m_pool->NewBlock(h));
        entries.push_back(Entry{h, attributes, name});
        dirty = true;
        return nullptr;
    }

    // A counted reference, because the destructor may still have to write through the pool.
    RCPtr<IPool> m_pool;
    uint32_t handle;
    std::string path;               // inside the pack, no leading or trailing '/'
    // Passed on to LoadDir for a child folder, which uses it to detect loops.
    std::vector<uint32_t> lineage;  // handles from the root down to this directory
    std::vector<Entry> entries;
    // Must be set by whoever edits entries. CPackFS changes the list directly in Delete, Rename
    // and SetAttributes, and a change without this mark would not reach the pool.
    bool dirty = false;
};

class CPackFS;

// An open file as the caller sees it: the pool block plus the flags it was opened with. Opens of
// one file with different flags get separate objects over the same m_block, so they see each
// other's data while keeping their own write permission.
class CPackBlock : public IBlock, public CFSRefCounted {
public:
    CPackBlock(CPackFS* pack, uint32_t handle, IBlock* block, uint32_t flags);
    ~CPackBlock() override;

    ErrorCat Read(uint32_t offset, void* dst, uint32_t count) override { return m_block->Read(offset, dst, count); }
    // A file opened without write access refuses changes.
    ErrorCat Write(uint32_t offset, const void* src, uint32_t count) override {
        if (!(flags & OpenWrite)) return RaiseError(Err::WriteProtect);
        return m_block->Write(offset, src, count);
    }
    uint32_t GetSize() override { return m_block->GetSize(); }
    ErrorCat SetSize(uint32_t size) override {
        if (!(flags & OpenWrite)) return RaiseError(Err::WriteProtect);
        return m_block->SetSize(size);
    }
    ErrorCat Flush() override { return m_block->Flush(); }
    void* GetData() override { return m_block->GetData(); }

    // Keeps the pack alive while a file is open. Being declared before m_block, it is released
    // after it.
    RCPtr<CPackFS> m_pack;
    // Identifies the file independently of its path, so a rename does not disturb an open file and
    // the sharing checks still find it.
    uint32_t handle;
    RCPtr<IBlock> m_block;
    uint32_t flags;
};

// Walks a copy of a folder's entries, so creating, deleting or renaming files during the walk
// neither skips nor repeats anything. Only the folder's path is kept up to date, by Rename.
class CPackEnum : public FS::IEnum, public CFSRefCounted {
public:
    CPackEnum(CPackFS* pack, std::string path, std::vector<Entry> entries);
    ~CPackEnum() override;

    bool IsValid() override { return m_index < m_entries.size(); }
    ErrorCat Next() override {
        if (!IsValid()) return RaiseError(Err::FileSystem, "enum is not valid");
        ++m_index;
        return nullptr;
    }
    const char* GetName() override { return IsValid() ? m_entries[m_index].name.c_str() : ""; }
    const char* GetFullPath() override {
        if (!IsValid()) return "";
        // The text is built from the current path at each call and kept in m_fullPath, so the
        // returned pointer is good until the next call or the end of the enumerator.
        m_fullPath = PathJoin(path, m_entries[m_index].name);
        return m_fullPath.c_str();
    }
    uint32_t GetAttributes() override { return IsValid() ? m_entries[m_index].attributes : 0; }

    RCPtr<CPackFS> m_pack;
    // Public because Rename rewrites it when the folder or one of its parents moves, and Delete
    // compares it to refuse removing a folder being listed.
    std::string path;

private:
    std::vector<Entry> m_entries;
    size_t m_index = 0;
    std::string m_fullPath;
};

// Paths are turned into CDir objects by Resolve, and operations edit those in memory and mark them
// dirty. Directory changes reach the pool at Flush or when a CDir is released, so until then the
// cached CDir, not its block, is the true state of a folder.
class CPackFS : public IFileSystem, public CFSRefCounted {
public:
    explicit CPackFS(IPool* pool) : m_pool(pool) {}
    ~CPackFS() override { SetCacheLimit(0); }

    // Drops the least recently used directories beyond the limit; each one is written back once
    // nothing else refers to it. With 0 the cache is emptied and Remember stores nothing, so a
    // directory lives only as long as the call using it.
    void SetCacheLimit(uint32_t n) {
        m_cacheLimit = n;
        while (m_cache.size() > n) m_cache.pop_back();
    }

    // Gives the pool handle of a folder's own block. That block holds the listing as last written
    // back; later changes are in the CDir until Flush.
    ErrorCat FolderBlock(const char* path, uint32_t& handle) {
        RCPtr<CDir> dir;
        QAR_CHECK(Resolve(FolderPath(path), false, dir));
        if (!dir) return RaiseError(Err::PathNotFound, "%s", path);
        handle = dir->handle;
        return nullptr;
    }

    // Finds or creates the entry, applies the sharing rules against files already open, and
    // returns either an existing object or a new CPackBlock. Truncation comes after all checks, so
    // a refused open leaves the contents alone.
    ErrorCat Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) override {
        out.Reset();
        if ((flags & OpenTruncate) && !(flags & OpenWrite))
            return RaiseError(Err::AccessDenied, "cannot truncate a file without write permission %s", path);
        std::string parent, name;
        SplitParent(path, parent, name);
        RCPtr<CDir> dir;
        QAR_CHECK(Resolve(parent, false, dir));
        if (!dir) return RaiseError(Err::PathNotFound, "%s", path);
        RCPtr<IBlock> block;
        uint32_t handle = 0;
        const int i = dir->Find(name);
        if (i >= 0) {
            const Entry& e = dir->entries[i];
            if (e.attributes & FS::faDirectory) return RaiseError(Err::AccessDenied, "the file exists %s", path);
            handle = e.handle;
            // Over all open objects of this file, share keeps the permissions that everyone grants
            // (AND) and access gathers what anyone uses (OR).
            uint32_t share = OpenShareRead | OpenShareWrite, access = 0;
            CPackBlock* same = nullptr;
            for (CPackBlock* f : m_openFiles) {
                if (f->handle != handle) continue;
                if (f->flags == flags) same = f;
                share &= f->flags;
                access |= f->flags;
                block = f->m_block;
            }
            // The check goes both ways: what is asked for must be granted by the present holders,
            // and what they use must be granted by the newcomer. If a file is open with OpenRead
            // and OpenShareRead, an open with OpenWrite fails because share has lost
            // OpenShareWrite.
            if (block &&
                (((flags & OpenWrite) && !(share & OpenShareWrite)) || ((flags & OpenRead) && !(share & OpenShareRead)) ||
                 ((access & OpenWrite) && !(flags & OpenShareWrite)) || ((access & OpenRead) && !(flags & OpenShareRead))))
                return RaiseError(Err::SharingViolation, "%s", path);
            // An open with identical flags gets the same object back. It comes after the sharing
            // test, so two exclusive writers are still refused although their flags match.
            if (same) {
                if (flags & OpenTruncate) QAR_CHECK(block->SetSize(0));
                out = same;
                return nullptr;
            }
        } else {
            if (!(flags & OpenCreate)) return RaiseError(Err::FileNotFound, "%s", path);
            QAR_CHECK(dir->Add(name, 0, 0));
            handle = dir->entries.back().handle;
        }
        // If the file is already open, its block object is reused so that all holders work on one
        // block.
        if (!block) QAR_CHECK(m_pool->OpenBlock(block, handle));
        if (flags & OpenTruncate) QAR_CHECK(block->SetSize(0));
        out = new CPackBlock(this, handle, block.Get(), flags);
        return nullptr;
    }

    ErrorCat Enum(RCPtr<FS::IEnum>& out, const char* path) override {
        const std::string folder = FolderPath(path);
        RCPtr<CDir> dir;
        QAR_CHECK(Resolve(folder, false, dir));
        if (!dir) return RaiseError(Err::PathNotFound, "%s", path);
        // Uses dir->path rather than the caller's text, so full paths show the stored letter case.
        // The entries are copied into the enumerator.
        out = new CPackEnum(this, dir->path, dir->entries);
        return nullptr;
    }

    // A folder path ("x/", or "" for the root) answers whether the folder exists: the union's
    // merged listing asks every member so before listing it, and a pack answering false would drop
    // its files from every listing of a mounted folder.
    bool Exists(const char* path) override {
        const Entry* e = nullptr;
        RCPtr<CDir> dir;
        // A missing name is not an error for Lookup, it leaves both e and dir null. For the root e
        // stays null and dir alone is set; a failed lookup counts as not existing.
        return Lookup(FolderPath(path), dir, e) == nullptr && (e || dir);
    }

    // The size of a file, so that sizes asked through a union or the root do not depend on whether
    // the file lies in a pack; 0 for folders and missing names.
    uint64_t GetSize(const char* path) override {
        const Entry* e = nullptr;
        RCPtr<CDir> dir;
        if (Lookup(path, dir, e) || !e || (e->attributes & FS::faDirectory)) return 0;
        // An open file answers through its own block, so the size is the one its writers see.
        for (CPackBlock* f : m_openFiles)
            if (f->handle == e->handle) return f->GetSize();
        RCPtr<IBlock> block;
        return m_pool->OpenBlock(block, e->handle) ? 0 : block->GetSize();
    }

    // Refuses folders that are not empty or are being listed, and files that are open; then frees
    // the block and removes the entry.
    ErrorCat Delete(const char* path) override {
        RCPtr<CDir> dir;
        int i = -1;
        QAR_CHECK(FindEntry(path, path, true, dir, i));
        // A copy, since the erase below destroys the original.
        const Entry e = dir->entries[i];
        const std::string full = PathJoin(dir->path, e.name);
        if (e.attributes & FS::faDirectory) {
            for (CPackEnum* en : m_enums)
                if (EqualNoCase(en->path, full)) return RaiseError(Err::AccessDenied, "there is an enumerator to deleted dir %s", path);
            // A cached folder must be judged by its entries, not its block: a file just created in
            // it may exist only in memory while the block is still empty.
            auto cached = std::find_if(m_cache.begin(), m_cache.end(), [&](const RCPtr<CDir>& d) { return d->handle == e.handle; });
            if (cached != m_cache.end()) {
                if (!(*cached)->entries.empty()) return RaiseError(Err::AccessDenied, "directory is not empty %s", path);
                // The cached folder goes before its block is deleted. Otherwise its later
                // write-back would address a freed block, and Resolve would still find the folder
                // by path.
                m_cache.erase(cached);
            } else {
                RCPtr<IBlock> block;
                QAR_CHECK(m_pool->OpenBlock(block, e.handle));
                // A record takes at least 11 bytes, so size 0 is the same as having no entries.
                if (block->GetSize() != 0) return RaiseError(Err::AccessDenied, "directory is not empty %s", path);
            }
        } else {
            for (CPackBlock* f : m_openFiles)
                if (f->handle == e.handle) return RaiseError(Err::AccessDenied, "the file is opened %s", path);
        }
        // The block is freed first; if that fails, the entry stays and still names it.
        QAR_CHECK(m_pool->DeleteBlock(e.handle));
        dir->entries.erase(dir->entries.begin() + i);
        dir->dirty = true;
        return nullptr;
    }

    // Moves the record between directories while keeping its handle, so no contents are copied and
    // open files carry on. Every check comes before the first change, so a refused rename leaves
    // both listings as they were. An existing target is not replaced.
    ErrorCat Rename(const char* oldPath, const char* newPath) override {
        std::string oldParent, oldName, newParent, newName;
        SplitParent(oldPath, oldParent, oldName);
        SplitParent(newPath, newParent, newName);
        RCPtr<CDir> from, to;
        QAR_CHECK(Resolve(oldParent, false, from));
        if (!from) return RaiseError(Err::PathNotFound, "%s", oldPath);
        const int i = from->Find(oldName);
        if (i < 0) return RaiseError(Err::FileNotFound, "there is not such entry in the the directory %s", oldPath);
        const Entry e = from->entries[i];
        const std::string oldFull = PathJoin(from->path, e.name);
        if (EqualNoCase(oldParent, newParent)) {
            to = from;
        } else {
            // A folder moved into its own subtree would leave the tree.
            if ((e.attributes & FS::faDirectory) && HasPrefix(newParent, oldFull))
                return RaiseError(Err::AccessDenied, "%s - %s", oldPath, newPath);
            QAR_CHECK(Resolve(newParent, false, to));
            if (!to) return RaiseError(Err::PathNotFound, "%s", newPath);
        }
        // Finding the entry itself is allowed, which makes a change of letter case possible, such
        // as "readme" to "README" in the same folder.
        const int clash = to->Find(newName);
        if (clash >= 0 && !(to == from && clash == i))
            return RaiseError(Err::AccessDenied, "entry with that name already exists %s", newPath);
        if (newName.empty() || newName.size() > kPackMaxNameLength)
            return RaiseError(Err::FileSystem, "invalid name %s or name length %d", newName.c_str(), int(newName.size()));
        from->entries.erase(from->entries.begin() + i);
        from->dirty = true;
        to->entries.push_back(Entry{e.handle, e.attributes, newName});
        to->dirty = true;
        if (e.attributes & FS::faDirectory) {
            // Cached folders below the old name go (written back first); enumerators follow the move.
            const std::string newFull = PathJoin(to->path, newName);
            // Resolve matches cached paths by text, so "a/b" left in the cache after renaming "a"
            // to "z" would still answer under the old name. The folders are loaded again under the
            // new path when next needed.
            for (auto it = m_cache.begin(); it != m_cache.end();)
                it = HasPrefix((*it)->path, oldFull) ? m_cache.erase(it) : std::next(it);
            for (CPackEnum* en : m_enums)
                if (HasPrefix(en->path, oldFull)) en->path = newFull + en->path.substr(oldFull.size());
        }
        return nullptr;
    }

    ErrorCat GetAttributes(uint32_t& out, const char* path) override {
        const std::string p = FolderPath(path);
        // The root has no entry in any directory, so its attributes are given directly.
        if (p.empty()) {
            out = FS::faDirectory;
            return nullptr;
        }
        RCPtr<CDir> dir;
        int i = -1;
        QAR_CHECK(FindEntry(p, path, false, dir, i));
        out = dir->entries[i].attributes;
        return nullptr;
    }

    ErrorCat SetAttributes(const char* path, uint32_t set, uint32_t clear) override {
        RCPtr<CDir> dir;
        int i = -1;
        QAR_CHECK(FindEntry(path, path, false, dir, i));
        Entry e = dir->entries[i];
        // Clearing is applied last, so a bit in both masks ends up cleared: 1 with set 6 and clear
        // 4 gives 7, then 3.
        const uint32_t bits = (e.attributes | set) & ~clear;
        // Returning here spares the directory a needless rewrite.
        if (bits == e.attributes) return nullptr;
        if ((bits ^ e.attributes) & FS::faDirectory)
            return RaiseError(Err::AccessDenied, "client can not change FS::faDirectory attribute %s", path);
        e.attributes = bits;
        // The changed entry goes to the end of the list, so its place in later listings changes.
        dir->entries.erase(dir->entries.begin() + i);
        dir->entries.push_back(e);
        dir->dirty = true;
        return nullptr;
    }

    // Missing parents are created on the way by Resolve. An existing folder is a success, an
    // existing file of that name an error.
    ErrorCat CreateDirectory(const char* path) override {
        std::string parent, name;
        SplitParent(FolderPath(path), parent, name);
        RCPtr<CDir> dir;
        QAR_CHECK(Resolve(parent, true, dir));
        const int i = dir->Find(name);
        if (i >= 0) {
            if (dir->entries[i].attributes & FS::faDirectory) return nullptr;
            return RaiseError(Err::AccessDenied, "%s", path);
        }
        return dir->Add(name, FS::faDirectory, 0);
    }

    ErrorCat Reserved1(const char*, uint32_t, uint32_t) override { return nullptr; }
    ErrorCat Reserved2(const char*, uint32_t, uint32_t) override { return nullptr; }

    ErrorCat GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) override {
        out.Reset();
        // Other keys give success with a null out, meaning no value.
        if (!(key == MetaKeyMemoryAddress())) return nullptr;
        RCPtr<CMemBlock> value = CreateMemBlock(256);
        QAR_CHECK(value->SetSize(kMemoryAddressValueSize));
        memset(value->GetData(), 0, kMemoryAddressValueSize);
        // Assigned before the file is opened, so if Open fails, for example by its sharing rules,
        // out holds the zeroed value alongside the error.
        out = value;
        RCPtr<IBlock> file;
        QAR_CHECK(Open(file, path, OpenSharedRead));
        EncodeMemoryAddress(static_cast<uint8_t*>(value->GetData()), uint64_t(uintptr_t(file->GetData())),
                            file->GetSize());
        return nullptr;
    }

    ErrorCat SetMetadata(const char*, const StrID&, IBlock*) override { return nullptr; }

    // The order matters: directories and open files must have passed their changes to the pool
    // before the pool itself is flushed. It stops at the first error, and directories not yet
    // written stay dirty.
    ErrorCat Flush() override {
        for (RCPtr<CDir>& d : m_cache) QAR_CHECK(d->WriteBack());
        for (CPackBlock* f : m_openFiles) QAR_CHECK(f->Flush());
        return m_pool->Flush();
    }

    RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) override {
        out.Reset();
        return out;
    }

    // Plain pointers that own nothing. The objects add and remove themselves, and each holds a
    // reference to the pack, so both lists are empty by the time the pack is destroyed.
    std::vector<CPackBlock*> m_openFiles;
    std::vector<CPackEnum*> m_enums;

private:
    // The folder that holds the entry a path names and the entry's index there. PathNotFound
    // (naming shownPath) when there is no such folder, FileNotFound (naming shownPath, or only the
    // entry's name) when it holds no such entry.
    ErrorCat FindEntry(const std::string& path, const char* shownPath, bool showNameOnly, RCPtr<CDir>& dir,
                       int& index) {
        std::string parent, name;
        SplitParent(path, parent, name);
        QAR_CHECK(Resolve(parent, false, dir));
        if (!dir) return RaiseError(Err::PathNotFound, "%s", shownPath);
        index = dir->Find(name);
        if (index < 0) return RaiseError(Err::FileNotFound, "%s", showNameOnly ? name.c_str() : shownPath);
        return nullptr;
    }

    // The entry a path names (null for the root, which is then in dir).
    ErrorCat Lookup(const std::string& path, RCPtr<CDir>& dir, const Entry*& entry) {
        entry = nullptr;
        // For the root the result is dir alone, with entry left null.
        if (path.empty()) return Resolve(path, false, dir);
        std::string parent, name;
        SplitParent(path, parent, name);
        RCPtr<CDir> p;
        QAR_CHECK(Resolve(parent, false, p));
        dir.Reset();
        if (!p) return nullptr;
        const int i = p->Find(name);
        if (i >= 0) {
            // Points into the directory's vector, so it must not be used after that listing has
            // changed.
            entry = &p->entries[i];
            dir = p;  // keeps the entry alive
        }
        return nullptr;
    }

    // Puts a freshly loaded directory at the front, evicting the least recently used one when
    // full. The eviction may write that directory to the pool.
    void Remember(const RCPtr<CDir>& dir) {
        if (m_cacheLimit == 0) return;
        if (m_cache.size() >= m_cacheLimit) m_cache.pop_back();
        m_cache.push_front(dir);
    }

    // Creates and caches the directory for a handle. If the root is 1 and folder 5 has an entry
    // pointing back to 1, the lineage {1, 5} already contains 1 and the load is refused. A
    // directory that fails to load is not remembered.
    ErrorCat LoadDir(uint32_t handle, std::string path, std::vector<uint32_t> lineage, RCPtr<CDir>& out) {
        // A folder that contains itself (a damaged pack) would never end.
        if (std::find(lineage.begin(), lineage.end(), handle) != lineage.end())
            return RaiseError(Err::InvalidFormat, "directory '%s' loops back", path.c_str());
        lineage.push_back(handle);
        RCPtr<CDir> dir(new CDir(m_pool.Get(), handle, std::move(path), std::move(lineage)));
        QAR_CHECK(dir->Load());
        Remember(dir);
        out = dir;
        return nullptr;
    }

    // The directory at a path (no trailing '/'); null without an error when a folder is missing and
    // create is off. With create, missing folders are made.
    ErrorCat Resolve(const std::string& path, bool create, RCPtr<CDir>& out) {
        out.Reset();
        RCPtr<CDir> cur;
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (!HasPrefix(path, (*it)->path)) continue;
            if (!cur || (*it)->path.size() > cur->path.size()) cur = *it;
            // A prefix of equal length is the path itself, so this is a full hit. The splice marks
            // it as most recently used; folders that merely serve as a starting point keep their
            // place.
            if ((*it)->path.size() == path.size()) {
                m_cache.splice(m_cache.begin(), m_cache, it);
                out = cur;
                return nullptr;
            }
        }
        // With not even the root cached, the walk begins there. A pool without a root gets one
        // now, even when create is off.
        if (!cur) {
            uint32_t root = m_pool->GetRoot();
            if (root == 0) {
                QAR_CHECK(m_pool->NewBlock(root));
                m_pool->SetRoot(root);
            }
            QAR_CHECK(LoadDir(root, std::string(), {}, cur));
        }
        size_t pos = cur->path.empty() ? 0 : cur->path.size() + 1;
        while (pos < path.size()) {
            size_t end = path.find('/', pos);
            if (end == std::string::npos) end = path.size();
            const std::string name = path.substr(pos, end - pos);
            pos = end + 1;
            // Empty components are passed over, so a leading or doubled '/' does no harm to the
            // walk.
            if (name.empty()) continue;
            int i = cur->Find(name);
            if (i < 0) {
                if (!create) return nullptr;
                QAR_CHECK(cur->Add(name, FS::faDirectory, 0));
                i = int(cur->entries.size()) - 1;
            }
            const Entry e = cur->entries[i];
            // A file in the middle of a path is an error, unlike a missing folder, which yields
            // null and lets the caller choose its message.
            if (!(e.attributes & FS::faDirectory))
                return RaiseError(Err::AccessDenied, "the resolved entry must be directory");
            RCPtr<CDir> next;
            QAR_CHECK(LoadDir(e.handle, PathJoin(cur->path, e.name), cur->lineage, next));
            cur = next;
        }
        out = cur;
        return nullptr;
    }

    RCPtr<IPool> m_pool;
    std::list<RCPtr<CDir>> m_cache;  // most recently used first
    uint32_t m_cacheLimit = 0x200;
};

CPackBlock::CPackBlock(CPackFS* pack, uint32_t handle, IBlock* block, uint32_t flags)
    : m_pack(pack), handle(handle), m_block(block), flags(flags) {
    m_pack->m_openFiles.push_back(this);
}

CPackBlock::~CPackBlock() {
    auto& list = m_pack->m_openFiles;
    // The constructor registered this object, so find succeeds. m_pack is still valid here because
    // members are released after the destructor body.
    list.erase(std::find(list.begin(), list.end(), this));
}

CPackEnum::CPackEnum(CPackFS* pack, std::string path, std::vector<Entry> entries)
    : m_pack(pack), path(std::move(path)), m_entries(std::move(entries)) {
    m_pack->m_enums.push_back(this);
}

CPackEnum::~CPackEnum() {
    auto& list = m_pack->m_enums;
    list.erase(std::find(list.begin(), list.end(), this));
}

}  // namespace

ErrorCat CreatePackFS(RCPtr<IFileSystem>& out, IPool* pool) {
    // Nothing is read yet; a damaged directory shows up at the first call that resolves a path
    // through it.
    out = new CPackFS(pool);
    return nullptr;
}

void SetPackCacheLimit(IFileSystem* pack, uint32_t limit) {
    // File systems of another kind, and null, are left alone without an error, whereas
    // GetPackFolderBlock reports one.
    if (auto* p = dynamic_cast<CPackFS*>(pack)) p->SetCacheLimit(limit);
}

ErrorCat GetPackFolderBlock(IFileSystem* pack, const char* folder, uint32_t& handle) {
    auto* p = dynamic_cast<CPackFS*>(pack);
    return p ? p->FolderBlock(folder, handle) : RaiseError(Err::FileSystem, "not a pack");
}

}  // namespace QAR
