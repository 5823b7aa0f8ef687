// Two-level segregated-fit pools: constant-time allocation inside one memory range taken from
// the standard heap by the pool's creator (the script machine's pool, the texture manager's).
// A pool has no lock and no destroy operation; its creator frees the whole range.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QAR {

// Layout, derived for a 64-bit build. A block is addressed by the offset (from the pool start)
// of its 4-byte "previous block" word, which overlaps the last 4 bytes of the physically
// previous block's data and is valid only while that block is free. The size word follows,
// then the data, so data stays 8-byte aligned when block sizes are 4 modulo 8. Free-list links
// are 32-bit offsets from the pool start; offset 0 (the control) means "none".
constexpr uint32_t kTlsfFirstLevels = 24;
constexpr uint32_t kTlsfSecondLevels = 32;
constexpr uint32_t kTlsfControlSize = 4 + kTlsfFirstLevels * 4 + kTlsfFirstLevels * kTlsfSecondLevels * 4;  // 3172
constexpr uint32_t kTlsfOverhead = kTlsfControlSize + 4 + 4;  // control, first size word, sentinel size word
constexpr uint32_t kTlsfMinBlock = 12;                       // two links and the overlapped word
constexpr uint32_t kTlsfMaxRequest = 0x40000000;             // requests of this or more fail
constexpr uint32_t kTlsfMaxBlock = kTlsfMaxRequest - 4;      // largest size of class (23, 31)
constexpr uint32_t kTlsfMinRange = kTlsfOverhead + kTlsfMinBlock;  // 3192
constexpr uint32_t kTlsfMaxRange = kTlsfOverhead + kTlsfMaxBlock;  // 1073745000

// Size a request occupies: at least 12 and 4 modulo 8. Zero when the request cannot be served.
uint32_t TlsfAdjustRequest(size_t size);
// Size classes of a block of s bytes.
void TlsfMapping(uint32_t s, int* fl, int* sl);

// Formats [mem, mem + bytes) as a pool; null (with a message on the standard output) when the
// range is too small or too large. The start is moved up to 8-byte alignment when needed.
void* tlsf_create(void* mem, size_t bytes);
void* TlsfAlloc(size_t size, void* pool);
void TlsfFree(void* ptr, void* pool);
// Grows in place when the next block is free, else moves; shrinks in place, trimming the tail.
void* TlsfReallocIn(void* ptr, size_t size, void* pool);
// Works on ScriptPool.
void* TlsfRealloc(void* ptr, size_t size);

typedef void (*TlsfWalker)(void* ptr, size_t size, int used, void* user);
// Visits every block from the first to the sentinel; without a callback prints each block.
void TlsfWalkPool(TlsfWalker walker, void* pool, void* user);

// The script machine's pool, created by the script host.
extern void* ScriptPool;

}  // namespace QAR
