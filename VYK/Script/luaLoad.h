// Script files loaded through the virtual file system, and the host's additions to the script
// globals: loadfile, dofile, pc_dofile, printerror, an assert that dumps the call stack, the
// file searcher of require, the utf8 table and table.foreachv.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

// Loads a script file as a chunk named "@" + the lower-cased path (a UTF-8 byte order mark is
// skipped). 0 with the chunk on top; otherwise the load status with the message on top
// (LUA_ERRFILE = 6 when the file cannot be read).
int LoadScriptFile(lua_State* L, const char* path);

// Precompiled chunks run only from packs, never from folders on disk that users can write: true
// when the file has no path on disk.
bool PrecompiledChunkAllowed(const char* path);
extern const char kPrecompiledOutsidePack[];  // "precompiled chunks load only from packs"
// Script files are read whole by the compiler; a larger one is refused before it is read, so a
// pack that declares an absurd size for a file cannot make the loader gather it.
constexpr uint32_t kMaxScriptFileSize = 64u << 20;
extern const char kScriptFileTooLarge[];  // "script file larger than 64 MiB"

// Openers called by the main state's set-up (after base, table and package).
int OpenHostBaseAndUtf8(lua_State* L);
int OpenTableForeachv(lua_State* L);

}  // namespace VYK
