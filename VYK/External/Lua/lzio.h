// Buffered chunk input for the compiler, the chunk loader and persistence, and the growable
// character buffer shared by the scanner, concatenation and the formatter.
#pragma once

#include "llimits.h"
#include "lmem.h"
#include "lua.h"

#define EOZ (-1)  // end of stream

struct Zio {
    size_t n;       // bytes still unread in the current piece
    const char* p;  // current position
    lua_Reader reader;
    void* data;
    lua_State* L;
};
typedef Zio ZIO;

#define char2int(c) cast(int, cast(unsigned char, (c)))
#define zgetc(z) (((z)->n--) > 0 ? char2int(*(z)->p++) : luaZ_fill(z))

struct Mbuffer {
    char* buffer;
    size_t n;
    size_t buffsize;
};

#define luaZ_initbuffer(L, buff) ((buff)->buffer = nullptr, (buff)->n = 0, (buff)->buffsize = 0)
#define luaZ_buffer(buff) ((buff)->buffer)
#define luaZ_sizebuffer(buff) ((buff)->buffsize)
#define luaZ_bufflen(buff) ((buff)->n)
#define luaZ_resetbuffer(buff) ((buff)->n = 0)
#define luaZ_resizebuffer(L, buff, size) \
    ((buff)->buffer = luaM_reallocvchar(L, (buff)->buffer, (buff)->buffsize, size), (buff)->buffsize = size)
#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n);
void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data);
// Copies n bytes; returns the number still missing at the end of the data (0: all read).
size_t luaZ_read(ZIO* z, void* b, size_t n);
int luaZ_lookahead(ZIO* z);
int luaZ_fill(ZIO* z);
