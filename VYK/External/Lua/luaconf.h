// Build-time configuration of the script machine: the 32-bit integer number type, its text
// conversions and arithmetic, and the machine's fixed limits.
#pragma once

#include <cstdint>
#include <cstddef>

// Script numbers are 32-bit signed integers; there is no floating point in the language.
#define LUA_NUMBER int32_t
#define LUA_INTEGER int32_t
#define LUA_NUMBER_FMT "%d"
#define LUAI_MAXNUMBER2STR 16

// Nested host-level calls: reaching this raises "C stack overflow"; 1/8 more is the hard stop.
#define LUAI_MAXCCALLS 200
// Call-info records of one thread.
#define LUAI_MAXCALLS 20000
// Slots a host function may request through the host interface.
#define LUAI_MAXCSTACK 8000
// Buffer of chunk names in messages.
#define LUA_IDSIZE 60
// Compiler limits.
#define LUAI_MAXVARS 200
#define LUAI_MAXUPVALUES 60
#define LUAI_MAXSTACKSLOTS 250
#define LUAI_MAXSYNTAXLEVELS 200
// Size of the host string builder.
#define LUAL_BUFFERSIZE 512
