// Script persistence: writes a whole graph of script values (tables, closures with their
// prototypes and upvalues, userdata, suspended coroutines, strings, numbers, booleans) into a
// flat little-endian stream and rebuilds an equal graph from it; the savegame's script part.
#pragma once

#include "lua.h"

// Registry key of the reference table the engine keeps from its start. The runs number their
// objects outside the script heap and leave it empty.
#define PLUTO_REFTBL "pluto_reftbl"

// Writes the stream of the root at stack index 2, with the permanents table at index 1 (the
// stack must hold exactly these two). The writer receives the stream in order, in blocks of up to
// 16 KiB (a longer string or code array in one piece); its result is not looked at. Errors are
// raised in L, and the bytes not yet handed to the writer then never reach it. Returns with the
// same two values on the stack.
void pluto_persist(lua_State* L, lua_Writer writer, void* ud);

// Reads one stream through the reader, with the permanents table alone on the stack, and returns
// with the permanents table at index 1 and the rebuilt root at index 2. The reader is asked with
// *size holding the bytes still missing for the field being read; it may hand out more, and the
// count of bytes beyond the stream's end that it handed out is returned, for the reader's owner
// to give back. Damaged input raises an error; on every exit the collector runs again and the
// reference table is empty.
size_t pluto_unpersist(lua_State* L, lua_Reader reader, void* ud);

// Registers the script library `pluto` (persist, unpersist, getparams); leaves its table.
int luaopen_pluto(lua_State* L);
