// The virtual file system boot builds: the working folder on disk, the union of packs searched
// newest first, the dispatcher of packs mounted at their own points, and the root that resolves
// "write/..." to the working folder. The boot operations, the language packs and the script table
// fs mount their packs through here.
#pragma once

#include <string>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"

namespace QAR {
class IBlock;
class IFileSystem;
}  // namespace QAR

namespace VYK {

// The file systems of bootInit over the working folder. On failure boot goes on with what was built.
QAR::ErrorCat bootInit_FileSystems(const char* folder = nullptr);
// Releases the file systems and the preload packs boot holds and unmounts the root's members.
void ReleaseBootFileSystems();
// The end of a run lets go of the working folder's file system, the root dispatcher and the union.
// Only these references go: the root file system keeps what it reaches, so the scripts' last call
// (LuaAutoDone) still reads files, and ReleaseBootFileSystems releases the rest. Nothing can be
// added to or removed from the union after it.
void ReleaseBootFileSystemGlobals();

// Mounts every "*.zpk" of a folder: read whole into memory or streamed, into the union or each at
// its own mount point. A pack that cannot be opened or loaded is logged and skipped; only a failed
// copy into memory is returned.
QAR::ErrorCat MountPackFolder(const char* folder, bool inMemory, bool atOwnPoint);
// Mounts one pack held in a block.
QAR::ErrorCat MountPack(const char* path, QAR::IBlock* block, bool addToPreloadList, bool atOwnPoint);
// Mounts a file system in the dispatcher of packs at their own points.
QAR::ErrorCat MountAtOwnPoint(QAR::IFileSystem* fs, const char* point);

// Adds to or removes from the union under the file-system lock: other threads resolve paths
// through it meanwhile.
QAR::ErrorCat UnionAdd(QAR::IFileSystem* fs);
QAR::ErrorCat UnionRemove(QAR::IFileSystem* fs);
// Makes the working folder the union's member searched first, so a loose file overrides any pack.
void MoveWorkingFolderToFront();
// Removes the packs read for preloading from the union and forgets them.
void RemovePreloadPacks();

// Opens a file for reading through the root (read, share read).
QAR::ErrorCat OpenShared(QAR::RCPtr<QAR::IBlock>& out, const char* path);

// The text of a failure for the log: the thread's error slot with its details when set, else the
// category.
const char* BootErrorText(QAR::ErrorCat err);

}  // namespace VYK
