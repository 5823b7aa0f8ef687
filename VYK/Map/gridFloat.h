// FloatGrid: the square raster of 32-bit floats that scripts analyse and shape the island with
// (masks, heights, distance fields, region numbers). The script library over it is gridLib.h; the
// operations that engine code and benchmarks share are gridOps.h.
#pragma once

#include <cstdint>

namespace VYK {

// Sides scripts may ask for: the count of a larger side no longer fits 32 bits.
inline constexpr int32_t kMaxGridSide = 8192;
inline bool IsValidGridSide(int64_t side) { return side >= 1 && side <= kMaxGridSide; }

struct FloatGrid {
    int32_t side = 0;
    uint32_t count = 0;        // side x side
    float* cells = nullptr;    // row-major: cell (x, y) is cells[y * side + x]
    bool textureMemory = false;  // the cells came from the texture manager's yielded pool

    FloatGrid() = default;
    ~FloatGrid() { Release(); }
    FloatGrid(const FloatGrid&) = delete;
    FloatGrid& operator=(const FloatGrid&) = delete;

    // Takes uncleared cells for the side (which the caller has checked) and counts them in
    // GridStats.Memory.
    void Init(int32_t newSide);
    // Gives the cells back and takes them off GridStats.Memory.
    void Release();

    // A new grid of the side with every cell 0; the caller deletes it (Destroy).
    static FloatGrid* New(int32_t side);
    static void Destroy(FloatGrid* grid) { delete grid; }

    float& At(int32_t x, int32_t y) { return cells[int64_t(y) * side + x]; }
    float At(int32_t x, int32_t y) const { return cells[int64_t(y) * side + x]; }
    bool Inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < side && y < side; }
    // The cell with x and y each clamped to the grid.
    float GetClamped(int32_t x, int32_t y) const;
    // One pass in row-major order; a value equal to the current extreme takes its place, so the
    // indices are those of the last cell holding each.
    void MinMax(float& min, float& max, uint32_t* minIndex = nullptr, uint32_t* maxIndex = nullptr) const;
};

// Whether new grids take their cells from the texture manager's yielded pool; the switch only
// turns on while the texture manager offers that pool.
void SetGridTextureMemory(bool on);
bool GridUsesTextureMemory();

// The bytes of grid cells alive, as GridStats.Memory shows them (saturated at its int range).
int64_t GridMemoryInUse();

}  // namespace VYK
