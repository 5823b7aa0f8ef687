// Slab pages for the small objects of a state on the engine's script pool: tables, closures,
// upvalues, short strings and every other block of a cached small size come from 16 KiB pages
// of one size each, handed out lowest address first, so that objects made together sit side by
// side and the pages left empty by a collection go back to the pool whole.
#pragma once

#include <cstdint>

#include "lmem.h"

struct global_State;

constexpr size_t kSlabPage = 16 * 1024;
constexpr int kSlabPageShift = 14;
static_assert(size_t(1) << kSlabPageShift == kSlabPage);
constexpr int kSlabBitWords = int(kSlabPage / 8 / 64);  // a bit per 8-byte block

// A page's head, at its start; its blocks follow at kSlabHead. A set bit marks a free block.
struct SlabPage {
    uint32_t nfree;
    uint32_t cap;
    uint32_t size;
    uint32_t recip;  // ceil(2^32 / size): a block's index from its offset without a division
    uint32_t cls;
    uint32_t hint;   // no free block lies in a word below this one
    uint64_t bits[kSlabBitWords];
};
constexpr size_t kSlabHead = (sizeof(SlabPage) + 7) & ~size_t(7);

// The pages of one state. Each page is found from any address inside it through a map of the
// pool in page-sized frames (a page starts in exactly one frame, and covers the rest of it and
// the start of the next); the pages of a size with free blocks are a bit each per frame, so the
// lowest is found by a scan of a few words.
struct SlabHeap {
    char* base;           // the pool's start: frames are counted from it
    uint32_t* map;        // per frame: 1 + the offset of the page starting in it, or 0
    uint64_t* partial;    // per size class, nframes / 64 words
    uint32_t nframes;     // a multiple of 64
    uint32_t npages;
    SlabPage* cur[kSmallBlockClasses];    // the lowest page of each size with a free block
    SlabPage* spare[kSmallBlockClasses];  // an emptied page kept, so that one block made and
                                          // freed over and over does not take a page each time
};

// The state's pages, or null when its allocation function is not the script pool's (states over
// other allocators keep freed small blocks on the lists of lmem.h instead).
SlabHeap* luaM_slabheap(global_State* g);
// Bytes of the state block that follow the global state for the pages' bookkeeping.
size_t luaM_slabheapbytes(lua_Alloc f);
void luaM_slabinit(SlabHeap* h);
// Gives the kept empty pages back to the pool.
void luaM_slabrelease(global_State* g, SlabHeap* h);
// Gives the bookkeeping back; every page must be empty by then (and so given back with it).
void luaM_slabclose(global_State* g, SlabHeap* h);

// A new page for class c (the lowest with room is then cur[c]); throws "not enough memory".
void luaM_slabrefill(lua_State* L, SlabHeap* h, int c);
// A page's first block freed (it was full) or its last (it is empty and goes back to the pool).
void luaM_slabchanged(global_State* g, SlabHeap* h, SlabPage* p);
// A page's last free block taken: the next lowest page with room becomes current.
void luaM_slabfull(SlabHeap* h, SlabPage* p);

inline SlabPage* luaM_slabpageof(const SlabHeap* h, const void* block) {
    const uint32_t off = uint32_t(static_cast<const char*>(block) - h->base);
    const uint32_t f = off >> kSlabPageShift;
    uint32_t e = h->map[f];
    if (e == 0 || off < e - 1) e = h->map[f - 1];  // the page began in the frame before
    return reinterpret_cast<SlabPage*>(h->base + (e - 1));
}
