// What the renderer-side terrain reads of a realm's game terrain. The renderer cannot see the game
// engine's types, so the realm hands it this interface: sizes, the visible height and water maps,
// the type map, the change boxes (taken and reset in one step), the leading flag, the realm folder
// and the objects of the object map in a box. Heights are unsigned 16-bit centimetres; positions
// and boxes are integer units (centimetres).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crPoint.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

// One terrain type as the renderer draws it: its texture names (empty: none), tiling, angle in
// degrees, flags, the importance the normal and specular maps need and the ARGB specular colour.
struct TerrainTypeInfo {
    std::string diffuse, normal, specular, envmap;
    float tiles = 0;
    int32_t angle = 0;
    bool vertical = false, selfillum = false, preDrawnTerrain = false, noAO = false;
    int32_t normalmapImportance = 0, specularmapImportance = 0;
    uint32_t specularColor = 0;
};

// An object that darkens the ground around it: its bounding sphere (units), its class's terrain
// ambient-occlusion modifier (1 to 100) and the height of its visual position.
struct TerrainAOObject {
    QAR::Point centre;
    int32_t radius = 0;
    int32_t modifier = 0;
    int32_t z = 0;
};

// The empty change box: min = max = (0, 0, 0x7FFFFFFF).
inline QAR::Box EmptyTerrainBox() { return QAR::Box{}; }

class ITerrainSource {
public:
    virtual ~ITerrainSource() = default;

    // Height samples per side (one per 200 units) and the extent in units.
    virtual int32_t GetWidthSamples() const = 0;
    virtual int32_t GetHeightSamples() const = 0;
    virtual int32_t GetWidthUnits() const = 0;
    virtual int32_t GetHeightUnits() const = 0;
    // The visible height map, row-major, width x height samples; null before the layers exist.
    // Read without a lock: every write is followed by its change box, so a torn read is drawn
    // again the next frame.
    virtual const uint16_t* GetVisibleHeights() const = 0;
    // Bilinear samples at a point in units: the visible terrain on 200-unit cells and the water on
    // 800-unit cells; 0 without layers.
    virtual uint32_t SampleVisibleHeight(int32_t x, int32_t y) const = 0;
    virtual uint32_t SampleWaterHeight(int32_t x, int32_t y) const = 0;
    // The type map: one byte per 200-unit cell, its size in cells, the base type index.
    virtual const uint8_t* GetTypeMap() const = 0;
    virtual int32_t GetTypeCellsX() const = 0;
    virtual int32_t GetTypeCellsY() const = 0;
    virtual int32_t GetBaseType() const = 0;

    // The three change boxes, each taken and reset to empty under the model's small lock; the
    // answer is the empty box when nothing changed.
    virtual QAR::Box TakeDirtyHeights() = 0;
    virtual QAR::Box TakeDirtyTypes() = 0;
    virtual QAR::Box TakeDirtyPassability() = 0;

    // The leading flag (the baked texture is not loaded) and the realm's folder ("Maps/x/").
    virtual bool IsLeading() const = 0;
    virtual std::string GetRealmFolder() const = 0;

    // The game's terrain types: their count, the type drawn for an index (through the editor's
    // remap; false outside the table) and the index's remap dirty flag, taken and cleared. Without
    // a type table a realm has no types to draw.
    virtual int32_t GetTerrainTypeCount() const { return 0; }
    virtual bool GetDrawnTerrainType(int32_t /*index*/, TerrainTypeInfo& /*out*/) const { return false; }
    virtual bool TakeTerrainTypeDirty(int32_t /*index*/) { return false; }

    // Appends the objects of the object map in the box whose enumeration flags hold every bit of
    // allMask and some bit of anyMask; the objects outside the map the same way.
    virtual void EnumerateObjects(const QAR::Box& box, uint32_t allMask, uint32_t anyMask,
                                  std::vector<VYK::GameObject*>& out) const = 0;
    virtual void EnumerateOutsideObjects(uint32_t allMask, std::vector<VYK::GameObject*>& out) const = 0;
    // Appends the objects of the object map in the box (every bit of 8, some bit of 0x8100) whose
    // class has a terrain ambient-occlusion modifier; answers how many objects were looked at.
    virtual int32_t CollectAOObjects(const QAR::Box& /*box*/, std::vector<TerrainAOObject>& /*out*/) const { return 0; }
};

}  // namespace ZQ
