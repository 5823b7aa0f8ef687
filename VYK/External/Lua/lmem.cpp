// The memory entry point with accounting and size guards, vector growth, and the allocation
// function over the engine's script pool.
#include "lmem.h"

#include <cstring>

#include "QAR/memTLSF.h"
#include "ldebug.h"
#include "ldo.h"
#include "lstate.h"

namespace {

// The engine's reserve in the script pool: its size (0: none kept) and the block while held.
size_t g_reserveBytes = 0;
void* g_reserve = nullptr;

// Frees the reserve for an allocation that has no recovery point; false when none was held.
bool GiveUpReserve() {
    if (!g_reserve) return false;
    QAR::TlsfFree(g_reserve, QAR::ScriptPool);
    g_reserve = nullptr;
    return true;
}

inline int SmallClass(size_t size) { return luaM_smallclass(size); }
inline void* PopBlock(global_State* g, int c, size_t size) { return luaM_popblock(g, c, size); }
inline void PushBlock(global_State* g, int c, void* block, size_t size) { luaM_pushblock(g, c, block, size); }

// Everything but a cached block taken or given back: the allocation function, and a small
// block that changes size moving into a cached one.
[[gnu::noinline]] void* ReallocSlow(lua_State* L, void* block, size_t osize, size_t nsize) {
    global_State* g = G(L);
    void* result = nullptr;
    if (nsize == 0) {
        if (block != nullptr) (*g->frealloc)(g->ud, block, osize, 0);
    } else {
        int c = SmallClass(nsize);
        int oc = block == nullptr ? -1 : SmallClass(osize);
        if (c >= 0 && oc >= 0 && g->smallblocks[c] != nullptr) {
            // A small block that grows or shrinks moves into a cached one of the new size, so
            // that blocks freed at every size find a taker (a one-slot array grows to two).
            result = PopBlock(g, c, nsize);
            std::memcpy(result, block, osize < nsize ? osize : nsize);
            if (g->smallblockbytes + osize <= kSmallBlockCache) PushBlock(g, oc, block, osize);
            else (*g->frealloc)(g->ud, block, osize, 0);
        } else {
            result = luaM_poolrealloc(L, block, osize, nsize);
        }
    }
    g->totalbytes = lu_mem(g->totalbytes - osize + nsize);
    return result;
}

// A state on slab pages: a block of a small size lives in a page of its size, any other in the
// pool, so a block whose size moves between the two moves with it (in the pool a shrink would
// keep its block, which a page must never be handed).
[[gnu::noinline]] void* ReallocSlab(lua_State* L, SlabHeap* h, void* block, size_t osize, size_t nsize) {
    global_State* g = G(L);
    const int oc = block == nullptr ? -1 : SmallClass(osize);
    const int c = nsize == 0 ? -1 : SmallClass(nsize);
    void* result = nullptr;
    if (oc < 0 && c < 0) {
        if (nsize > 0) result = luaM_poolrealloc(L, block, osize, nsize);
        else if (block != nullptr) (*g->frealloc)(g->ud, block, osize, 0);
    } else {
        if (nsize > 0) {
            result = c >= 0 ? luaM_slaballoc(L, h, c) : luaM_poolrealloc(L, nullptr, 0, nsize);
            if (block != nullptr) std::memcpy(result, block, osize < nsize ? osize : nsize);
        }
        if (block != nullptr) {
            if (oc >= 0) luaM_slabfree(g, h, block);
            else (*g->frealloc)(g->ud, block, osize, 0);
        }
    }
    g->totalbytes = lu_mem(g->totalbytes - osize + nsize);
    return result;
}

}  // namespace

void* luaM_poolrealloc(lua_State* L, void* block, size_t osize, size_t nsize) {
    global_State* g = G(L);
    // Script code takes back the engine's room first, as soon as the pool has it again;
    // without room for it the script goes on.
    if (g_reserve == nullptr && g_reserveBytes > 0 && L->errorJmp != nullptr) (void)luaM_takereserve();
    void* result = (*g->frealloc)(g->ud, block, osize, nsize);
    if (result == nullptr && g->smallblockbytes > 0) {
        luaM_releaseblocks(L);  // the cached blocks may be what the request needs
        result = (*g->frealloc)(g->ud, block, osize, nsize);
    }
    if (result == nullptr && L->errorJmp == nullptr && GiveUpReserve())
        result = (*g->frealloc)(g->ud, block, osize, nsize);
    if (result == nullptr) luaD_throw(L, LUA_ERRMEM);
    return result;
}

void* luaM_realloc_(lua_State* L, void* block, size_t osize, size_t nsize) {
    global_State* g = G(L);
    if (SlabHeap* h = luaM_slabheap(g)) return ReallocSlab(L, h, block, osize, nsize);
    int c = SmallClass(nsize == 0 ? osize : nsize);
    if (c >= 0) {
        if (nsize == 0) {
            if (block != nullptr && g->smallblockbytes + osize <= kSmallBlockCache) {
                PushBlock(g, c, block, osize);
                g->totalbytes -= osize;
                return nullptr;
            }
        } else if (block == nullptr && g->smallblocks[c] != nullptr) {
            g->totalbytes += nsize;
            return PopBlock(g, c, nsize);
        }
    }
    return ReallocSlow(L, block, osize, nsize);
}

void luaM_setreserve(size_t bytes) {
    (void)GiveUpReserve();  // nothing held is nothing to give up
    g_reserveBytes = bytes;
    (void)luaM_takereserve();  // a pool without room for it goes on without, until it has
}

bool luaM_takereserve() {
    if (!g_reserve && g_reserveBytes > 0 && QAR::ScriptPool) g_reserve = QAR::TlsfAlloc(g_reserveBytes, QAR::ScriptPool);
    return g_reserve != nullptr;
}

size_t luaM_reservesize() { return g_reserveBytes; }

void luaM_releaseblocks(lua_State* L) {
    global_State* g = G(L);
    for (int c = 0; c < kSmallBlockClasses; c++) {
        size_t size = size_t(c + 1) * 8;
        while (g->smallblocks[c] != nullptr) (*g->frealloc)(g->ud, PopBlock(g, c, size), size, 0);
    }
    if (SlabHeap* h = luaM_slabheap(g)) luaM_slabrelease(g, h);
    luaE_releasespares(L);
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

LuaAllocStats luaM_allocstats;

namespace {

// One thread writes bytes and peak, so plain relaxed stores suffice; readers only report them.
void Account(int64_t delta, bool allocation) {
    const int64_t bytes = luaM_allocstats.bytes.load(std::memory_order_relaxed) + delta;
    luaM_allocstats.bytes.store(bytes, std::memory_order_relaxed);
    if (bytes > luaM_allocstats.peak.load(std::memory_order_relaxed))
        luaM_allocstats.peak.store(bytes, std::memory_order_relaxed);
    if (allocation) luaM_allocstats.allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

LuaAllocStats& GetLuaAllocStats() { return luaM_allocstats; }

void ResetLuaAllocStats() {
    luaM_allocstats.bytes.store(0, std::memory_order_relaxed);
    luaM_allocstats.peak.store(0, std::memory_order_relaxed);
}

void* LuaAlloc(void*, void* ptr, size_t osize, size_t nsize) {
    if (ptr == nullptr) osize = 0;
    if (nsize == 0) {
        QAR::TlsfFree(ptr, QAR::ScriptPool);
        if (ptr) Account(-int64_t(osize), false);
        return nullptr;
    }
    void* result;
    if (osize == 0) result = QAR::TlsfAlloc(nsize, QAR::ScriptPool);
    else if (nsize <= osize) result = ptr;  // a shrink never moves or trims a block
    else result = QAR::TlsfReallocIn(ptr, nsize, QAR::ScriptPool);
    if (result) Account(int64_t(nsize) - int64_t(osize), nsize > osize);
    return result;
}
