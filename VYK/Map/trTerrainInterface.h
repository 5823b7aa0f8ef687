// What a realm needs of its game-side terrain model: loading it from the realm's files, saving it,
// its size, and the update area and passability steps of a terrain refresh. The terrain model
// itself is built elsewhere; a realm holds it through this interface.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "QAR/crPoint.h"

namespace QAR {
class IPersistStream;
}

namespace VYK {

// The realm's terrain files, each a full path ("" when the realm has none).
struct TerrainFiles {
    std::string heightmap, visibleHeightmap, typeMap;
    std::string gridLand, gridWater, gridGate, gridRoad, forcedPassable, forcedImpassable;
    std::string water;
};

class ITerrainModel {
public:
    virtual ~ITerrainModel() = default;
    [[nodiscard]] virtual QAR::ErrorCat LoadFiles(const TerrainFiles& files) = 0;
    [[nodiscard]] virtual QAR::ErrorCat Persist(QAR::IPersistStream* stream) = 0;
    // Extent in units.
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetUpdateArea(const QAR::Box& box) = 0;
    virtual void ResetUpdateArea() = 0;
    virtual void RebuildPassability(const QAR::Box& box) = 0;
    virtual void InvalidatePassability(const QAR::Box& box) = 0;
    virtual void InvalidateHeights(const QAR::Box& box) = 0;
};

}  // namespace VYK
