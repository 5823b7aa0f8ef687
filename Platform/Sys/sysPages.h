// Large zeroed blocks straight from the system, outside every heap: for big tables that live
// for one operation (object numbering during a save). Blocks of megabytes ask for large pages,
// so filling one costs a few page faults instead of one per 4 KiB.
#pragma once

#include <cstddef>

namespace Sys {

// A block of `bytes` zero bytes, or nullptr when the system has no memory for it.
void* AllocZeroedPages(size_t bytes);
// Gives back a block from AllocZeroedPages with the size it was asked for; nullptr is allowed.
void FreePages(void* block, size_t bytes);
// The block grown or shrunk to newBytes, its bytes kept (grown bytes are zero) and possibly at a
// new address, without copying them; nullptr when the system has no memory, the block unchanged.
void* ResizePages(void* block, size_t oldBytes, size_t newBytes);

}  // namespace Sys
