// A flat game terrain for the terrain benchmarks: side x side type cells (one per 200-unit
// sample interval), the type map the caller paints and the terrain types it lists.
#pragma once

#include <string>
#include <vector>

#include "ZQ/Terrain/trTerrainSource.h"

namespace BenchTerrain {

// Answers terrain queries from two public vectors that the caller fills directly. Painting through
// Type() writes the same bytes GetTypeMap() hands out, while entries appended to info become the
// drawable terrain types. Dimensions all derive from side, and heights, water and objects are
// stubbed with constants or left unfilled.
class TypeMapSource : public ZQ::ITerrainSource {
public:
    explicit TypeMapSource(int32_t side) : side(side), types(size_t(side) * size_t(side), 0) {}

    // Samples sit on cell corners, hence one more than cells: side 4 gives 5 samples spanning 800
    // units.
    int32_t GetWidthSamples() const override { return side + 1; }
    int32_t GetHeightSamples() const override { return side + 1; }
    int32_t GetWidthUnits() const override { return side * 200; }
    int32_t GetHeightUnits() const override { return side * 200; }
    const uint16_t* GetVisibleHeights() const override { return nullptr; }
    uint32_t SampleVisibleHeight(int32_t, int32_t) const override { return 0; }
    uint32_t SampleWaterHeight(int32_t, int32_t) const override { return 0; }
    // Points into the vector's own storage, so resizing types invalidates it.
    const uint8_t* GetTypeMap() const override { return types.data(); }
    int32_t GetTypeCellsX() const override { return side; }
    int32_t GetTypeCellsY() const override { return side; }
    int32_t GetBaseType() const override { return 0; }
    QAR::Box TakeDirtyHeights() override { return {}; }
    // Painting is not tracked: the same default box comes back whether or not cells changed.
    QAR::Box TakeDirtyTypes() override { return {}; }
    QAR::Box TakeDirtyPassability() override { return {}; }
    bool IsLeading() const override { return false; }
    std::string GetRealmFolder() const override { return ""; }
    void EnumerateObjects(const QAR::Box&, uint32_t, uint32_t, std::vector<VYK::GameObject*>&) const override {}
    void EnumerateOutsideObjects(uint32_t, std::vector<VYK::GameObject*>&) const override {}
    int32_t GetTerrainTypeCount() const override { return int32_t(info.size()); }
    bool GetDrawnTerrainType(int32_t index, ZQ::TerrainTypeInfo& out) const override {
        // Out-of-range indices, including any index while info is empty, leave out untouched.
        if (index < 0 || index >= int32_t(info.size())) return false;
        out = info[size_t(index)];
        return true;
    }

    // Row-major and unchecked, so x and y must lie in [0, side); with side 4, Type(1, 2) is byte
    // 9.
    uint8_t& Type(int32_t x, int32_t y) { return types[size_t(y) * size_t(side) + size_t(x)]; }

    // Must keep matching the size of types, which is allocated once as side * side.
    int32_t side;
    std::vector<uint8_t> types;
    std::vector<ZQ::TerrainTypeInfo> info;
};

}  // namespace BenchTerrain
