// The renderer-side terrain as the engine drives it: made over a realm's two terrain objects and
// dropped again, and the cells render objects are filed in for culling. Until the terrain renderer
// lands a null object answers; it replaces it with SetTerrainRenderer.
#pragma once

namespace VYK {
class IMap;
class TerrainModel;
}  // namespace VYK

namespace ZQ {

class IRenderObj;

class ITerrainRenderer {
public:
    virtual ~ITerrainRenderer() = default;
    // Replaces the terrain; (null, null) only removes it.
    virtual void SetTerrain(VYK::IMap* map, VYK::TerrainModel* terrain) = 0;
    // Empties the render-object cells of the quadtree (before the render objects go).
    virtual void ClearObjectCells() = 0;
    // Files the render object in the cell under its position (again, after a move).
    virtual void PlaceObject(IRenderObj* renderObj) = 0;
    virtual bool IsObjectPlaced(const IRenderObj* renderObj) const = 0;
};

// Until the subsystem lands: no cells, nothing filed; the terrain change says so in the log once.
class NullTerrainRenderer final : public ITerrainRenderer {
public:
    void SetTerrain(VYK::IMap* map, VYK::TerrainModel* terrain) override;
    void ClearObjectCells() override {}
    void PlaceObject(IRenderObj*) override {}
    bool IsObjectPlaced(const IRenderObj*) const override { return false; }
};

// The installed subsystem, the null object when none is.
ITerrainRenderer& GetTerrainRenderer();
// Installs one (null: the null object again); returns the one installed before, null when it was
// the null object.
ITerrainRenderer* SetTerrainRenderer(ITerrainRenderer* installed);

}  // namespace ZQ
