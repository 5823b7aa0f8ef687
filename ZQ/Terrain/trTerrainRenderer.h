// The renderer-side terrain as the engine drives it: made over a realm's terrain source and
// dropped again, the cells render objects are filed in for culling, the frame's steps, the
// requests of the map editor's scripts (re-bake, level of detail, ambient occlusion, exported
// images) and what the minimap and the culling read. Null objects answer until a terrain renderer
// fills their slots.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Terrain/trTerrain.h"

namespace D3D9 {
class IBaseTexture;
}

namespace ZQ {

class IRenderObj;
class ITerrainSource;
struct SceneView;

// What the shadow map reads of a visible patch: its place in patches (x, y, size; a patch unit is
// 32 metres), its flags (bit 0 visible), the frustum planes it still crosses, its distance from the
// camera and its height range in metres.
struct TerrainPatchInfo {
    int32_t x = 0, y = 0, size = 0;
    uint32_t flags = 0;
    uint32_t planeMask = 0;
    float distance = 0;
    float baseHeight = 0, topHeight = 0;
};

// The renderer-side terrain is cut by who calls it: the engine's life cycle (the terrain made and
// dropped, the cells render objects are filed in, the shared resources), the frame's steps, the
// requests of the scripts and the engine's options, and the queries of the minimap, the shadow map
// and the per-object culling. Each interface has its own slot with a null object; a renderer fills
// the slots of the interfaces it implements (FillTerrainSlots).

class ITerrainLifeCycle {
public:
    virtual ~ITerrainLifeCycle() = default;
    // Replaces the terrain; null only removes it. The source outlives its use here: the caller
    // replaces or removes the terrain before the source goes.
    virtual void SetTerrain(ITerrainSource* source) = 0;
    // Empties the render-object cells of the quadtree (before the render objects go).
    virtual void ClearObjectCells() = 0;
    // Files the render object in the cell under its position (again, after a move).
    virtual void PlaceObject(IRenderObj* renderObj) = 0;
    virtual bool IsObjectPlaced(const IRenderObj* renderObj) const = 0;
    // The resources every terrain shares: made at LateInit, released at teardown.
    virtual void InitSharedResources() {}
    virtual void ReleaseSharedResources() {}
    // Releases every splat slot (the shaders changed under them).
    virtual void ReleaseSplatBuffers() {}
};

// The frame's steps, in the order the frame makes them; each does nothing without a terrain
// renderer.
class ITerrainFrameSteps {
public:
    virtual ~ITerrainFrameSteps() = default;
    // Building thread: the splat index data of the blocks near the camera (metres), and the grass
    // of the blocks changed since the last frame.
    virtual void UpdateSplatRegion(const float* /*cameraPos*/) {}
    virtual void ProcessDirtyGrassBlocks() {}
    // Walks the terrain for a view and lists its visible patches (the main view while the frame
    // is prepared; the others when they are filled).
    virtual void CollectVisiblePatches(SceneView& /*view*/) {}
    // Culls the visible patches of the view being filled and hands their objects to
    // CollectVisibleObjects (zqVisibleObjects.h).
    virtual void CullAndSubmit(SceneView& /*view*/) {}
    // The height, in centimetres, that the visibility walk of the last frame recorded (the fog
    // colour's alpha carries it to the shaders).
    virtual int32_t GetVisibilityWalkHeight() const { return 0; }
    // Device thread, at the frame's set-up: the road system's step (not while the frame is kept
    // paused); the influence texture when asked for, the pending splat index data into the splat
    // index buffers, vertex slots for the patches near the camera (metres); the grass slots made
    // again when their sizes changed (not while paused); the changed patches uploaded again, the
    // pending terrain changes applied, the decals of a moved change box found again; the material
    // textures the view's patches draw with.
    virtual void UpdateRoads() {}
    virtual void UpdateInfluenceTexture() {}
    virtual void UploadSplatIndexBuffers() {}
    virtual void UpdatePatchVertexSlots(const float* /*cameraPos*/) {}
    virtual void ResizeGrassSlots() {}
    virtual void RefreshChangedPatches() {}
    virtual void ApplyChanges() {}
    virtual void RefreshDecals() {}
    virtual void LoadMaterialTextures(SceneView& /*view*/) {}
    // The water level of the reflection plane in metres, from the nearest visible patch of the
    // view; 0: no water in sight.
    virtual float FindReflectionWaterHeight(const SceneView& /*view*/) const { return 0.0f; }
    // Drawing a view: the terrain (its pass distances set first), then after the opaque scene the
    // water and influence passes, and the count of the view's visible patches.
    virtual void RenderTerrain(SceneView& /*view*/) {}
    virtual void RenderWaterAndInfluence(SceneView& /*view*/) {}
    virtual void CountVisiblePatches(SceneView& /*view*/) {}
    // Draws the terrain into the shadow map of the view.
    virtual void RenderShadow(SceneView& /*view*/) {}
};

// The requests of the scripts (the map editor's) and of the engine's options, on the logic thread.
// Without a terrain each does nothing and answers false.
class ITerrainRequests {
public:
    virtual ~ITerrainRequests() = default;
    // The baked texture is rendered again at the next change pass (and then saved to the bake
    // target file when one is set).
    virtual void RequestRebake() {}
    // The patches re-upload their terrain types on the next frame.
    virtual void SetTypesChanged() {}
    // Rebuilds the level-of-detail data of the patch groups.
    virtual void BuildLOD() {}
    // The terrain's layers are refreshed at its next change pass (zq.UseBakedTerrain changed).
    virtual void RequestLayerRefresh() {}
    // The baked colour texture and the ambient-occlusion texture from DDS files.
    virtual bool LoadBakedTexture(const std::string& /*file*/) { return false; }
    virtual bool LoadAOTexture(const std::string& /*file*/) { return false; }
    // Computes terrain and billboard ambient occlusion for the current terrain and saves it as the
    // realm's ambient-occlusion file; false without a terrain.
    virtual bool ComputeAndSaveAO() { return false; }
    // The baked colour surface as a 24-bit TGA file; the normal texture as a 32-bit one.
    virtual bool SaveBakedSurface(const std::string& /*file*/) { return false; }
    virtual bool SaveNormalTexture(const std::string& /*file*/) { return false; }
    // An influence grid for the overlay of the next frame: the palette texture's name, the grid's
    // side and its side x side values (row by row, a copy), the value range shown (low to high, in
    // the grid's own units) and whether the overlay also lies over water.
    virtual void RequestInfluenceGridUpdate(const std::string& /*palette*/, int32_t /*side*/,
                                            std::vector<float> /*values*/, float /*low*/, float /*high*/,
                                            bool /*on*/) {}
};

// What the minimap, the shadow map, the billboards and the per-object culling read of the terrain.
class ITerrainQueries {
public:
    virtual ~ITerrainQueries() = default;
    // Whether the cell under the point is visible in the reflection (the quadtree's cell mask).
    virtual bool IsCellVisible(const QAR::Point& /*point*/) const { return false; }
    // A record of the view's visible-patch list; false for one this renderer did not make.
    virtual bool DescribePatch(const void* /*patch*/, TerrainPatchInfo& /*out*/) const { return false; }
    // The minimap's pictures (device thread): the texture of the "terrain_minimap" target and the
    // terrain's normal texture; null while there is none.
    virtual D3D9::IBaseTexture* GetTerrainMinimapTexture() const { return nullptr; }
    virtual D3D9::IBaseTexture* GetTerrainNormalTexture() const { return nullptr; }
    // The influence overlay for the minimap (device thread): its grid texture, its palette and
    // the part of the texture the last grid fills; false while there is none.
    virtual bool GetInfluenceMap(D3D9::IBaseTexture*& /*map*/, D3D9::IBaseTexture*& /*palette*/, float& /*scale*/) const {
        return false;
    }
};

// Without a terrain renderer: no cells, nothing filed; the terrain change says so in the log once.
class NullTerrainLifeCycle final : public ITerrainLifeCycle {
public:
    void SetTerrain(ITerrainSource* source) override;
    void ClearObjectCells() override {}
    void PlaceObject(IRenderObj*) override {}
    bool IsObjectPlaced(const IRenderObj*) const override { return false; }
};
class NullTerrainFrameSteps final : public ITerrainFrameSteps {};
// Every request says in the log once that it was passed over.
class NullTerrainRequests final : public ITerrainRequests {
public:
    void RequestRebake() override;
    void SetTypesChanged() override;
    void BuildLOD() override;
    bool LoadBakedTexture(const std::string& file) override;
    bool LoadAOTexture(const std::string& file) override;
    bool ComputeAndSaveAO() override;
    bool SaveBakedSurface(const std::string& file) override;
    bool SaveNormalTexture(const std::string& file) override;
};
class NullTerrainQueries final : public ITerrainQueries {};

// The installed interfaces, the null objects where none is.
ITerrainLifeCycle& GetTerrainLifeCycle();
ITerrainFrameSteps& GetTerrainFrameSteps();
ITerrainRequests& GetTerrainRequests();
ITerrainQueries& GetTerrainQueries();
// Each installs its interface (null: the null object again) and returns the one installed before,
// null when it was the null object.
ITerrainLifeCycle* SetTerrainLifeCycle(ITerrainLifeCycle* installed);
ITerrainFrameSteps* SetTerrainFrameSteps(ITerrainFrameSteps* installed);
ITerrainRequests* SetTerrainRequests(ITerrainRequests* installed);
ITerrainQueries* SetTerrainQueries(ITerrainQueries* installed);

// Fills the slot of every interface the renderer implements.
template <class Renderer>
void FillTerrainSlots(Renderer* renderer) {
    if constexpr (std::is_base_of_v<ITerrainLifeCycle, Renderer>) (void)SetTerrainLifeCycle(renderer);
    if constexpr (std::is_base_of_v<ITerrainFrameSteps, Renderer>) (void)SetTerrainFrameSteps(renderer);
    if constexpr (std::is_base_of_v<ITerrainRequests, Renderer>) (void)SetTerrainRequests(renderer);
    if constexpr (std::is_base_of_v<ITerrainQueries, Renderer>) (void)SetTerrainQueries(renderer);
}
// Puts the null object back in each slot the renderer still holds (another one installed since
// stays).
template <class Renderer>
void EmptyTerrainSlots(Renderer* renderer) {
    if constexpr (std::is_base_of_v<ITerrainLifeCycle, Renderer>)
        if (&GetTerrainLifeCycle() == renderer) (void)SetTerrainLifeCycle(nullptr);
    if constexpr (std::is_base_of_v<ITerrainFrameSteps, Renderer>)
        if (&GetTerrainFrameSteps() == renderer) (void)SetTerrainFrameSteps(nullptr);
    if constexpr (std::is_base_of_v<ITerrainRequests, Renderer>)
        if (&GetTerrainRequests() == renderer) (void)SetTerrainRequests(nullptr);
    if constexpr (std::is_base_of_v<ITerrainQueries, Renderer>)
        if (&GetTerrainQueries() == renderer) (void)SetTerrainQueries(nullptr);
}

// The file the next bake writes the baked texture to; empty: none. Set by the scripts on the logic
// thread and read by the bake on another: each call hands over a whole copy.
void SetBakeTargetFile(const std::string& file);
std::string GetBakeTargetFile();
// Hands the name over and leaves none: the bake that writes the file takes it once.
std::string TakeBakeTargetFile();

}  // namespace ZQ
