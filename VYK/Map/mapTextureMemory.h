// The dynamic texture manager's memory pool as its other users see it: float grids and
// script-mounted "dtm-mem" packs borrow it while the manager yields it. Until the texture manager
// lands a null object stands in: it never yields its pool and serves from the global allocator.
#pragma once

#include <cstdint>

namespace VYK {

class ITextureMemory {
public:
    virtual ~ITextureMemory();
    // Null when the pool has no room.
    virtual void* Alloc(uint32_t size) = 0;
    virtual void Free(void* memory) = 0;
    // Whether the manager currently yields its pool to other users.
    virtual bool Yielded() const = 0;
};

// The installed pool, the null object when none is.
ITextureMemory& GetTextureMemory();
// Installs a pool (null: the null object again); returns the one installed before, null when it
// was the null object.
ITextureMemory* SetTextureMemory(ITextureMemory* memory);

// Until the texture manager lands: never yielded; allocations come from the global allocator, and
// the first one says so in the log.
class NullTextureMemory final : public ITextureMemory {
public:
    void* Alloc(uint32_t size) override;
    void Free(void* memory) override;
    bool Yielded() const override { return false; }
};

}  // namespace VYK
