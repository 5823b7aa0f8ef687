// The game objects as grass packing sees them: packable decorations found in an object map, made
// again when their entries unpack, and the realm's unpack-and-repack around a ground change.
#pragma once

#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trGrass.h"

namespace QAR {
class IRandomGenerator;
}

namespace VYK {

class MapGrassObjects final : public IGrassObjects {
public:
    explicit MapGrassObjects(IMap* map) : m_map(map) {}
    // Visible objects of the box whose class bakes into grass and that are no editor cursor, with
    // their visual position at the animation clock, world scale, axis and whole degrees.
    void CollectPackable(const QAR::Box& box, std::vector<Candidate>& out) override;
    void Destroy(void* object) override;
    // A permanent object of the class at pos with the desc's scale, axis and angle, set at once.
    void Create(const GrassObjectDesc& desc, const QAR::Point& pos) override;

private:
    IMap* m_map;
};

// Rebuilds the grass class table (trGrass.h) from every script class whose static data has
// cfBakeInGrass and an entity, sorted by bytes; classes past the 32nd stay objects. The renderer's
// late start calls it.
void BuildGrassClassTable();

// Grass of the blocks under the box becomes objects of the map, and packs back afterwards (with
// the process-wide generator's shuffle). Nothing without a terrain with layers or a map.
void UnpackMapGrass(TerrainModel* terrain, IMap* map, const QAR::Box& box);
void PackMapGrass(TerrainModel* terrain, IMap* map, const QAR::Box& box);

}  // namespace VYK
