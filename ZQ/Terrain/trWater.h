// The water pass over the map: the water surface of the visible patches drawn from the coarse grid
// with the per-patch water stream, fully wet 2 x 2 patch blocks in one call and shore patches from
// their own triangle lists, through "shaders/ZQ/water.fx" in the variant the water options ask
// for. Also the water animation's frames, and what the pass reads of the frame above the terrain
// (options as applied, the reflection and refraction textures, the wind, the clocks), which the
// engine hands over through a hook. Device thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crRefCounted.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Terrain/trTerrainVbWater.h"

namespace ZQ {

class IndexBuffer;
class ITerrainSource;
class TerrainQuadTree;
class TerrainWaterVb;
class VertexBuffer;
struct SceneView;

extern const char kWaterShaderFile[];
extern const char kFoamTexture[];
extern const char kGlobalBumpTextureFile[];

// What the water reads of the frame being drawn.
struct WaterFrameInputs {
    bool reflection = false;     // zq.WaterReflection as the frame applied it
    bool refraction = false;     // zq.WaterRefraction as applied
    bool shadowsActive = false;  // shadow maps drawn this frame
    D3D9::IBaseTexture* reflectionTexture = nullptr;        // the blurred reflection
    D3D9::IBaseTexture* reflectionTargetTexture = nullptr;  // the reflection target's own colour texture
    D3D9::IBaseTexture* refractionTexture = nullptr;
    D3D9::IBaseTexture* linearDepth = nullptr;
    float windX = 0, windY = 0;  // the water wind vector
    int32_t gameTimeMs = 0, realTimeMs = 0;
};
// The engine fills the inputs (null: every input off, clocks 0). Returns the hook before.
using WaterInputsHook = void (*)(WaterFrameInputs& out);
WaterInputsHook SetWaterInputsHook(WaterInputsHook hook);
WaterFrameInputs GetWaterFrameInputs();
// The clock the water animates by: the game clock with zq.WindGameTime, else the real one.
int32_t WaterClock(const WaterFrameInputs& in);

// The water animation's frames, loaded on first need from zq.WaterFilename and released with the
// engine's terrain resources. The frame at a time; the first three frames of the shifting kind.
void LoadWaterAnimFrames();
void ReleaseWaterAnimFrames();
int32_t GetWaterAnimFrameCount();
D3D9::IBaseTexture* GetWaterAnimTexture(int32_t timeMs);
D3D9::IBaseTexture* GetWaterFrameTexture(int32_t frame);
// The bump textures of both water effects at a time: the animation's frame, or with the shifting
// kind (zq.WaterAnimType 1) its first three frames.
void SetWaterBumpTextures(Shader& shader, D3D9::EffectHandle bump, D3D9::EffectHandle bump2,
                          D3D9::EffectHandle bump3, int32_t timeMs);
// "Textures/water/global-bump.norm.tga" and "textures/water/foam.dds", loaded on first need.
D3D9::IBaseTexture* GetWaterGlobalBump();
D3D9::IBaseTexture* GetWaterFoam();

// The water pass's parameter handles.
class WaShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle waterBump, waterBump2, waterBump3, waterRefl, waterRefr, linDepth, foamMap, heightFog,
        waterSpec, waterEnv, bullOffset, globalBump, invRTSize, waterParams;
};

// The seven inputs the water shader is built from.
struct WaterShaderInputs {
    bool refraction = false, reflection = false, fresnel = false, specular = false, foam = false, shiftAnim = false,
         shadow = false;
    bool operator==(const WaterShaderInputs&) const = default;
};
// Refraction is off while the device renders in stereo.
WaterShaderInputs CurrentWaterShaderInputs(const WaterFrameInputs& frame);
// The defines text of the inputs ("|REFRACTION|REFLECTION|FRESNEL|SPECULAR|FOAM|SHIFTANIM", then
// "|GAMMA565INPS" when the device does not read R5G6B5 textures with sRGB conversion).
std::string WaterShaderDefines(const WaterShaderInputs& in, bool srgbR5G6B5);

// One block of the water pass: a patch, or a wet aligned 2 x 2 patch block.
struct WaterBlock {
    uint16_t column = 0, row = 0, size = 1;
    uint8_t dry = 0;  // land in it: drawn from its own triangles
    bool operator==(const WaterBlock&) const = default;
};

// What the pass takes of the patch geometry: declaration 1 (stream 0 position and texture
// coordinate, stream 1 a colour), the coarse grid (16 coarse patches of 5 x 5 vertices in Morton
// order) and its triangle list, and the placing of a patch through the shader's world matrix
// (null: scale (1, 1, 2.55) and the patch's corner).
struct WaterPassGeometry {
    D3D9::IVertexDeclaration* declaration = nullptr;
    VertexBuffer* coarseGrid = nullptr;
    IndexBuffer* coarseList = nullptr;
    std::function<void(Shader& shader, int32_t column, int32_t row)> setPatchTransform;
};

// The world matrix that places a patch: scale (1, 1, 2.55), then the patch's corner in metres.
D3D9::Matrix WaterPatchWorld(int32_t column, int32_t row);

class TerrainWater {
public:
    TerrainWater() = default;
    ~TerrainWater() = default;
    TerrainWater(const TerrainWater&) = delete;
    TerrainWater& operator=(const TerrainWater&) = delete;

    // Builds the shader again when an input changed; false without one.
    bool SelectWaterShader(const WaterFrameInputs& frame);
    // Splits a drawn terrain block into water blocks (appended).
    void CollectWaterBlocks(const TerrainQuadTree& tree, int32_t column, int32_t row, int32_t size);
    void ClearWaterBlocks() { m_blocks.clear(); }
    // The water pass of the view.
    void RenderWater(SceneView& view, const TerrainQuadTree& tree, TerrainWaterVb& water,
                     const std::vector<PatchWaterRange>& ranges, const WaterPassGeometry& geometry);
    // The shader goes (the terrain shaders are released).
    void ReleaseShader() { m_shader = nullptr; }

    Shader* GetShader() const { return m_shader.Get(); }
    const std::string& GetDefines() const { return m_defines; }
    const std::vector<WaterBlock>& GetBlocks() const { return m_blocks; }

private:
    void SetPassParameters(WaShaderData& data, const WaterFrameInputs& frame);
    void DrawBlock(const WaterBlock& block, TerrainWaterVb& water, const std::vector<PatchWaterRange>& ranges,
                   const WaterPassGeometry& geometry, int32_t columns, int32_t& current);

    QAR::RCPtr<Shader> m_shader;
    WaterShaderInputs m_inputs;
    bool m_built = false;
    std::string m_defines;
    std::vector<WaterBlock> m_blocks;
};

// The water half of a terrain renderer: the water stream and the water triangles of every patch,
// made with the renderer (device thread) and refreshed under a changed box, the per-patch ranges,
// and the water pass over them.
class TerrainWaterSet {
public:
    // Makes the stream, then every patch's vertices and triangles, row by row.
    TerrainWaterSet(const ITerrainSource& model, const TerrainQuadTree& quadTree);
    // Gives every range back and releases the stream and the index buffer.
    ~TerrainWaterSet();
    TerrainWaterSet(const TerrainWaterSet&) = delete;
    TerrainWaterSet& operator=(const TerrainWaterSet&) = delete;

    // The heights or the water changed in the box (units): the vertices and then the triangles of
    // every patch whose 3200-unit cell overlaps it; the horizon's border levels are found again.
    void RefreshPatchGeometry(const QAR::Box& box);
    void Render(SceneView& view, const WaterPassGeometry& geometry);

    TerrainWaterVb& GetWaterVb() { return m_vb; }
    TerrainWater& GetPass() { return m_pass; }
    const std::vector<PatchWaterRange>& GetRanges() const { return m_ranges; }
    int32_t GetPatchesX() const { return m_patchesX; }
    int32_t GetPatchesY() const { return m_patchesY; }

private:
    const ITerrainSource& m_model;
    const TerrainQuadTree& m_quadTree;
    int32_t m_patchesX = 0, m_patchesY = 0;
    TerrainWaterVb m_vb;
    std::vector<PatchWaterRange> m_ranges;
    TerrainWater m_pass;
};

}  // namespace ZQ
