// The file systems of boot.
//
// After bootInit_FileSystems the root resolves "write/..." to the working folder and every other
// path through the union, whose members are searched newest first: the working folder, the
// language pack, the "Packs/Boot/Preload" packs, the "Packs/Patches/Boot" packs, the
// "Packs/Boot/Persist" packs, the "Packs/Boot" packs and the dispatcher of packs mounted at their
// own points. boot_start adds "Packs" and "Packs/Patches" and moves the working folder in front
// again, so a loose file always overrides the packs; the preload operations then add the persist,
// preload and patch packs.
#include "VYK/App/appBootFS.h"

#include <mutex>
#include <vector>

#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"
#include "QAR/fsCompressed.h"
#include "QAR/fsNative.h"
#include "QAR/fsPack.h"
#include "QAR/fsPool.h"
#include "QAR/fsUnion.h"
#include "QAR/fsUtil.h"
#include "QAR/memBlock.h"
#include "VYK/App/appLanguage.h"

namespace VYK {

namespace {

QAR::RCPtr<QAR::IFileSystem> g_native;
QAR::RCPtr<QAR::IDispatchFS> g_rootDispatch;
QAR::RCPtr<QAR::IDispatchFS> g_packDispatch;
QAR::RCPtr<QAR::IMultiFS> g_union;
QAR::RCPtr<QAR::IBlockDecompressFS> g_decompress;

// The packs dropped once the game runs; the boot operations append from the reader's workers.
std::mutex g_preloadLock;
std::vector<QAR::RCPtr<QAR::IFileSystem>> g_preloadPacks;

void ClearPreloadList() {
    std::lock_guard<std::mutex> guard(g_preloadLock);
    g_preloadPacks.clear();
}

}  // namespace

QAR::ErrorCat bootInit_FileSystems(const char* folder) {
    QAR::RCPtr<QAR::IFileSystem> native;
    QAR_CHECK(QAR::CreateNativeFS(native, folder));
    g_native = native;
    g_rootDispatch = QAR::CreateDispatchFS();
    g_packDispatch = QAR::CreateDispatchFS();
    g_union = QAR::CreateMultiFS();
    QAR_CHECK(QAR::CreateBlockDecompressFS(g_decompress, QAR::RCPtr<QAR::IFileSystem>(g_rootDispatch)));
    QAR::RegisterStandardDecoders(g_decompress.Get());

    QAR_CHECK(g_rootDispatch->Mount(g_native.Get(), ""));
    QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(g_decompress));
    QAR_CHECK(UnionAdd(g_packDispatch.Get()));

    QAR_CHECK(MountPackFolder("Packs/Boot", false, false));
    QAR_CHECK(MountPackFolder("Packs/Boot/Persist", true, false));
    QAR_CHECK(MountPackFolder("Packs/Patches/Boot", true, false));
    // The persist and patch packs just read stay in memory for the whole run.
    ClearPreloadList();
    QAR_CHECK(MountPackFolder("Packs/Boot/Preload", true, false));
    MountLocalizationPack();

    QAR::FSLockScope lock;
    QAR_CHECK(g_rootDispatch->Unmount(""));
    QAR_CHECK(g_union->Add(g_native.Get()));
    QAR_CHECK(g_rootDispatch->Mount(g_union.Get(), ""));
    QAR_CHECK(g_rootDispatch->Mount(g_native.Get(), "write"));
    return nullptr;
}

void ReleaseBootFileSystems() {
    ClearPreloadList();
    QAR::FSLockScope lock;
    if (g_rootDispatch) {
        // Either may be missing when boot stopped early; the dispatcher goes with everything below.
        (void)g_rootDispatch->Unmount("write");
        (void)g_rootDispatch->Unmount("");
    }
    g_union.Reset();
    g_packDispatch.Reset();
    g_native.Reset();
    g_decompress.Reset();
    g_rootDispatch.Reset();
}

void ReleaseBootFileSystemGlobals() {
    QAR::FSLockScope lock;
    g_native.Reset();
    g_rootDispatch.Reset();
    g_union.Reset();
}

// ---- packs --------------------------------------------------------------------------------------

QAR::ErrorCat MountPackFolder(const char* folder, bool inMemory, bool atOwnPoint) {
    std::vector<std::string> files;
    if (QAR::FSListFiles(folder, files, "*.zpk")) return nullptr;  // nothing to list, nothing to mount
    for (const std::string& path : files) {
        QAR::RCPtr<QAR::IBlock> block;
        if (QAR::ErrorCat err = OpenShared(block, path.c_str())) {
            QAR_LOG(QAR::Cat::Debug, "could not open packfile %s : %s", path.c_str(), BootErrorText(err));
            continue;
        }
        if (inMemory) {
            QAR::RCPtr<QAR::IBlock> memory;
            QAR_CHECK(CopyToMemory(block.Get(), memory));
            block = memory;
        }
        if (QAR::ErrorCat err = MountPack(path.c_str(), block.Get(), inMemory, atOwnPoint))
            QAR_LOG(QAR::Cat::Debug, "could not load packfile %s : %s", path.c_str(), BootErrorText(err));
    }
    return nullptr;
}

QAR::ErrorCat MountPack(const char* path, QAR::IBlock* block, bool addToPreloadList, bool atOwnPoint) {
    QAR::RCPtr<QAR::IPool> pool;
    QAR_CHECK(QAR::OpenBlockPool(pool, block));
    QAR::RCPtr<QAR::IFileSystem> pack;
    QAR_CHECK(QAR::CreatePackFS(pack, pool.Get()));
    if (atOwnPoint) {
        std::string folder, base, ext;
        QAR::SplitPathExt(path, folder, base, ext);
        return MountAtOwnPoint(pack.Get(), base.c_str());
    }
    QAR_CHECK(UnionAdd(pack.Get()));
    if (addToPreloadList) {
        std::lock_guard<std::mutex> guard(g_preloadLock);
        g_preloadPacks.push_back(pack);
    }
    return nullptr;
}

QAR::ErrorCat MountAtOwnPoint(QAR::IFileSystem* fs, const char* point) {
    QAR::FSLockScope lock;
    if (g_packDispatch) QAR_CHECK(g_packDispatch->Mount(fs, point));
    return nullptr;
}

// ---- the union ----------------------------------------------------------------------------------

QAR::ErrorCat UnionAdd(QAR::IFileSystem* fs) {
    QAR::FSLockScope lock;
    return g_union ? g_union->Add(fs) : QAR::RaiseError(QAR::Err::PathNotFound, "no pack union");
}

QAR::ErrorCat UnionRemove(QAR::IFileSystem* fs) {
    QAR::FSLockScope lock;
    return g_union ? g_union->Remove(fs) : QAR::RaiseError(QAR::Err::PathNotFound, "no pack union");
}

void MoveWorkingFolderToFront() {
    if (!g_native) return;
    QAR_REPORT(UnionRemove(g_native.Get()));
    QAR_REPORT(UnionAdd(g_native.Get()));
}

void RemovePreloadPacks() {
    std::vector<QAR::RCPtr<QAR::IFileSystem>> packs;
    {
        std::lock_guard<std::mutex> guard(g_preloadLock);
        packs.swap(g_preloadPacks);
    }
    for (const auto& pack : packs) QAR_REPORT(UnionRemove(pack.Get()));
}

// ---- reading ------------------------------------------------------------------------------------

QAR::ErrorCat OpenShared(QAR::RCPtr<QAR::IBlock>& out, const char* path) {
    return QAR::FSOpen(out, path, QAR::OpenSharedRead);
}

const char* BootErrorText(QAR::ErrorCat err) {
    const char* slot = QAR::FindThreadErrorSlot();
    return slot && *slot ? slot : (err ? err.Text() : "");
}

}  // namespace VYK
