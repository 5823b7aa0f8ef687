// Buffered chunk input and the growable character buffer.
#include "lzio.h"

#include <cstring>

#include "lmem.h"
#include "lstate.h"

// Input arrives in pieces from the reader callback, and the fill, lookahead and read functions
// share the position kept in n and p, so luaZ_init must run first. This one returns the new
// piece's first byte as already consumed, hence size - 1.
int luaZ_fill(ZIO* z) {
    size_t size = 0;
    const char* piece = z->reader(z->L, z->data, &size);
    if (piece == nullptr || size == 0) return EOZ;
    z->n = size - 1;
    z->p = piece;
    return char2int(*(z->p++));
}

int luaZ_lookahead(ZIO* z) {
    if (z->n == 0) {
        if (luaZ_fill(z) == EOZ) return EOZ;
        z->n++;  // give the byte back
        z->p--;
    }
    return char2int(*z->p);
}

void luaZ_init(lua_State* L, ZIO* z, lua_Reader reader, void* data) {
    z->L = L;
    z->reader = reader;
    z->data = data;
    // With nothing unread, the first access goes to the reader.
    z->n = 0;
    z->p = nullptr;
}

size_t luaZ_read(ZIO* z, void* b, size_t n) {
    char* dst = static_cast<char*>(b);
    while (n > 0) {
        if (z->n == 0) {
            // Tell the reader how much this read still misses; it may hand out less.
            size_t size = n;
            const char* piece = z->reader(z->L, z->data, &size);
            if (piece == nullptr || size == 0) return n;
            z->n = size;
            z->p = piece;
        }
        // With 10 bytes wanted and 4 unread, 4 are copied and the next pass asks the reader for 6.
        size_t m = n <= z->n ? n : z->n;
        memcpy(dst, z->p, m);
        z->n -= m;
        z->p += m;
        dst += m;
        n -= m;
    }
    return 0;
}

char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n) {
    // Growing may move the buffer, so pointers taken earlier must be fetched again.
    if (n > buff->buffsize) {
        if (n < LUA_MINBUFFER) n = LUA_MINBUFFER;
        luaZ_resizebuffer(L, buff, n);
    }
    return buff->buffer;
}
