// The file-system categories, the common block move, the file-system lock and the root functions.
#include "QAR/fsFileSystem.h"

#include <algorithm>
#include <new>

#include "QAR/crStrID.h"
#include "QAR/crSync.h"
#include "QAR/memAlloc.h"

namespace QAR {

namespace Err {
// The address of each array identifies its category, so each has a single definition here; another
// array with the same text would be a different category.
const char InvalidChar[] = "Invalid Char";
const char EndsWithDot[] = "Ends With Dot";
const char BeginsWithSpace[] = "Begins With Space";
const char ReservedWinName[] = "Reserved Win Name";
const char RenameCrossFSs[] = "Rename Cross FSs";
}  // namespace Err

// A function-local static is built on the first call, so the key is ready even when another file's
// static initializer asks for it. The other key functions work the same way.
const StrID& MetaKeyOSPath() {
    static const StrID key("OSPath");
    return key;
}

const StrID& MetaKeyCreationTime() {
    static const StrID key("CreationTime");
    return key;
}

const StrID& MetaKeyModificationTime() {
    static const StrID key("ModificationTime");
    return key;
}

const StrID& MetaKeyMemoryAddress() {
    static const StrID key("MemoryAddress");
    return key;
}

// Checks both ranges by subtraction, since src + count could wrap in 32 bits. With size 100, src
// 90 and count 20, 20 > 100 - 90 fails. The destination is held to the current size too, so a move
// cannot grow the block.
ErrorCat IBlock::Move(uint32_t dst, uint32_t src, uint32_t count) {
    const uint32_t size = GetSize();
    if (src > size || count > size - src || dst > size || count > size - dst)
        return RaiseError(Err::BlockError, "boundary check error");
    if (count == 0 || dst == src) return nullptr;

    // One buffer serves every step: 150000 bytes go as 65536, 65536 and 18928.
    const uint32_t bufSize = std::min<uint32_t>(count, 0x10000);
    auto* buf = static_cast<uint8_t*>(GlobalAllocator()->Alloc(bufSize));
    if (!buf) return RaiseError(Err::AllocationError);

    ErrorCat err = nullptr;
    uint32_t left = count;
    if (dst > src) {
        // Backwards, so an overlapping tail is read before it is overwritten.
        uint32_t s = src + count, d = dst + count;
        // With src 0, dst 10 and count 100000 the first step reads at 34464 and writes at 34474.
        // An error ends the loop, but steps already written stay written, so a failed move can
        // leave the destination partly changed.
        while (left && !err) {
            const uint32_t n = std::min(left, bufSize);
            s -= n;
            d -= n;
            err = Read(s, buf, n);
            if (!err) err = Write(d, buf, n);
            left -= n;
        }
    } else {
        // Here dst is below src, so a write can overlap source bytes already read but none still
        // to come.
        uint32_t s = src, d = dst;
        while (left && !err) {
            const uint32_t n = std::min(left, bufSize);
            err = Read(s, buf, n);
            if (!err) err = Write(d, buf, n);
            s += n;
            d += n;
            left -= n;
        }
    }
    GlobalAllocator()->Free(buf);
    return err;
}

namespace {

CriticalSection* g_fsLock = nullptr;
// A raw pointer that owns one reference, counted by hand: SetRootFS takes it, and a later
// SetRootFS or ReleaseRootFS drops it.
IFileSystem* g_root = nullptr;

// Drops a root still installed at process exit.
struct RootDestroyer {
    ~RootDestroyer() { ReleaseRootFS(); }
} g_rootDestroyer;

}  // namespace

// The pointer is copied so that Enter and Leave act on the same lock. A scope opened before the
// lock exists keeps null and leaves nothing, even if SetRootFS creates the lock meanwhile.
FSLockScope::FSLockScope() : m_lock(g_fsLock) {
    if (m_lock) m_lock->Enter();
}

FSLockScope::~FSLockScope() {
    if (m_lock) m_lock->Leave();
}

int32_t CFSRefCounted::AddRef() {
    FSLockScope guard;
    return CRefCounted::AddRef();
}

int32_t CFSRefCounted::Release() {
    // The lock pointer is taken before the release: the object may be gone afterwards.
    CriticalSection* lock = g_fsLock;
    // The calling thread may already be inside an FSLockScope, so this relies on the lock being
    // recursive.
    if (lock) lock->Enter();
    const int32_t count = CRefCounted::Release();
    if (lock) lock->Leave();
    return count;
}

CriticalSection* GetFSLock() { return g_fsLock; }

void SetRootFS(const RCPtr<IFileSystem>& fs) {
    IFileSystem* old = g_root;
    g_root = fs.Get();
    // The new root gains its reference before the old one loses its own; otherwise installing the
    // same object again could destroy it in between.
    if (g_root) g_root->AddRef();
    if (old) old->Release();
    // Created on the first call and kept when the root is replaced. Placement new matches
    // ReleaseRootFS, which runs the destructor by hand and frees through the same allocator.
    if (!g_fsLock) {
        void* mem = GlobalAllocator()->Alloc(sizeof(CriticalSection));
        if (mem) g_fsLock = new (mem) CriticalSection();
    }
}

// The global lock pointer is cleared before the root is released, so a CFSRefCounted root finds no
// lock instead of entering a destroyed one. No FSLockScope may be open at this call, since it
// would still leave the old lock.
void ReleaseRootFS() {
    if (g_fsLock) {
        CriticalSection* lock = g_fsLock;
        g_fsLock = nullptr;
        lock->~CriticalSection();
        GlobalAllocator()->Free(lock);
    }
    IFileSystem* root = g_root;
    g_root = nullptr;
    if (root) root->Release();
}

void GetRootFS(RCPtr<IFileSystem>& out) {
    FSLockScope guard;
    out = g_root;
}

ErrorCat FSOpen(RCPtr<IBlock>& out, const char* path, uint32_t flags) {
    FSLockScope guard;
    ErrorCat err = g_root ? g_root->Open(out, path, flags) : RaiseError(Err::PathNotFound, "no root file system");
    // A file system may leave anything in out after a failure; the reset keeps that from the
    // caller.
    if (err) out.Reset();
    return err;
}

bool FSExists(const char* path) {
    // IFileSystem takes "" as the top folder, but here it counts as not existing.
    if (!path || !*path) return false;
    FSLockScope guard;
    return g_root && g_root->Exists(path);
}

uint32_t FSGetSize(const char* path) {
    FSLockScope guard;
    // A file of 4 GiB + 5 bytes reports 5, and one of exactly 4 GiB reports 0, the same as a
    // missing file.
    return g_root ? static_cast<uint32_t>(g_root->GetSize(path)) : 0;
}

ErrorCat FSDelete(const char* path) {
    FSLockScope guard;
    return g_root ? g_root->Delete(path) : RaiseError(Err::PathNotFound, "no root file system");
}

ErrorCat FSCreateDirectory(const char* path) {
    FSLockScope guard;
    return g_root ? g_root->CreateDirectory(path) : RaiseError(Err::PathNotFound, "no root file system");
}

ErrorCat FSGetAttributes(uint32_t& out, const char* path) {
    FSLockScope guard;
    return g_root ? g_root->GetAttributes(out, path) : RaiseError(Err::PathNotFound, "no root file system");
}

ErrorCat FSEnum(RCPtr<FS::IEnum>& out, const char* path) {
    FSLockScope guard;
    ErrorCat err = g_root ? g_root->Enum(out, path) : RaiseError(Err::PathNotFound, "no root file system");
    if (err) out.Reset();
    return err;
}

ErrorCat FSGetMetadata(const char* path, const StrID& key, RCPtr<IBlock>& out) {
    FSLockScope guard;
    ErrorCat err = g_root ? g_root->GetMetadata(path, key, out) : RaiseError(Err::PathNotFound, "no root file system");
    if (err) out.Reset();
    return err;
}

ErrorCat FSGetMetadataString(const char* path, const StrID& key, std::string& out) {
    FSLockScope guard;
    if (!g_root) {
        if (key == MetaKeyOSPath()) {
            out = path ? path : "";
            return nullptr;
        }
        return RaiseError(Err::PathNotFound, "no root file system");
    }
    RCPtr<IBlock> block;
    QAR_CHECK(FSGetMetadata(path, key, block));
    // A key unknown to the file system is a success with a null block, which becomes an empty
    // text.
    if (!block) {
        out.clear();
        return nullptr;
    }
    // Read into a local string, so out keeps its old value when the read fails.
    std::string text(block->GetSize(), '\0');
    QAR_CHECK(block->Read(0, text.data(), uint32_t(text.size())));
    out = std::move(text);
    return nullptr;
}

}  // namespace QAR
