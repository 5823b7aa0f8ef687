// FloatGrid: cell memory and the grid statistics.
#include "VYK/Map/gridFloat.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "VYK/Map/mapTextureMemory.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

// Allocates and frees the cells of square float grids and keeps a running total of their bytes.
// Init and Release both report to AddMemory, which also refreshes the figure scripts read. Each
// grid remembers where its cells came from, so this switch may change while grids are alive.
bool g_textureMemory = false;
// Kept in 64 bits: the variable scripts read is 32-bit and would wrap after 2 GiB of grids, and a
// wrapped (negative) figure would stop the forced collections for good.
std::atomic<int64_t> g_memory{0};

void AddMemory(int64_t bytes) {
    // fetch_add returns the total before the change, hence the second addition.
    const int64_t now = g_memory.fetch_add(bytes) + bytes;
    Vars::GridStats_Memory.Set(int32_t(std::clamp<int64_t>(now, 0, INT32_MAX)));
    Vars::GridStats_Memory.NotifyChanged();
}

}  // namespace

void FloatGrid::Init(int32_t newSide) {
    // Frees earlier cells while the old count still tells their size.
    Release();
    side = newSide;
    count = uint32_t(newSide) * uint32_t(newSide);
    const size_t bytes = size_t(count) * sizeof(float);
    if (g_textureMemory) {
        cells = static_cast<float*>(GetTextureMemory().Alloc(uint32_t(bytes)));
        textureMemory = cells != nullptr;
    }
    // Also reached when the pool has no room; textureMemory is then false and Release uses
    // delete[].
    if (!cells) cells = new float[count];
    AddMemory(int64_t(bytes));
}

void FloatGrid::Release() {
    if (!cells) return;
    if (textureMemory) GetTextureMemory().Free(cells);
    else delete[] cells;
    cells = nullptr;
    textureMemory = false;
    AddMemory(-int64_t(count) * int64_t(sizeof(float)));
    side = 0;
    count = 0;
}

FloatGrid* FloatGrid::New(int32_t side) {
    FloatGrid* grid = new FloatGrid;
    grid->Init(side);
    // Init leaves the cells uncleared; all-zero bytes read as 0.0f.
    std::memset(grid->cells, 0, size_t(grid->count) * sizeof(float));
    return grid;
}

float FloatGrid::GetClamped(int32_t x, int32_t y) const {
    // Needs a side of at least 1, since std::clamp requires ordered bounds.
    return At(std::clamp(x, 0, side - 1), std::clamp(y, 0, side - 1));
}

void FloatGrid::MinMax(float& min, float& max, uint32_t* minIndex, uint32_t* maxIndex) const {
    // Reads the first cell unconditionally, so the grid must not be empty.
    min = cells[0];
    max = cells[0];
    uint32_t lo = 0, hi = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const float v = cells[i];
        if (v <= min) {
            min = v;
            lo = i;
        }
        // Not an else: in a flat grid each cell updates both extremes.
        if (v >= max) {
            max = v;
            hi = i;
        }
    }
    if (minIndex) *minIndex = lo;
    if (maxIndex) *maxIndex = hi;
}

void SetGridTextureMemory(bool on) {
    if (GetTextureMemory().Yielded()) g_textureMemory = on;
}

bool GridUsesTextureMemory() { return g_textureMemory; }

int64_t GridMemoryInUse() { return g_memory.load(); }

}  // namespace VYK
