// Composing file systems: CMultiFS, an ordered union where the newest member that holds a path
// serves it, and CDispatchFS, which routes a path by its leading mount point (the longest that
// matches) to the file system mounted there.
#pragma once

#include <string>
#include <vector>

#include "QAR/fsFileSystem.h"

namespace QAR {

class IMultiFS : public IFileSystem {
public:
    // Appends a member; it becomes the newest.
    virtual ErrorCat Add(IFileSystem* member) = 0;
    // Removes the first member that is the same object.
    virtual ErrorCat Remove(IFileSystem* member) = 0;
};

class IDispatchFS : public IFileSystem {
public:
    // Mount points are compared ASCII case-insensitively, without leading or trailing '/'; "" catches
    // every path. A second mount at the same point loses ties to the first.
    virtual ErrorCat Mount(IFileSystem* fs, const char* mountPoint) = 0;
    virtual ErrorCat Unmount(const char* mountPoint) = 0;
};

// The union. It creates, deletes and renames nothing; existing files of members can still be opened
// for writing.
class CMultiFS : public IMultiFS, public CFSRefCounted {
public:
    ErrorCat Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) override;
    ErrorCat Enum(RCPtr<FS::IEnum>& out, const char* path) override;
    bool Exists(const char* path) override;
    uint64_t GetSize(const char* path) override;
    ErrorCat Delete(const char* path) override;
    ErrorCat Rename(const char* oldPath, const char* newPath) override;
    ErrorCat GetAttributes(uint32_t& out, const char* path) override;
    ErrorCat SetAttributes(const char* path, uint32_t set, uint32_t clear) override;
    ErrorCat CreateDirectory(const char* path) override;
    ErrorCat Reserved1(const char* path, uint32_t a, uint32_t b) override;
    ErrorCat GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) override;
    ErrorCat Reserved2(const char* path, uint32_t a, uint32_t b) override;
    ErrorCat SetMetadata(const char* path, const StrID& key, IBlock* value) override;
    ErrorCat Flush() override;
    RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) override;
    ErrorCat Add(IFileSystem* member) override;
    ErrorCat Remove(IFileSystem* member) override;

    // The newest member whose Exists(path) is true, or null.
    RCPtr<IFileSystem> FindMember(const char* path);

private:
    std::vector<RCPtr<IFileSystem>> m_members;  // oldest first
};

class CDispatchFS : public IDispatchFS, public CFSRefCounted {
public:
    ErrorCat Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) override;
    ErrorCat Enum(RCPtr<FS::IEnum>& out, const char* path) override;
    bool Exists(const char* path) override;
    uint64_t GetSize(const char* path) override;
    ErrorCat Delete(const char* path) override;
    ErrorCat Rename(const char* oldPath, const char* newPath) override;
    ErrorCat GetAttributes(uint32_t& out, const char* path) override;
    ErrorCat SetAttributes(const char* path, uint32_t set, uint32_t clear) override;
    ErrorCat CreateDirectory(const char* path) override;
    ErrorCat Reserved1(const char* path, uint32_t a, uint32_t b) override;
    ErrorCat GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) override;
    ErrorCat Reserved2(const char* path, uint32_t a, uint32_t b) override;
    ErrorCat SetMetadata(const char* path, const StrID& key, IBlock* value) override;
    ErrorCat Flush() override;
    RCPtr<IFileSystem>& GetBaseFS(RCPtr<IFileSystem>& out) override;
    ErrorCat Mount(IFileSystem* fs, const char* mountPoint) override;
    ErrorCat Unmount(const char* mountPoint) override;

    // Where a path goes: the mounted file system (null when no mount matches), the path inside it,
    // and whether the path names the mount point itself.
    struct Resolved {
        IFileSystem* fs = nullptr;
        const char* rest = nullptr;
        bool isMountPoint = false;
        size_t mountLength = 0;
    };
    Resolved ResolveMount(const char* path) const;

private:
    struct MountEntry {
        std::string point;
        RCPtr<IFileSystem> fs;
    };
    std::vector<MountEntry> m_mounts;  // in mount order
    bool m_flushing = false;
};

RCPtr<IMultiFS> CreateMultiFS();
RCPtr<IDispatchFS> CreateDispatchFS();

// The first dispatch file system met walking from the root inwards through each layer's base: the
// place where user folders and savegames are mounted. Null when there is none.
RCPtr<IDispatchFS> FindRootDispatchFS();

}  // namespace QAR
