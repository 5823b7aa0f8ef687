// Two-level segregated-fit pools.
#include "QAR/memTLSF.h"

#include <cstdio>
#include <cstring>

namespace QAR {

// Serves variable-size allocations from a caller-supplied memory range and keeps all bookkeeping
// inside that range. Control sits at the base with free lists by size class and bitmaps that find
// a fitting list without searching; the blocks follow, addressed by 32-bit offsets from the base,
// with 0 meaning none. TlsfAlloc unlinks a block and lists its surplus again, while TlsfFree
// merges with free neighbours first, so two free blocks are never adjacent between calls.
// tlsf_create must run first, and its result, not the raw memory, is the pool the other calls
// expect. Nothing here takes a lock.
void* ScriptPool = nullptr;

namespace {

constexpr uint32_t kFreeBit = 1;
constexpr uint32_t kPrevFreeBit = 2;
constexpr uint32_t kSizeMask = ~3u;
constexpr uint32_t kSmallBlock = 128;
constexpr uint32_t kFirstBlock = kTlsfControlSize - 4;  // its previous word overlaps the control

// A bit in slBitmap[fl] is set exactly while heads[fl][sl] is non-empty, and a bit in flBitmap
// while slBitmap[fl] is non-zero; find depends on both.
struct Control {
    uint32_t flBitmap;
    uint32_t slBitmap[kTlsfFirstLevels];
    uint32_t heads[kTlsfFirstLevels][kTlsfSecondLevels];
};
static_assert(sizeof(Control) == kTlsfControlSize, "control layout");

// Neither bit helper is defined for 0, so callers test for a non-zero value first.
int HighestBit(uint32_t x) { return 31 - __builtin_clz(x); }
int LowestBit(uint32_t x) { return __builtin_ctz(x); }

// One pool seen through its base address; blocks are offsets.
struct Pool {
    char* base;

    Control* ctl() const { return reinterpret_cast<Control*>(base); }
    // Shares the last 4 bytes of the previous block's data, so it holds an offset only while
    // kPrevFreeBit is set; otherwise those bytes belong to the user.
    uint32_t& prev(uint32_t b) const { return *reinterpret_cast<uint32_t*>(base + b); }
    uint32_t& word(uint32_t b) const { return *reinterpret_cast<uint32_t*>(base + b + 4); }
    uint32_t size(uint32_t b) const { return word(b) & kSizeMask; }
    bool isFree(uint32_t b) const { return word(b) & kFreeBit; }
    bool prevFree(uint32_t b) const { return word(b) & kPrevFreeBit; }
    void setSize(uint32_t b, uint32_t s) const { word(b) = s | (word(b) & 3u); }
    char* data(uint32_t b) const { return base + b + 8; }
    uint32_t fromData(const void* p) const { return uint32_t(static_cast<const char*>(p) - base) - 8; }
    // Only the size word counts as overhead: a block at 1000 with size 20 has its data at 1008 to
    // 1027 and its successor at 1024.
    uint32_t nextPhys(uint32_t b) const { return b + 4 + size(b); }
    uint32_t& linkNext(uint32_t b) const { return *reinterpret_cast<uint32_t*>(data(b)); }
    uint32_t& linkPrev(uint32_t b) const { return *reinterpret_cast<uint32_t*>(data(b) + 4); }

    void insert(uint32_t b) const {
        int fl, sl;
        TlsfMapping(size(b), &fl, &sl);
        Control* c = ctl();
        uint32_t head = c->heads[fl][sl];
        linkNext(b) = head;
        linkPrev(b) = 0;
        if (head) linkPrev(head) = b;
        c->heads[fl][sl] = b;
        c->flBitmap |= 1u << fl;
        c->slBitmap[fl] |= 1u << sl;
    }

    // The list is looked up from the current size, so a block must be unlinked before setSize
    // changes it.
    void remove(uint32_t b) const {
        int fl, sl;
        TlsfMapping(size(b), &fl, &sl);
        Control* c = ctl();
        uint32_t n = linkNext(b), p = linkPrev(b);
        if (n) linkPrev(n) = p;
        if (p) linkNext(p) = n;
        if (c->heads[fl][sl] == b) {
            c->heads[fl][sl] = n;
            if (!n) {
                c->slBitmap[fl] &= ~(1u << sl);
                if (!c->slBitmap[fl]) c->flBitmap &= ~(1u << fl);
            }
        }
    }

    // Marks b free and tells its successor.
    void markFree(uint32_t b) const {
        word(b) |= kFreeBit;
        uint32_t n = nextPhys(b);
        word(n) |= kPrevFreeBit;
        prev(n) = b;
    }
    void markUsed(uint32_t b) const {
        word(b) &= ~kFreeBit;
        word(nextPhys(b)) &= ~kPrevFreeBit;
    }

    // Merges a free block with its free neighbours (already off their lists are b; the
    // neighbours are unlinked here) and returns the merged block, not yet inserted.
    uint32_t mergeNext(uint32_t b) const {
        uint32_t n = nextPhys(b);
        if (isFree(n)) {
            remove(n);
            setSize(b, size(b) + size(n) + 4);
            uint32_t after = nextPhys(b);
            // The free neighbour had already set kPrevFreeBit here; only the offset needs to move
            // to the merged block.
            prev(after) = b;
        }
        return b;
    }
    uint32_t mergePrev(uint32_t b) const {
        if (prevFree(b)) {
            uint32_t p = prev(b);
            remove(p);
            setSize(p, size(p) + size(b) + 4);
            uint32_t after = nextPhys(p);
            prev(after) = p;
            return p;
        }
        return b;
    }

    // Splits the tail of a used block b beyond s bytes off as a free block when it is big enough;
    // the tail merges with a free successor.
    void trim(uint32_t b, uint32_t s) const {
        uint32_t bs = size(b);
        // 16 is the 4-byte size word plus 12 bytes of tail: two links and the successor's prev
        // word.
        if (bs < s + 16) return;
        uint32_t tail = b + 4 + s;
        setSize(b, s);
        word(tail) = (bs - s - 4);  // used, previous (b) used
        markFree(tail);
        insert(mergeNext(tail));
    }

    uint32_t find(uint32_t adjusted) const {
        uint32_t r = adjusted;
        // Rounds up to the next class boundary so that any block in the chosen list fits. For 300
        // the step is 8: 307 maps to the class 304 to 311, whereas 300 itself maps to 296 to 303,
        // which may hold blocks that are too small.
        if (r >= 32) r += (1u << (HighestBit(r) - 5)) - 1;
        int fl, sl;
        TlsfMapping(r, &fl, &sl);
        if (fl >= int(kTlsfFirstLevels)) return 0;
        Control* c = ctl();
        uint32_t slMap = c->slBitmap[fl] & (~0u << sl);
        if (!slMap) {
            uint32_t flMap = fl + 1 < 32 ? c->flBitmap & (~0u << (fl + 1)) : 0;
            if (!flMap) return 0;
            fl = LowestBit(flMap);
            slMap = c->slBitmap[fl];
        }
        sl = LowestBit(slMap);
        return c->heads[fl][sl];
    }
};

Pool P(void* pool) { return Pool{static_cast<char*>(pool)}; }

}  // namespace

uint32_t TlsfAdjustRequest(size_t size) {
    if (size == 0 || size >= kTlsfMaxRequest) return 0;
    // Gives sizes of the form 8k + 4 (13 becomes 20, 21 becomes 28), so that with the 4-byte size
    // word each block spans a multiple of 8.
    uint32_t s = uint32_t(((size + 3) | 7) - 3);
    if (s < kTlsfMinBlock) s = kTlsfMinBlock;
    // Rounding can reach the limit even when the request was below it; 0 means refused.
    return s >= kTlsfMaxRequest ? 0 : s;
}

// Below 128 the classes are 4 bytes wide; above, each power of two is cut into 32. For 300 the
// highest bit is 8, so fl is 2 and sl is 300 / 8 - 32 = 5.
void TlsfMapping(uint32_t s, int* fl, int* sl) {
    if (s < kSmallBlock) {
        *fl = 0;
        *sl = int(s / 4);
    } else {
        int hb = HighestBit(s);
        *fl = hb - 6;
        *sl = int(s >> (hb - 5)) - 32;
    }
}

void* tlsf_create(void* mem, size_t bytes) {
    char* start = static_cast<char*>(mem);
    size_t skip = (8 - (reinterpret_cast<uintptr_t>(start) & 7)) & 7;
    size_t usable = bytes > skip ? (bytes - skip) & ~size_t(7) : 0;
    if (!mem || usable < kTlsfMinRange || usable > kTlsfMaxRange) {
        printf("tlsf_create: Pool size must be between %d and %d bytes.\n", int(kTlsfMinRange), int(kTlsfMaxRange));
        return nullptr;
    }
    start += skip;
    Pool p{start};
    memset(p.ctl(), 0, sizeof(Control));
    // The end marker's size word fills the last 4 bytes of the range. Being never free it stops
    // mergeNext, and its size 0 ends the walk.
    uint32_t sentinel = uint32_t(usable) - 8;
    uint32_t first = kFirstBlock;
    p.word(first) = sentinel - first - 4;  // used for now, previous not free
    p.word(sentinel) = 0;                  // size 0, used
    p.markFree(first);
    p.insert(first);
    return start;
}

void* TlsfAlloc(size_t size, void* pool) {
    uint32_t s = TlsfAdjustRequest(size);
    if (!s || !pool) return nullptr;
    Pool p = P(pool);
    uint32_t b = p.find(s);
    if (!b) return nullptr;
    p.remove(b);
    if (p.size(b) >= s + 16) {
        uint32_t bs = p.size(b);
        uint32_t tail = b + 4 + s;
        p.setSize(b, s);
        p.word(tail) = bs - s - 4;
        p.markFree(tail);
        // No merge is needed: the block was free, so its successor is in use.
        p.insert(tail);
    }
    // Also clears kPrevFreeBit in an unsplit block's successor; left set, freeing that successor
    // would merge it into this live block.
    p.markUsed(b);
    return p.data(b);
}

void TlsfFree(void* ptr, void* pool) {
    if (!ptr || !pool) return;
    Pool p = P(pool);
    uint32_t b = p.fromData(ptr);
    // Must precede the merges, which only update the successor's prev offset and count on its
    // kPrevFreeBit being set already.
    p.markFree(b);
    b = p.mergePrev(b);
    b = p.mergeNext(b);
    p.insert(b);
}

void* TlsfReallocIn(void* ptr, size_t size, void* pool) {
    if (!ptr) return TlsfAlloc(size, pool);
    if (size == 0) {
        TlsfFree(ptr, pool);
        return nullptr;
    }
    uint32_t s = TlsfAdjustRequest(size);
    // As with a failed move below, the old block stays valid and unchanged.
    if (!s) return nullptr;
    Pool p = P(pool);
    uint32_t b = p.fromData(ptr);
    if (s > p.size(b)) {
        uint32_t n = p.nextPhys(b);
        // Grows in place only into the following block; a free block before this one is not
        // considered, since using it would move the data.
        if (p.isFree(n) && p.size(b) + p.size(n) + 4 >= s) {
            p.remove(n);
            p.setSize(b, p.size(b) + p.size(n) + 4);
            p.markUsed(b);
        } else {
            void* fresh = TlsfAlloc(size, pool);
            if (!fresh) return nullptr;
            uint32_t old = p.size(b);
            memcpy(fresh, ptr, old < size ? old : size);
            TlsfFree(ptr, pool);
            return fresh;
        }
    }
    // Reached when shrinking and after growing in place; shrinking 100 to 60 frees a tail of 100 -
    // 60 - 4 = 36 bytes.
    p.trim(b, s);
    return ptr;
}

void* TlsfRealloc(void* ptr, size_t size) { return TlsfReallocIn(ptr, size, ScriptPool); }

void TlsfWalkPool(TlsfWalker walker, void* pool, void* user) {
    if (!pool) return;
    Pool p = P(pool);
    // The step reads the block's size after the callback returns, so a walker must not allocate or
    // free in this pool.
    for (uint32_t b = kFirstBlock;; b = p.nextPhys(b)) {
        size_t s = p.size(b);
        int used = !p.isFree(b);
        if (walker)
            walker(p.data(b), s, used, user);
        else
            printf("\t%p %s size: %x\n", static_cast<void*>(p.data(b)), used ? "used" : "free", unsigned(s));
        // Tested after the report, so the walker also sees the end marker, as a used block of size
        // 0.
        if (s == 0) break;
    }
}

}  // namespace QAR
