// The scripts' `io` library over the virtual file system: file handles on engine blocks with their
// own position, the classic read formats and lines, a current input and output file, and folder
// listing, existence tests, folder creation and file metadata. No standard streams, popen or tmpfile.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

// Open flags of the file systems for an io.open mode text ("r", "w+", "rb", "a", ...).
uint32_t ParseOpenMode(const char* mode);

// Opener called by the main state's set-up: registers the host `os` table, then the file handle
// metatable "TFileHandle" and the `io` table.
int OpenHostIoOs(lua_State* L);

}  // namespace VYK
