// The renderer's view of a realm's terrain: the terrain model's sizes, maps and change boxes and
// the object map's objects, behind the interface the renderer reads. The realm owns one beside
// its model and hands it to the renderer at a world change.
#pragma once

#include <string>

#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace VYK {

class TerrainRenderSource final : public ZQ::ITerrainSource {
public:
    // map may be null: no objects are listed.
    TerrainRenderSource(TerrainModel& terrain, IMap* map) : m_terrain(terrain), m_map(map) {}

    int32_t GetWidthSamples() const override { return m_terrain.GetSizes().w; }
    int32_t GetHeightSamples() const override { return m_terrain.GetSizes().h; }
    int32_t GetWidthUnits() const override { return m_terrain.GetSizes().sizeX; }
    int32_t GetHeightUnits() const override { return m_terrain.GetSizes().sizeY; }
    const uint16_t* GetVisibleHeights() const override { return m_terrain.GetVisibleHeightMap(); }
    uint32_t SampleVisibleHeight(int32_t x, int32_t y) const override;
    uint32_t SampleWaterHeight(int32_t x, int32_t y) const override;
    const uint8_t* GetTypeMap() const override { return m_terrain.GetTypeMap(); }
    int32_t GetTypeCellsX() const override { return m_terrain.GetSizes().typeX; }
    int32_t GetTypeCellsY() const override { return m_terrain.GetSizes().typeY; }
    int32_t GetBaseType() const override { return m_terrain.GetBaseLayer(); }
    QAR::Box TakeDirtyHeights() override { return m_terrain.TakeDirtyHeights(); }
    QAR::Box TakeDirtyTypes() override { return m_terrain.TakeDirtyTypes(); }
    QAR::Box TakeDirtyPassability() override { return m_terrain.TakeDirtyPassability(); }
    int32_t GetTerrainTypeCount() const override;
    bool GetDrawnTerrainType(int32_t index, ZQ::TerrainTypeInfo& out) const override;
    bool TakeTerrainTypeDirty(int32_t index) override;
    bool IsLeading() const override { return m_leading; }
    std::string GetRealmFolder() const override { return m_folder; }
    void EnumerateObjects(const QAR::Box& box, uint32_t allMask, uint32_t anyMask,
                          std::vector<GameObject*>& out) const override;
    void EnumerateOutsideObjects(uint32_t allMask, std::vector<GameObject*>& out) const override;
    int32_t CollectAOObjects(const QAR::Box& box, std::vector<ZQ::TerrainAOObject>& out) const override;
    QAR::CriticalSection* GetGrassLock() const override;
    void CopyGrassBlock(int32_t column, int32_t row, std::vector<uint32_t>& out) const override;
    void TakeDirtyGrassBlocks(std::vector<ZQ::GrassBlockIndex>& out) override;
    void UnpackGrassEntry(uint32_t entry, int32_t column, int32_t row, ZQ::GrassInstance& out) const override;
    bool SampleTerrainNormal(int32_t x, int32_t y, float out[3]) const override;

    // Set by the realm before the hand-over.
    void SetLeading(bool leading) { m_leading = leading; }
    void SetRealmFolder(const std::string& folder) { m_folder = folder; }
    TerrainModel& GetModel() { return m_terrain; }
    IMap* GetMap() const { return m_map; }

private:
    TerrainModel& m_terrain;
    IMap* m_map;
    bool m_leading = false;
    std::string m_folder;
};

}  // namespace VYK
