// The machine's single memory entry point: every allocation, growth, shrink and free goes
// through the state's allocation function with exact sizes, is counted, and raises
// "not enough memory" instead of returning null.
#pragma once

#include <atomic>
#include <cstdint>

#include "llimits.h"
#include "lua.h"

#define MEMERRMSG "not enough memory"

// n elements of size e, guarded against size overflow ("memory allocation error: block too big").
#define luaM_reallocv(L, b, on, n, e)                                     \
    ((cast(size_t, (n)) + 1 <= MAX_SIZET / (e))                          \
         ? luaM_realloc_(L, (b), (on) * (e), (n) * (e))                    \
         : luaM_toobig(L))

#define luaM_freemem(L, b, s) luaM_realloc_(L, (b), (s), 0)
#define luaM_free(L, b) luaM_realloc_(L, (b), sizeof(*(b)), 0)
#define luaM_freearray(L, b, n, t) luaM_reallocv(L, (b), n, 0, sizeof(t))

#define luaM_malloc(L, t) luaM_realloc_(L, nullptr, 0, (t))
#define luaM_new(L, t) cast(t*, luaM_malloc(L, sizeof(t)))
#define luaM_newvector(L, n, t) cast(t*, luaM_reallocv(L, nullptr, 0, n, sizeof(t)))

#define luaM_growvector(L, v, nelems, size, t, limit, e) \
    if ((nelems) + 1 > (size)) ((v) = cast(t*, luaM_growaux_(L, v, &(size), sizeof(t), limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t) \
    ((v) = cast(t*, luaM_reallocv(L, v, oldn, n, sizeof(t))))

#define luaM_reallocvchar(L, b, on, n) cast(char*, luaM_realloc_(L, (b), (on) * sizeof(char), (n) * sizeof(char)))

// Small blocks: a freed block whose size is a multiple of 8 up to kSmallBlockMax is kept on a
// list of its size in the global state and handed out again for the next allocation of that
// size, instead of a round trip through the allocation function for every short-lived table,
// closure and upvalue. Cached blocks count as freed (totalbytes and the collector's pace do not
// change); at most kSmallBlockCache bytes are kept, and they go back to the allocation function
// when an allocation fails, after a full collection and when the state closes. A state on the
// engine's script pool (LuaAlloc) takes and gives back blocks of these sizes through its slab
// pages instead (lslab.h).
constexpr size_t kSmallBlockMax = 256;
constexpr int kSmallBlockClasses = int(kSmallBlockMax / 8);
constexpr size_t kSmallBlockCache = 1024 * 1024;

void* luaM_realloc_(lua_State* L, void* block, size_t oldsize, size_t size);
// The allocation function's own realloc for a state's block, with the engine's reserve and the
// cached blocks given back before it fails; raises "not enough memory" instead of null.
void* luaM_poolrealloc(lua_State* L, void* block, size_t oldsize, size_t size);
// Gives every cached small block back to the allocation function.
void luaM_releaseblocks(lua_State* L);
[[noreturn]] void* luaM_toobig(lua_State* L);
void* luaM_growaux_(lua_State* L, void* block, int* size, size_t size_elem, int limit, const char* errormsg);

// The state's allocation function over the engine's script pool (QAR::ScriptPool): a shrink
// keeps the block, growth reallocates in the pool, size 0 frees; null when the pool is full.
void* LuaAlloc(void* ud, void* ptr, size_t osize, size_t nsize);

// Room the engine keeps free in the script pool for its own calls. Script code runs inside a
// protected call and sees the pool without it: running out raises "not enough memory" at the
// call. An allocation outside any protected call (the engine pushing the arguments of its next
// call into a full pool) has no recovery point, and would end the process: it is given the
// reserve instead. The reserve is taken back at the next protected call that finds room for it.
// The pool is the process's, and so is its reserve. luaM_setreserve(0) gives it back for good (the
// pool is about to go).
void luaM_setreserve(size_t bytes);
// Takes the reserve back when it was given up and the pool has room; true while it is held.
bool luaM_takereserve();
// The reserve's size while one is kept (held or given up), else 0.
size_t luaM_reservesize();

// What the allocation function hands out, for the script-memory statistics line: the bytes held in
// the machine's sizes and their peak, written only by the thread that runs scripts, and a running
// count of allocations (new blocks and growths) that a reporting thread reads and differences.
struct LuaAllocStats {
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> peak{0};
    std::atomic<uint64_t> allocations{0};
};
LuaAllocStats& GetLuaAllocStats();
extern LuaAllocStats luaM_allocstats;
// A block handed out from a slab page (lslab.h) counts as an allocation, as it would had it come
// from the allocation function: the line reports how much the scripts allocate, not how often the
// pages run out. Only the thread that runs scripts writes the count.
inline void luaM_countallocation() {
    luaM_allocstats.allocations.store(luaM_allocstats.allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
// A new pool starts from nothing: bytes and peak go to 0; the running count of allocations goes on,
// since readers difference it.
void ResetLuaAllocStats();
