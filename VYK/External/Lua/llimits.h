// Basic internal types and limits of the script machine shared by every module.
#pragma once

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "lua.h"

typedef uint32_t lu_int32;
// Memory counts: the design counts in 32 bits (the script pool is far smaller than 4 GiB).
typedef uint32_t lu_mem;
typedef int32_t l_mem;
typedef unsigned char lu_byte;

// Largest size the memory entry point accepts, and the largest memory count.
#define MAX_SIZET ((size_t)0xFFFFFFFDu)
#define MAX_LUMEM ((lu_mem)0xFFFFFFFDu)
#define MAX_INT (INT_MAX - 2)

// One virtual-machine instruction.
typedef uint32_t Instruction;

// Slots of a script function's frame: enforced by the compiler and the code check.
#define MAXSTACK LUAI_MAXSTACKSLOTS

// Minimum size of the string table and of the shared buffer.
#define MINSTRTABSIZE 32
#define LUA_MINBUFFER 32

#ifdef LUA_CORE_ASSERT
#define lua_assert(c) assert(c)
#else
#define lua_assert(c) ((void)0)
#endif
#define check_exp(c, e) (lua_assert(c), (e))
#define api_check(L, o) lua_assert(o)

#define UNUSED(x) ((void)(x))
#define cast(t, exp) ((t)(exp))
#define cast_byte(i) cast(lu_byte, (i))
#define cast_num(i) cast(lua_Number, (i))
#define cast_int(i) cast(int, (i))

#define luai_threadyield(L) ((void)0)
