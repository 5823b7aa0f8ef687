// Slab pages: placing a page in the map of the pool, the lists of pages with room, and pages going
// back to the pool.
#include "lslab.h"

#include <cstring>

#include "QAR/memTLSF.h"
#include "ldo.h"
#include "lstate.h"

namespace {

constexpr uint32_t kFirstFrames = 1024;  // 16 MiB of the pool, doubled while pages land beyond

uint32_t Words(const SlabHeap* h) { return h->nframes / 64; }
uint64_t* PartialOf(SlabHeap* h, uint32_t c) { return h->partial + size_t(c) * Words(h); }
uint32_t FrameOf(const SlabHeap* h, const void* p) {
    return uint32_t(static_cast<const char*>(p) - h->base) >> kSlabPageShift;
}
SlabPage* PageAt(const SlabHeap* h, uint32_t frame) { return reinterpret_cast<SlabPage*>(h->base + (h->map[frame] - 1)); }

void MarkRoom(SlabHeap* h, uint32_t c, uint32_t frame, bool room) {
    uint64_t& word = PartialOf(h, c)[frame / 64];
    const uint64_t bit = uint64_t(1) << (frame % 64);
    word = room ? word | bit : word & ~bit;
}

// The lowest page of class c with room in frame `from` or above, or null.
SlabPage* LowestWithRoom(SlabHeap* h, uint32_t c, uint32_t from) {
    const uint64_t* bits = PartialOf(h, c);
    const uint32_t n = Words(h);
    uint32_t w = from / 64;
    if (w >= n) return nullptr;
    uint64_t word = bits[w] & (~uint64_t(0) << (from % 64));
    while (word == 0) {
        if (++w == n) return nullptr;
        word = bits[w];
    }
    return PageAt(h, w * 64 + uint32_t(__builtin_ctzll(word)));
}

// Grows the map and the lists to cover frame f, or raises "not enough memory" with nothing changed
// (the pool's own path: outside a protected call it gives the engine's reserve first).
void Cover(lua_State* L, SlabHeap* h, uint32_t f) {
    global_State* g = G(L);
    uint32_t n = h->nframes > 0 ? h->nframes : kFirstFrames;
    while (n <= f) n *= 2;
    const uint32_t words = n / 64, oldwords = Words(h);
    const size_t mapbytes = size_t(n) * sizeof(uint32_t), bitbytes = size_t(words) * kSmallBlockClasses * sizeof(uint64_t);
    auto* map = static_cast<uint32_t*>(luaM_poolrealloc(L, nullptr, 0, mapbytes));
    uint64_t* partial = nullptr;
    try {
        partial = static_cast<uint64_t*>(luaM_poolrealloc(L, nullptr, 0, bitbytes));
    } catch (...) {
        (*g->frealloc)(g->ud, map, mapbytes, 0);
        throw;
    }
    std::memset(map, 0, mapbytes);
    std::memset(partial, 0, bitbytes);
    if (h->nframes > 0) {
        std::memcpy(map, h->map, size_t(h->nframes) * sizeof(uint32_t));
        for (int c = 0; c < kSmallBlockClasses; c++)
            std::memcpy(partial + size_t(c) * words, PartialOf(h, uint32_t(c)), size_t(oldwords) * sizeof(uint64_t));
        (*g->frealloc)(g->ud, h->map, size_t(h->nframes) * sizeof(uint32_t), 0);
        (*g->frealloc)(g->ud, h->partial, size_t(oldwords) * kSmallBlockClasses * sizeof(uint64_t), 0);
    }
    h->map = map;
    h->partial = partial;
    h->nframes = n;
}

void FreePage(global_State* g, SlabHeap* h, SlabPage* p) {
    const uint32_t f = FrameOf(h, p);
    MarkRoom(h, p->cls, f, false);
    if (h->cur[p->cls] == p) h->cur[p->cls] = LowestWithRoom(h, p->cls, f + 1);
    h->map[f] = 0;
    h->npages--;
    ASAN_UNPOISON_MEMORY_REGION(p, kSlabPage);
    (*g->frealloc)(g->ud, p, kSlabPage, 0);
}

}  // namespace

size_t luaM_slabheapbytes(lua_Alloc f) { return f == LuaAlloc ? sizeof(SlabHeap) : 0; }

void luaM_slabinit(SlabHeap* h) {
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->base = static_cast<char*>(QAR::ScriptPool);
}

void luaM_slabrefill(lua_State* L, SlabHeap* h, int c) {
    global_State* g = G(L);
    void* mem = luaM_poolrealloc(L, nullptr, 0, kSlabPage);
    const uint32_t f = FrameOf(h, mem);
    if (f + 1 >= h->nframes) {
        try {
            Cover(L, h, f + 1);
        } catch (...) {
            (*g->frealloc)(g->ud, mem, kSlabPage, 0);
            throw;
        }
    }
    auto* p = static_cast<SlabPage*>(mem);
    const uint32_t size = uint32_t(c + 1) * 8;
    p->size = size;
    p->cap = uint32_t((kSlabPage - kSlabHead) / size);
    p->nfree = p->cap;
    p->recip = uint32_t(((uint64_t(1) << 32) + size - 1) / size);
    p->cls = uint32_t(c);
    p->hint = 0;
    for (uint32_t w = 0; w < uint32_t(kSlabBitWords); w++) {
        const uint32_t first = w * 64;
        p->bits[w] = first + 64 <= p->cap ? ~uint64_t(0) : first >= p->cap ? 0 : (uint64_t(1) << (p->cap - first)) - 1;
    }
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(p) + kSlabHead, size_t(p->cap) * size);
    h->map[f] = uint32_t(static_cast<char*>(mem) - h->base) + 1;
    h->npages++;
    MarkRoom(h, uint32_t(c), f, true);
    h->cur[c] = p;  // no other page of its size had room
}

void luaM_slabfull(SlabHeap* h, SlabPage* p) {
    const uint32_t f = FrameOf(h, p);
    MarkRoom(h, p->cls, f, false);
    h->cur[p->cls] = LowestWithRoom(h, p->cls, f + 1);
}

void luaM_slabchanged(global_State* g, SlabHeap* h, SlabPage* p) {
    const uint32_t c = p->cls;
    if (p->nfree < p->cap) {  // it was full: it has room again
        MarkRoom(h, c, FrameOf(h, p), true);
        if (h->cur[c] == nullptr || p < h->cur[c]) h->cur[c] = p;
        return;
    }
    // Empty: kept when the page kept for its size has been taken into use since, else given back.
    SlabPage* kept = h->spare[c];
    if (kept == p) return;
    if (kept == nullptr || kept->nfree < kept->cap) {
        h->spare[c] = p;
        return;
    }
    FreePage(g, h, p);
}

void luaM_slabrelease(global_State* g, SlabHeap* h) {
    for (int c = 0; c < kSmallBlockClasses; c++) {
        SlabPage* kept = h->spare[c];
        h->spare[c] = nullptr;
        if (kept != nullptr && kept->nfree == kept->cap) FreePage(g, h, kept);
    }
}

void luaM_slabclose(global_State* g, SlabHeap* h) {
    luaM_slabrelease(g, h);
    lua_assert(h->npages == 0);
    if (h->nframes > 0) {
        (*g->frealloc)(g->ud, h->map, size_t(h->nframes) * sizeof(uint32_t), 0);
        (*g->frealloc)(g->ud, h->partial, size_t(Words(h)) * kSmallBlockClasses * sizeof(uint64_t), 0);
    }
    h->nframes = 0;
}
