// The pack file system: folders and files stored in a block pool. A directory is a pool block of
// entries {handle u32, attributes u32, name length u16, name}; a file is a pool block, byte for byte.
// Names compare ASCII case-insensitively. Packs (".zpk"), savegames and the shader cache use it.
#pragma once

#include <cstdint>

#include "QAR/fsFileSystem.h"
#include "QAR/fsPool.h"

namespace QAR {

constexpr uint32_t kPackMaxNameLength = 0xFFFF;

ErrorCat CreatePackFS(RCPtr<IFileSystem>& out, IPool* pool);
// The number of resolved directories a pack keeps (512 at creation).
void SetPackCacheLimit(IFileSystem* pack, uint32_t limit);
// The pool block of a folder's directory ("" is the root): a tool walking a whole pack tells by it
// a folder it reached before, which a damaged pack can list under two parents.
ErrorCat GetPackFolderBlock(IFileSystem* pack, const char* folder, uint32_t& handle);

}  // namespace QAR
