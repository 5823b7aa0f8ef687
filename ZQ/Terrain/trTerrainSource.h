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
#include "QAR/crStrID.h"

namespace QAR {
class CriticalSection;
}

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

// One grass entry as the game terrain decodes it: position in the block (x, y in units, z the
// terrain height in units), class name and index in the class table, size in percent of the
// mesh, the axis (a unit vector x 4096) and the angle in whole degrees.
struct GrassInstance {
    QAR::Point position{0, 0, 0};
    QAR::StrID className;
    uint8_t classIndex = 0;
    int32_t size = 100;
    int32_t axis[3] = {0, 0, 4096};
    int32_t angle = 0;
};

// A grass block named by column and row (3200-unit blocks).
struct GrassBlockIndex {
    int32_t column = 0, row = 0;
};

// The empty change box: min = max = (0, 0, 0x7FFFFFFF).
inline QAR::Box EmptyTerrainBox() { return QAR::Box{}; }

// Large on purpose: everything the renderer-side terrain reads of the game's terrain, grass and
// object map, so that ZQ holds no type of the game engine; most answers have neutral defaults.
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

    // ---- Grass. The game packs grass on the logic thread while the renderer reads it: every call
    // below but the lock itself takes the grass lock for its own step, and the renderer holds it
    // around the steps that must see one state. Without grass: no blocks, no lock.
    virtual QAR::CriticalSection* GetGrassLock() const { return nullptr; }
    // A copy of a block's packed entries; empty outside the grid.
    virtual void CopyGrassBlock(int32_t /*column*/, int32_t /*row*/, std::vector<uint32_t>& out) const { out.clear(); }
    // The blocks the game marked changed since the last call, in the order marked; the list is
    // emptied in the same step.
    virtual void TakeDirtyGrassBlocks(std::vector<GrassBlockIndex>& out) { out.clear(); }
    // An entry of block (column, row) decoded, its height and tilt from the terrain there.
    virtual void UnpackGrassEntry(uint32_t /*entry*/, int32_t /*column*/, int32_t /*row*/, GrassInstance& out) const {
        out = GrassInstance{};
    }
    // The terrain's unit normal at a point in units; false without a terrain.
    virtual bool SampleTerrainNormal(int32_t /*x*/, int32_t /*y*/, float /*out*/[3]) const { return false; }
};

}  // namespace ZQ
