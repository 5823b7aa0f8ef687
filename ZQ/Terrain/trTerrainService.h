// The terrain renderer the engine drives: it makes the renderer-side terrain over the source a
// world change hands it, walks its quadtree for each view, finds the objects of the visible blocks
// through the object map and hands those that pass the fade and horizon tests to the engine's
// per-object culling. Installed in place of the null object by the game engine, which gives it
// the way to submit an object.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Terrain/trTerrain.h"
#include "ZQ/Terrain/trInfluence.h"
#include "ZQ/Terrain/trTerrainBaked.h"
#include "ZQ/Terrain/trTerrainDevice.h"
#include "ZQ/Terrain/trTerrainGrass.h"
#include "ZQ/Terrain/trTerrainPasses.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trWater.h"

namespace ZQ {

// An object of a visible block handed to the engine's per-object culling with its
// level-of-detail pair (fade near and far in metres, -1 -1 without).
struct SubmittedObject {
    VYK::GameObject* object = nullptr;
    int32_t lodNear = -1, lodFar = -1;
};

struct TerrainServiceHooks {
    // Hands one object to the engine's per-object culling: layer (0, or 0x40 for the camera's
    // list), the level-of-detail pair (fade near and far in metres, -1 -1 without), the
    // submission flags (view kind, 8 shadow casters, 0x10 Z pre-pass).
    std::function<void(VYK::GameObject*, uint32_t layer, int32_t lodNear, int32_t lodFar, uint32_t flags)> submit;
    // const.FadeCullRadius in metres.
    std::function<int32_t()> fadeCullRadius;
    // The session's real time in ms, for the refresh throttles.
    std::function<int64_t()> now;
    // The terrain entry of the shadow biases (depth, slope-scale, receiver); zeros when unset.
    std::function<void(float& depth, float& slope, float& receiver)> shadowBias;
    // Hands a render object filed in a visible cell to the engine's per-object culling (layer,
    // submission flags); read only while zq.MapRenderObjects is set.
    std::function<void(IRenderObj*, uint32_t layer, uint32_t flags)> queueRenderObject;
    // Hands several objects at once, in their order, as `submit` would one after the other with
    // layer 0: those of one block that passed the distance test, or all that the occlusion sweep
    // let through; unset: `submit` takes them.
    std::function<void(const SubmittedObject* objects, size_t count, uint32_t flags)> submitList;
};

class TerrainService final : public ITerrainLifeCycle,
                             public ITerrainFrameSteps,
                             public ITerrainRequests,
                             public ITerrainQueries,
                             public ITerrainObjects {
public:
    explicit TerrainService(TerrainServiceHooks hooks);
    ~TerrainService() override;

    void SetTerrain(ITerrainSource* source) override;
    void ClearObjectCells() override;
    void PlaceObject(IRenderObj* renderObj) override;
    bool IsObjectPlaced(const IRenderObj* renderObj) const override;
    void RemoveObject(IRenderObj* renderObj) override;
    void CollectVisiblePatches(SceneView& view) override;
    void CullAndSubmit(SceneView& view) override;
    bool IsCellVisible(const QAR::Point& point) const override;
    float FindReflectionWaterHeight(const SceneView& view) const override;
    bool DescribePatch(const void* patch, TerrainPatchInfo& out) const override;
    void RequestRebake() override;
    void SetTypesChanged() override;
    void RefreshChangedPatches() override;
    // Any thread: the LOD blocks are rebuilt on the device thread at the next frame set-up.
    void BuildLOD() override;
    // Device thread, at the set-up: a pending LOD rebuild, then the vertex slots around the camera.
    void UpdatePatchVertexSlots(const float* cameraPos) override;
    void ApplyChanges() override;
    // The decal objects around the heights box the terrain applied this frame are made anew.
    void RefreshDecals() override;
    // The grass renderer's steps: dirty blocks on the building thread, the slots on the device's.
    void ProcessDirtyGrassBlocks() override;
    void ResizeGrassSlots() override;
    // After the frame's buffer fills: the roads draw from the origin of the vertices just landed.
    void UpdateRoads() override;
    bool SaveNormalTexture(const std::string& file) override;
    // Script requests that reach the device: queued (true while a terrain exists) and carried out
    // at the next frame set-up on the device thread, which logs how each went.
    bool LoadBakedTexture(const std::string& file) override;
    bool LoadAOTexture(const std::string& file) override;
    bool ComputeAndSaveAO() override;
    bool SaveBakedSurface(const std::string& file) override;
    // The influence overlay: the request is copied on the caller's thread, the texture made at
    // the set-up.
    void RequestInfluenceGridUpdate(const std::string& palette, int32_t side, std::vector<float> values, float low,
                                    float high, bool water) override;
    void UpdateInfluenceTexture() override;
    TerrainInfluence& GetInfluence() { return m_influence; }

    // The terrain passes (made with the terrain when a render device exists).
    void UpdateSplatRegion(const float* cameraPos) override;
    void UploadSplatIndexBuffers() override;
    void ReleaseSplatBuffers() override;
    void LoadMaterialTextures(SceneView& view) override;
    void RenderTerrain(SceneView& view) override;
    void RenderWaterAndInfluence(SceneView& view) override;
    // The shared minimap target, and the pictures the minimap draws.
    void InitSharedResources() override;
    void ReleaseSharedResources() override;
    D3D9::IBaseTexture* GetTerrainMinimapTexture() const override;
    D3D9::IBaseTexture* GetTerrainNormalTexture() const override;
    bool GetInfluenceMap(D3D9::IBaseTexture*& map, D3D9::IBaseTexture*& palette, float& scale) const override;
    void CountVisiblePatches(SceneView& view) override;
    void RenderShadow(SceneView& view) override;

    Terrain* GetTerrain() const { return m_terrain.get(); }
    // The water half of the terrain, made with it where the device is (null otherwise).
    TerrainWaterSet* GetWater() const { return m_water.get(); }
    // The records of the last walk of a view kind (0 main, 1 reflection, 2 shadow) in the calling
    // thread's half of the frame.
    const std::vector<VisiblePatch>& GetPatches(int32_t kind) const;
    TerrainPasses* GetPasses() const { return m_passes.get(); }
    TerrainBaked* GetBaked() const { return m_baked.get(); }
    // The grass of the terrain, made with it where the device is (null otherwise).
    GrassRenderer* GetGrass() const { return m_grass.get(); }

private:
    struct Candidate {
        VYK::GameObject* object = nullptr;
        const VisiblePatch* patch = nullptr;
        int32_t kind = 0;  // 1 occludee, 2 occluder not reached, 3 occluder to insert, 4 block, 0 culled
        CullObjectFacts facts;
    };
    struct SortEntry {
        float distance = 0;
        int32_t candidate = 0;
    };
    struct Pass;
    void Walk(SceneView& view);
    void SubmitList(Pass& pass, const std::vector<VYK::GameObject*>& list, float blockDistance);
    void SubmitCellObjects(Pass& pass, const VisiblePatch& record);
    void GatherList(Pass& pass, const std::vector<VYK::GameObject*>& list, float blockDistance);
    void Sweep(Pass& pass);
    bool IsHidden(const CullObjectFacts& facts, const D3D9::Vec3& eye);
    void InsertOccluder(const CullObjectFacts& facts);
    // The culling walk's grass step for one visible record of the main view.
    void BuildOrHideGrass(const VisiblePatch& record, float eyeHeight);

    class PassGeometry;
    struct DeviceRequest {
        enum class Kind { LoadBaked, LoadAO, SaveAO, SaveSurface } kind;
        std::string file;
    };
    bool Queue(DeviceRequest::Kind kind, const std::string& file);
    void RunDeviceRequests();
    void RunAORequest(bool compute, const std::string& file);

    TerrainServiceHooks m_hooks;
    // The terrain holds its device parts: they go after it.
    std::unique_ptr<TerrainDeviceParts> m_device;
    // The passes draw through the geometry, which reaches the terrain's renderer and water set.
    // The terrain's renderer tells the passes of its changes: the terrain goes first.
    std::unique_ptr<PassGeometry> m_geometry;
    std::unique_ptr<TerrainPasses> m_passes;
    // Draws with the passes' splat tiles: made after them, gone before them and after the terrain.
    std::unique_ptr<TerrainBaked> m_baked;
    std::unique_ptr<Terrain> m_terrain;
    // Reads the terrain's source and quadtree: made after the terrain and gone before it.
    std::unique_ptr<TerrainWaterSet> m_water;
    // Files its objects in the terrain's quadtree: made after the terrain and gone before it.
    std::unique_ptr<GrassRenderer> m_grass;
    WaterPassGeometry m_waterGeometry;
    // The walks' records by frame half, then view kind: a view's list of patches points into them,
    // and the device draws one frame while the builder walks the next, so each half keeps its own.
    using PatchLists = std::array<std::vector<VisiblePatch>, 3>;
    std::array<PatchLists, 2> m_patches;
    PatchLists& HalfPatches();
    const PatchLists& HalfPatches() const;
    std::array<bool, 3> m_walked{};
    float m_mainCamera[3] = {};
    std::atomic<bool> m_lodRequested{false};
    std::atomic<bool> m_hasTerrain{false};
    TerrainInfluence m_influence;
    std::mutex m_requestLock;
    std::vector<DeviceRequest> m_requests;
    std::vector<VYK::GameObject*> m_scratch;
    std::vector<SubmittedObject> m_submitScratch;
    std::vector<IRenderObj*> m_cellScratch;
    std::vector<Candidate> m_candidates;
    std::vector<SortEntry> m_sort;
};

}  // namespace ZQ
