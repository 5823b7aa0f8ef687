// Binary chunks: loading a precompiled chunk (header, prototypes, constants, debug
// information) and the code check that every loaded prototype passes before it can run.
#pragma once

#include "lobject.h"
#include "lzio.h"

// Size of the chunk header: signature, version, format, byte order and four sizes/flags.
#define LUAC_HEADERSIZE 12

// Loads a precompiled chunk; any defect raises "<name>: <defect> in precompiled chunk" with
// status LUA_ERRSYNTAX.
Proto* luaU_undump(lua_State* L, ZIO* Z, Mbuffer* buff, const char* name);
// The system's chunk header.
void luaU_header(char* h);
// Writes a prototype as a chunk; 0, or the first nonzero result of the writer (ldump.cpp).
int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip);

// Nonzero when the prototype's code passes the check (registers, constants, jumps, upvalues and
// the structure of calls, tests and closures are within bounds).
int luaG_checkcode(const Proto* pt);
// The instruction before lastpc that last set register reg, following the same walk; the final
// RETURN when none did, and 0 when the code does not pass the check.
Instruction luaG_symbexec(const Proto* pt, int lastpc, int reg);
