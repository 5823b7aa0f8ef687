// The memory entry point with accounting and size guards, vector growth, and the allocation
// function over the engine's script pool.
#include "lmem.h"

#include "QAR/memTLSF.h"
#include "ldebug.h"
#include "ldo.h"
#include "lstate.h"

void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize) {
    global_State* g = G(L);
    void* result = (*g->frealloc)(g->ud, block, osize, nsize);
    if (result == nullptr && nsize > 0) luaD_throw(L, LUA_ERRMEM);
    g->totalbytes = lu_mem(g->totalbytes - osize + nsize);
    return result;
}

void* luaM_toobig(lua_State* L) { luaG_runerror(L, "memory allocation error: block too big"); }

void* luaM_growaux_(lua_State* L, void* block, int* size, size_t size_elem, int limit, const char* errormsg) {
    int newsize;
    if (*size >= limit / 2) {
        if (*size >= limit) luaG_runerror(L, "%s", errormsg);
        newsize = limit;
    } else {
        newsize = *size * 2;
        if (newsize < 4) newsize = 4;
    }
    void* newblock = luaM_reallocv(L, block, *size, newsize, size_elem);
    *size = newsize;
    return newblock;
}

void* LuaAlloc(void*, void* ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        QAR::TlsfFree(ptr, QAR::ScriptPool);
        return nullptr;
    }
    if (ptr == nullptr || osize == 0) return QAR::TlsfAlloc(nsize, QAR::ScriptPool);
    if (nsize <= osize) return ptr;  // a shrink never moves or trims a block
    return QAR::TlsfReallocIn(ptr, nsize, QAR::ScriptPool);
}
