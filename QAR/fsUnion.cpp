// The union and the mount-point file system, with their merged and prefixed enumerators.
#include "QAR/fsUnion.h"

#include <cstring>
#include <unordered_set>

#include "QAR/crString.h"
#include "QAR/crSync.h"

namespace QAR {

namespace {

// FNV-1a over the lower-cased bytes. It must ignore case exactly as FoldedEqual does, because an
// unordered_set finds equal keys only if they hash alike: "Data" and "DATA" have to give one
// value.
struct FoldedHash {
    size_t operator()(const std::string& s) const {
        size_t h = 14695981039346656037ull;
        // The uint8_t cast keeps a byte of 0x80 or above from being sign-extended into the upper
        // bits of h.
        for (char c : s) h = (h ^ uint8_t(ToLowerAscii(c))) * 1099511628211ull;
        return h;
    }
};
// The equality that goes with FoldedHash; change the folding of one only together with the other.
struct FoldedEqual {
    bool operator()(const std::string& a, const std::string& b) const {
        return EqualNoCase(a, b);
    }
};

// A merged listing: the newest member that has the folder first, then names of older members that
// no newer member listed.
class CMultiEnum : public FS::IEnum, public CFSRefCounted {
public:
    // The members are copied with their references, so a later Add or Remove on the union does not
    // disturb a listing under way. m_cursor is initialised from m_members and therefore has to
    // stay declared after it.
    CMultiEnum(std::vector<RCPtr<IFileSystem>> members, const char* folder)
        : m_members(std::move(members)), m_folder(folder), m_cursor(m_members.size()) {}

    // Stands on the first entry of the newest member that lists something.
    ErrorCat Start() {
        // The cursor is lowered before use: with three members it visits 2, 1, 0, newest to
        // oldest, and OpenOlderMember later goes on from where this stopped.
        while (m_cursor > 0) {
            IFileSystem* member = m_members[--m_cursor].Get();
            if (!member->Exists(m_folder.c_str())) continue;
            RCPtr<FS::IEnum> e;
            ErrorCat err = member->Enum(e, m_folder.c_str());
            // The folder being absent is normal for a member of a union. Other errors end Start,
            // whereas OpenOlderMember skips a member on whatever error it returns.
            if (err == Err::PathNotFound) continue;
            if (err) return err;
            if (e && e->IsValid()) {
                m_current = e;
                // The first entry is returned without passing through Next, so its name has to be
                // recorded here or an older member could list it again.
                m_seen.insert(m_current->GetName());
                return nullptr;
            }
        }
        // No member with entries is a success too: m_current stays null and the listing is simply
        // not valid.
        return nullptr;
    }

    bool IsValid() override { return m_current && m_current->IsValid(); }

    // Steps until a name turns up that has not been listed yet. With a newest member holding "a"
    // and "b" and an older one holding "B" and "c", the listing is "a", "b", "c"; "B" is dropped
    // as a repeat of "b".
    ErrorCat Next() override {
        if (!m_current) return nullptr;
        for (;;) {
            (void)m_current->Next();  // a member's failure only ends its part of the listing
            // Runs when the current member is exhausted. OpenOlderMember returns true only with a
            // valid listing, so its first entry is still to be checked against m_seen below.
            while (!m_current->IsValid()) {
                if (!OpenOlderMember()) {
                    // Dropping the finished listing makes IsValid false and turns further calls of
                    // Next into no-ops.
                    m_current.Reset();
                    return nullptr;
                }
            }
            // insert reports false in second for a name already present, and the loop then moves
            // past that entry.
            if (m_seen.insert(m_current->GetName()).second) return nullptr;
        }
    }

    // Like GetFullPath, this needs a current entry; after the end m_current is null.
    const char* GetName() override { return m_current->GetName(); }
    const char* GetFullPath() override { return m_current->GetFullPath(); }
    uint32_t GetAttributes() override { return IsValid() ? m_current->GetAttributes() : 0; }

private:
    // Moves m_current to the next older member that has entries, leaving it unchanged when there
    // is none. Members without the folder, with an error or with an empty listing are passed over.
    bool OpenOlderMember() {
        while (m_cursor > 0) {
            IFileSystem* member = m_members[--m_cursor].Get();
            if (!member->Exists(m_folder.c_str())) continue;
            RCPtr<FS::IEnum> e;
            if (member->Enum(e, m_folder.c_str()) || !e || !e->IsValid()) continue;
            m_current = e;
            return true;
        }
        return false;
    }

    std::vector<RCPtr<IFileSystem>> m_members;
    std::string m_folder;
    size_t m_cursor;  // members below this index are still to be listed
    RCPtr<FS::IEnum> m_current;
    // Holds the names listed so far, compared without case, so it grows with the length of the
    // listing.
    std::unordered_set<std::string, FoldedHash, FoldedEqual> m_seen;
};

// A mounted file system's listing with full paths turned back into paths of the dispatcher.
class CDispatchEnum : public FS::IEnum, public CFSRefCounted {
public:
    CDispatchEnum(std::string prefix, RCPtr<FS::IEnum> inner) : m_prefix(std::move(prefix)), m_inner(std::move(inner)) {}
    bool IsValid() override { return m_inner && m_inner->IsValid(); }
    ErrorCat Next() override { return m_inner->Next(); }
    const char* GetName() override { return m_inner->GetName(); }
    // Builds the path in m_fullPath, so the returned pointer holds only until the next call. With
    // the prefix "data/", the inner path "sub/x" becomes "data/sub/x".
    const char* GetFullPath() override {
        m_fullPath = m_prefix;
        m_fullPath += m_inner->GetFullPath();
        return m_fullPath.c_str();
    }
    uint32_t GetAttributes() override { return m_inner ? m_inner->GetAttributes() : 0; }

private:
    std::string m_prefix;
    RCPtr<FS::IEnum> m_inner;
    std::string m_fullPath;
};

}  // namespace

// ---- CMultiFS

RCPtr<IFileSystem> CMultiFS::FindMember(const char* path) {
    // The test comes before the decrement, so the unsigned index runs from size-1 down to 0 and an
    // empty union skips the loop.
    for (size_t i = m_members.size(); i-- > 0;)
        if (m_members[i]->Exists(path)) return m_members[i];
    return nullptr;
}

ErrorCat CMultiFS::Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) {
    // Refused on the flag alone, before the lookup, so it fails even where the file already
    // exists.
    if (flags & OpenCreate) return RaiseError(Err::AccessDenied, "file creation is not allowed in multiFS");
    RCPtr<IFileSystem> member = FindMember(path);
    if (!member) return RaiseError(Err::PathNotFound, "%s", path);
    return member->Open(out, path, flags);
}

// A folder that no member has gives an empty listing and no error. out is set only once Start has
// succeeded.
ErrorCat CMultiFS::Enum(RCPtr<FS::IEnum>& out, const char* path) {
    RCPtr<CMultiEnum> e(new CMultiEnum(m_members, path));
    QAR_CHECK(e->Start());
    out = e;
    return nullptr;
}

bool CMultiFS::Exists(const char* path) { return bool(FindMember(path)); }

// A path held by no member and an empty file both give 0; Exists tells them apart.
uint64_t CMultiFS::GetSize(const char* path) {
    RCPtr<IFileSystem> member = FindMember(path);
    return member ? member->GetSize(path) : 0;
}

ErrorCat CMultiFS::Delete(const char*) {
    return RaiseError(Err::AccessDenied, "deleting files is not allowed in MultiFS");
}

ErrorCat CMultiFS::Rename(const char*, const char*) {
    return RaiseError(Err::AccessDenied, "renaming files is not allowed in MultiFS");
}

ErrorCat CMultiFS::CreateDirectory(const char*) {
    return RaiseError(Err::AccessDenied, "path creation is not allowed in MultiFS");
}

// Forms the whole body of a function whose parameter is named path, as it ends in a return. Only
// the newest member holding the path is asked, and its error is final: older members are not
// tried.
#define QAR_MULTI_FORWARD(call)                                          \
    RCPtr<IFileSystem> member = FindMember(path);                        \
    if (!member) return RaiseError(Err::PathNotFound, "%s", path);       \
    return member->call

ErrorCat CMultiFS::GetAttributes(uint32_t& out, const char* path) { QAR_MULTI_FORWARD(GetAttributes(out, path)); }
ErrorCat CMultiFS::SetAttributes(const char* path, uint32_t set, uint32_t clear) {
    QAR_MULTI_FORWARD(SetAttributes(path, set, clear));
}
ErrorCat CMultiFS::Reserved1(const char* path, uint32_t a, uint32_t b) { QAR_MULTI_FORWARD(Reserved1(path, a, b)); }
ErrorCat CMultiFS::GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) {
    QAR_MULTI_FORWARD(GetMetadata(path, key, out));
}
ErrorCat CMultiFS::Reserved2(const char* path, uint32_t a, uint32_t b) { QAR_MULTI_FORWARD(Reserved2(path, a, b)); }
ErrorCat CMultiFS::SetMetadata(const char* path, const StrID& key, IBlock* value) {
    QAR_MULTI_FORWARD(SetMetadata(path, key, value));
}
#undef QAR_MULTI_FORWARD

// Goes from newest to oldest and stops at the first failure, leaving the older members unflushed.
ErrorCat CMultiFS::Flush() {
    for (size_t i = m_members.size(); i-- > 0;) QAR_CHECK(m_members[i]->Flush());
    return nullptr;
}

// A union has several members and no single base, so it returns null, which ends a walk like the
// one in FindRootDispatchFS.
RCPtr<IFileSystem>& CMultiFS::GetBaseFS(RCPtr<IFileSystem>& out) {
    out.Reset();
    return out;
}

ErrorCat CMultiFS::Add(IFileSystem* member) {
    FSLockScope lock;
    m_members.emplace_back(member);
    return nullptr;
}

// Compares object identity. A member added twice loses its oldest entry and keeps serving through
// the other.
ErrorCat CMultiFS::Remove(IFileSystem* member) {
    FSLockScope lock;
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        if (it->Get() == member) {
            m_members.erase(it);
            return nullptr;
        }
    }
    return RaiseError(Err::PathNotFound, "can't unregister FS");
}

// ---- CDispatchFS

CDispatchFS::Resolved CDispatchFS::ResolveMount(const char* path) const {
    Resolved r;
    const size_t n = strlen(path);
    // Starts below zero so that the "" mount, whose length is 0, can still win when nothing longer
    // matches.
    long best = -1;
    for (const MountEntry& m : m_mounts) {
        const size_t k = m.point.size();
        // Skipping equal lengths as well lets the earlier of two mounts at the same point win.
        if (long(k) <= best) continue;
        // The match has to end at a component boundary: "data" takes "data" and "data/x" but not
        // "database". An empty point skips the test and matches everything.
        if (k > 0 && !((n == k || (k < n && path[k] == '/')) && EqualNoCase(std::string_view(path, k), m.point))) continue;
        best = long(k);
        // A bare pointer without a reference, good only while the mount exists; likewise r.rest
        // points into the caller's path.
        r.fs = m.fs.Get();
    }
    if (!r.fs) return r;
    r.mountLength = size_t(best);
    // The path is used up, so rest stays null and callers must test isMountPoint before using it.
    // An empty path on a "" mount ends here too.
    if (size_t(best) == n) {
        r.isMountPoint = true;
        return r;
    }
    // Steps over the '/' after the mount point, which a "" mount does not have. With mounts "data"
    // and "data/user", "data/user/x" gives mountLength 9 and rest "x".
    r.rest = path + (best == 0 ? 0 : best + 1);
    return r;
}

ErrorCat CDispatchFS::Open(RCPtr<IBlock>& out, const char* path, uint32_t flags) {
    Resolved r = ResolveMount(path);
    if (!r.fs) return RaiseError(Err::PathNotFound, "%s", path);
    // A mount point acts as a folder, so there is no file to open under its name.
    if (r.isMountPoint) return RaiseError(Err::FileNotFound, "%s", path);
    return r.fs->Open(out, r.rest, flags);
}

ErrorCat CDispatchFS::Enum(RCPtr<FS::IEnum>& out, const char* path) {
    Resolved r = ResolveMount(path);
    if (!r.fs) return RaiseError(Err::PathNotFound, "%s", path);
    RCPtr<FS::IEnum> inner;
    // The mounted file system knows its own top folder as "".
    QAR_CHECK(r.fs->Enum(inner, r.isMountPoint ? "" : r.rest));
    // Taken from the caller's path and not from the mount entry, so full paths keep the caller's
    // spelling: listing "DATA/sub" on the mount "data" gives paths beginning "DATA/".
    std::string prefix(path, r.mountLength);
    if (!prefix.empty()) prefix += '/';
    out = new CDispatchEnum(std::move(prefix), inner);
    return nullptr;
}

bool CDispatchFS::Exists(const char* path) {
    Resolved r = ResolveMount(path);
    if (!r.fs) return false;
    // A mount point exists by being mounted; the file system behind it is not asked.
    return r.isMountPoint || r.fs->Exists(r.rest);
}

uint64_t CDispatchFS::GetSize(const char* path) {
    Resolved r = ResolveMount(path);
    return (r.fs && !r.isMountPoint) ? r.fs->GetSize(r.rest) : 0;
}

ErrorCat CDispatchFS::Delete(const char* path) {
    Resolved r = ResolveMount(path);
    if (!r.fs) return RaiseError(Err::PathNotFound, "%s", path);
    if (r.isMountPoint) return RaiseError(Err::FileNotFound, "%s", path);
    return r.fs->Delete(r.rest);
}

ErrorCat CDispatchFS::Rename(const char* oldPath, const char* newPath) {
    Resolved from = ResolveMount(oldPath);
    Resolved to = ResolveMount(newPath);
    if (!from.fs) return RaiseError(Err::PathNotFound, "%s", oldPath);
    if (!to.fs) return RaiseError(Err::PathNotFound, "%s", newPath);
    // Compares objects, not mount points, so a rename between two mounts of one file system
    // passes.
    if (from.fs != to.fs) return RaiseError(Err::RenameCrossFSs, "%s - %s", oldPath, newPath);
    // rest is null for a mount point, hence the "" substitutes in the message.
    if (from.isMountPoint || to.isMountPoint)
        return RaiseError(Err::PathNotFound, "%s - %s", from.rest ? from.rest : "", to.rest ? to.rest : "");
    return from.fs->Rename(from.rest, to.rest);
}

ErrorCat CDispatchFS::GetAttributes(uint32_t& out, const char* path) {
    Resolved r = ResolveMount(path);
    if (!r.fs) return RaiseError(Err::PathNotFound, "%s", path);
    // Answered here without asking the mounted file system, matching Exists.
    if (r.isMountPoint) {
        out = FS::faDirectory;
        return nullptr;
    }
    return r.fs->GetAttributes(out, r.rest);
}

ErrorCat CDispatchFS::SetAttributes(const char* path, uint32_t set, uint32_t clear) {
    Resolved r = ResolveMount(path);
    if (!r.fs) return RaiseError(Err::PathNotFound, "%s", path);
    if (r.isMountPoint) {
        // A mount point is a directory and stays one: setting nothing or only faDirectory succeeds
        // without effect, as does clearing other bits. Setting another bit or clearing faDirectory
        // is refused.
        if ((set & ~uint32_t(FS::faDirectory)) == 0 && !(clear & FS::faDirectory)) return nullptr;
        return RaiseError(Err::AccessDenied, "%s", path);
    }
    return r.fs->SetAttributes(r.rest, set, clear);
}

// The operations that a mount point itself refuses with "Access Denied".
#define QAR_DISPATCH_FORWARD(call)                                            \
    Resolved r = ResolveMount(path);                                          \
    if (!r.fs) return RaiseError(Err::PathNotFound, "%s", path);              \
    if (r.isMountPoint) return RaiseError(Err::AccessDenied, "%s", path);     \
    const char* rest = r.rest;                                                \
    return r.fs->call

ErrorCat CDispatchFS::CreateDirectory(const char* path) { QAR_DISPATCH_FORWARD(CreateDirectory(rest)); }
ErrorCat CDispatchFS::Reserved1(const char* path, uint32_t a, uint32_t b) { QAR_DISPATCH_FORWARD(Reserved1(rest, a, b)); }
ErrorCat CDispatchFS::GetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) {
    QAR_DISPATCH_FORWARD(GetMetadata(rest, key, out));
}
ErrorCat CDispatchFS::Reserved2(const char* path, uint32_t a, uint32_t b) { QAR_DISPATCH_FORWARD(Reserved2(rest, a, b)); }
ErrorCat CDispatchFS::SetMetadata(const char* path, const StrID& key, IBlock* value) {
    QAR_DISPATCH_FORWARD(SetMetadata(rest, key, value));
}
#undef QAR_DISPATCH_FORWARD

// A translating file system mounted here may wrap this dispatcher; the flag ends that cycle.
ErrorCat CDispatchFS::Flush() {
    if (m_flushing) return nullptr;
    m_flushing = true;
    ErrorCat err = nullptr;
    // The first error ends the loop instead of returning, so that m_flushing is reset on failure
    // too; left set, it would turn later flushes into no-ops.
    for (size_t i = 0; i < m_mounts.size() && !err; ++i) err = m_mounts[i].fs->Flush();
    m_flushing = false;
    return err;
}

RCPtr<IFileSystem>& CDispatchFS::GetBaseFS(RCPtr<IFileSystem>& out) {
    out.Reset();
    return out;
}

// The point is stored as given, so it must come without a trailing '/': "data/" would not match
// "data/x", since the character after it is 'x' and not '/'. A null point means "".
ErrorCat CDispatchFS::Mount(IFileSystem* fs, const char* mountPoint) {
    FSLockScope lock;
    m_mounts.push_back(MountEntry{mountPoint ? mountPoint : "", fs});
    return nullptr;
}

// Removes the earliest mount at this point; a second one there, hidden until now, takes over.
ErrorCat CDispatchFS::Unmount(const char* mountPoint) {
    FSLockScope lock;
    for (auto it = m_mounts.begin(); it != m_mounts.end(); ++it) {
        if (EqualNoCase(it->point, mountPoint)) {
            m_mounts.erase(it);
            return nullptr;
        }
    }
    return RaiseError(Err::PathNotFound, "can't unregister FS: %s", mountPoint);
}

RCPtr<IMultiFS> CreateMultiFS() { return RCPtr<IMultiFS>(new CMultiFS()); }
RCPtr<IDispatchFS> CreateDispatchFS() { return RCPtr<IDispatchFS>(new CDispatchFS()); }

RCPtr<IDispatchFS> FindRootDispatchFS() {
    RCPtr<IFileSystem> fs;
    GetRootFS(fs);
    // The limit ends the walk should the layers lead back to one another.
    for (int depth = 0; fs && depth < 64; ++depth) {
        if (auto* dispatch = dynamic_cast<IDispatchFS*>(fs.Get())) return RCPtr<IDispatchFS>(dispatch);
        // Holds a reference to the next layer before fs lets go of the current one.
        RCPtr<IFileSystem> inner;
        fs->GetBaseFS(inner);
        fs = inner;
    }
    return {};
}

}  // namespace QAR
