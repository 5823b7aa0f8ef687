// The terrain passes of a view: the pass distances, the near pass that draws each patch's base
// type and then the layers of the other types through their weight tiles, the baked near and
// level-of-detail passes, the shadow-map pass, the hooks of the water and influence passes, the
// texture-detail requests and the statistics line. It draws through the patch geometry of the
// terrain renderer, which it reaches only through ITerrainPatchGeometry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"
#include "QAR/crStats.h"
#include "ZQ/Terrain/trTerrainSplats.h"
#include "ZQ/Terrain/trTerrainTypes.h"

namespace D3D9 {
class IBaseTexture;
}

namespace ZQ {

class ITerrainSource;
class RenderDevice;
class Shader;
struct SceneView;
struct VisiblePatch;

// What the passes need of the patch geometry and of the other terrain parts. Every answer
// defaults to "nothing there", so a pass without geometry draws nothing.
class ITerrainPatchGeometry {
public:
    virtual ~ITerrainPatchGeometry() = default;
    // The declaration of a pass with the shared stream 0: 1 patch grid with texture coordinates,
    // 2 patch positions, 3 LOD block.
    virtual void SetPatchDeclaration(int32_t /*kind*/) {}
    // The patch's own vertices on stream 1; false when the patch has no vertex slot.
    virtual bool SetPatchVertices(int32_t /*column*/, int32_t /*row*/) { return false; }
    // The shared strip of a full patch as the index buffer.
    virtual void ActivatePatchStrip() {}
    // The LOD table's entries, and a block's vertices and index list; false when it has none.
    virtual int32_t GetLODTableSize() const { return 0; }
    virtual int32_t GetLODBase(int32_t /*size*/) const { return -1; }
    virtual bool ActivateLODBlock(int32_t /*index*/) { return false; }
    // Bytes for the statistics line: shared patch buffers, LOD vertices, water stream and indices.
    virtual int64_t GetSharedPatchBytes() const { return 0; }
    virtual int64_t GetLODBytes() const { return 0; }
    virtual int64_t GetWaterStreamBytes() const { return 0; }
    virtual int64_t GetWaterIndexBytes() const { return 0; }
    // Textures of the other parts (null: none): the baked colour, the ambient occlusion and the
    // terrain's normal texture.
    virtual D3D9::IBaseTexture* GetBakedTexture() { return nullptr; }
    virtual D3D9::IBaseTexture* GetAOTexture() { return nullptr; }
    virtual D3D9::IBaseTexture* GetNormalTexture() { return nullptr; }
    // The water and influence passes of the current view.
    virtual void RenderWater(SceneView& /*view*/) {}
    virtual void RenderInfluenceNear(SceneView& /*view*/) {}
    virtual void RenderInfluenceLOD(SceneView& /*view*/) {}
    // The terrain entry of the shadow biases: depth bias, slope-scale bias, receiver bias.
    virtual void GetShadowBias(float& depth, float& slope, float& receiver) const { depth = slope = receiver = 0; }
    // The width in pixels of the engine's main render target.
    virtual int32_t GetMainTargetWidth() const { return 0; }
};

// The world matrix of a patch: its corner at 32-metre steps, z scaled by 2.55 (the height bytes of
// the patch vertices become metres).
D3D9::Matrix TerrainPatchWorld(const VisiblePatch& patch);

// "%0.2f Mb", "%d" or "%0.2f Kb" of a byte count.
std::string FormatMemorySize(int64_t bytes);

class TerrainPasses final : public QAR::StatsSender {
public:
    // device may be null (the passes then draw nothing and no tile is made).
    TerrainPasses(ITerrainSource& source, RenderDevice* device, ITerrainPatchGeometry& geometry);
    ~TerrainPasses() override;

    // The type records from the types the remap draws (forced where its flag was dirty).
    void RefreshTypeTextures();
    void SetupPassDistances(SceneView& view);
    void RenderTerrain();
    void RenderShadowPass(SceneView& view, uint32_t cullMode);
    void RenderWaterAndInfluence();
    void CountVisiblePatches();
    void LoadMaterialTextures(SceneView& view);
    // The layers of every patch whose 3200-unit cell overlaps the box.
    void RefreshSplats(const QAR::Box& box);
    // Builder and device steps of the splats.
    void UpdateSplatRegion(float cameraX, float cameraY) { m_splats->UpdateSplatRegion(cameraX, cameraY); }
    void UploadSplatIndexBuffers() { m_splats->UploadSplatIndexBuffers(); }
    void ReleaseTerrainShaders() { m_shaders.ReleaseTerrainShaders(); }
    // The statistics line of `frames` frames; 0 when not enabled. The counters start again.
    int WriteStatsLine(int32_t frames, bool enabled, char* buffer, int size);
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

    float GetBakedEndSq() const { return m_bakedEndSq; }
    float GetBlendStartSq() const { return m_blendStartSq; }
    TerrainSplats& GetSplats() { return *m_splats; }
    TerrainShaders& GetShaders() { return m_shaders; }
    const TerrainTypeRecord& GetTypeRecord(int32_t type) const { return m_records[size_t(type)]; }
    int32_t GetTypeCount() const { return m_typeCount; }
    // The counters since the last statistics line.
    struct Counters {
        int32_t visible = 0, baked = 0, nearPatches = 0, lod[4] = {};  // LOD sizes 2, 4, 8, 16
    };
    const Counters& GetCounters() const { return m_counters; }

private:
    void RenderSplatPass(bool nearOnly);
    void RenderBakedNearPass();
    void RenderBakedLODPass();
    void SetPatchTransform(Shader& shader, const VisiblePatch& patch);
    bool BindTypeShader(int32_t type, Shader*& current, bool fullLayer);
    void SetBakedParams(Shader& shader, bool setStates);
    void SetPatchParams(Shader& shader, const VisiblePatch& patch, int32_t type, bool splatLayer);
    bool DrawSplatPatch(const VisiblePatch& patch, int32_t type, bool fullLayer, bool& stripCurrent);
    void UpdateTerrainShadowState();
    const TerrainTypeRecord* DrawnRecord(int32_t type) const;
    std::vector<const VisiblePatch*> Patches(const SceneView& view) const;
    void EndShader(Shader*& shader);
    // Begins next at pass 0 in place of current (ended first); false when it cannot begin.
    bool BeginShader(Shader*& current, Shader* next);
    float DistanceModifier() const;

    ITerrainSource& m_source;
    RenderDevice* m_device;
    ITerrainPatchGeometry& m_geometry;
    SceneView* m_view = nullptr;
    int32_t m_patchesX = 0, m_patchesY = 0, m_typeCount = 0;
    std::vector<TerrainTypeRecord> m_records;  // type count + 1 spare
    std::unique_ptr<TerrainSplats> m_splats;
    TerrainShaders m_shaders;
    Counters m_counters;
    int32_t m_frames = 0;
    float m_bakedEndSq = 0, m_blendStartSq = 0;
    int32_t m_noiseTexture = -1;
};

}  // namespace ZQ
