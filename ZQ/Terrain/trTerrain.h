// The renderer's view of one realm's terrain: it owns the patch quadtree, the water level of every
// patch, the normal texture's levels and the occlusion buffer, and once a frame, on the device
// thread, turns the change boxes the game terrain gathered into updates of them, throttling the
// two expensive full refreshes (minimap and baked texture).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Terrain/trQuadTree.h"

namespace ZQ {

class ITerrainSource;
class OcclusionProjector;
class TerrainGeometry;

// What the terrain drives of the other terrain parts and of the device; every answer defaults to
// "nothing to do", which is what a terrain without a device gets.
class ITerrainParts {
public:
    virtual ~ITerrainParts() = default;
    // Whether the minimap or baked target is missing or lost its contents (a full refresh is
    // needed); each answer marks the target valid again.
    virtual bool MinimapTargetNeedsRefresh() { return false; }
    virtual bool BakedTargetNeedsRefresh() { return false; }
    // The minimap's patches over a box (units); the baked texture over a box.
    virtual void UpdateMinimap(const QAR::Box& /*box*/) {}
    virtual void BakeTerrain(const QAR::Box& /*box*/) {}
    // The terrain renderer's parts over a changed box.
    virtual void InvalidatePatches(const QAR::Box& /*box*/) {}
    virtual void RefreshPatchGeometry(const QAR::Box& /*box*/) {}
    virtual void RefreshSplats(const QAR::Box& /*box*/) {}
    virtual void UpdateDebugTexture(const QAR::Box& /*box*/) {}
    virtual void RefreshTypeTextures() {}
    // The normal texture's levels changed over the rectangle of level 0 (texels, ends exclusive).
    virtual void NormalTextureChanged(int32_t /*x0*/, int32_t /*y0*/, int32_t /*x1*/, int32_t /*y1*/) {}
};

// The normal texture's texels: one 16-bit word each, x in bits 10-14, y in 5-9, z in 0-4 (each
// floor(16 + 15.5 c)), bit 15 set where the terrain lies above the water (dry).
struct NormalTextureLevels {
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint16_t>> levels;  // level L is (width >> L) x (height >> L)

    uint16_t At(int32_t level, int32_t x, int32_t y) const {
        return levels[size_t(level)][size_t(y) * size_t(width >> level) + size_t(x)];
    }
};

class Terrain {
public:
    // Makes the terrain's renderer over the source and the quadtree just built.
    using RendererFactory = std::function<std::unique_ptr<TerrainGeometry>(ITerrainSource&, TerrainQuadTree&)>;

    // now: the session's real time in milliseconds (injectable for the throttles). With a factory
    // the terrain owns the renderer it makes, which serves as the parts when none are given.
    Terrain(ITerrainSource& source, ITerrainParts* parts, std::function<int64_t()> now,
            const RendererFactory& makeRenderer = {});
    ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    // Device thread, each frame: consumes the change boxes.
    void ApplyChanges();
    // Device thread, just before ApplyChanges: the type textures when a remap changed them.
    void RefreshTypeTexturesIfChanged();
    // Logic thread: the type remapping changed; the baked texture must be rebuilt.
    void InvalidateTypeTextures() { m_typeTexturesDirty.store(true, std::memory_order_release); }
    void InvalidateBaked() { m_bakedDirty.store(true, std::memory_order_release); }

    void UpdatePatchWaterLevels(const QAR::Box& box);
    void UpdateNormalTexture(const QAR::Box& box);
    // The water height of the nearest drawn block with a usable water level, in metres; 0: none.
    // Stores it as the reflection water height of the calling thread's frame half: the building
    // thread finds the next frame's while the device thread draws the horizon water at its own.
    float FindReflectionWaterHeight(const std::vector<VisiblePatch>& patches, float cameraZ);
    float GetReflectionWaterHeight() const { return m_reflectionWaterHeight[CurrentFrameHalf()]; }

    TerrainQuadTree& GetQuadTree() { return *m_quadTree; }
    // The renderer, null when the terrain was made without one (no device).
    TerrainGeometry* GetRenderer() const { return m_renderer.get(); }
    const TerrainQuadTree& GetQuadTree() const { return *m_quadTree; }
    OcclusionProjector& GetOcclusion() { return *m_occlusion; }
    const ITerrainSource& GetSource() const { return m_source; }
    const NormalTextureLevels& GetNormalTexture() const { return m_normals; }
    uint16_t GetPatchWaterLevel(int32_t column, int32_t row) const;
    int32_t GetPatchColumns() const { return m_patchColumns; }
    int32_t GetPatchRows() const { return m_patchRows; }
    // The heights box the last ApplyChanges applied (decals look again over it); empty when none.
    QAR::Box GetAppliedHeightsBox() const { return m_appliedHeights; }
    bool IsMinimapDirty() const { return m_minimapDirty; }

    // The real time of the last full minimap and baked refreshes; process-wide, they outlive
    // terrains. Reset for tests.
    static void ResetRefreshThrottles();

    // Writes level 0 of the normal texture as a 32-bit TGA; false without levels or on a write error.
    bool SaveNormalTexture(const std::string& path) const;

private:
    ITerrainSource& m_source;
    ITerrainParts* m_parts;
    ITerrainParts m_noParts;
    std::function<int64_t()> m_now;
    std::unique_ptr<OcclusionProjector> m_occlusion;
    std::unique_ptr<TerrainQuadTree> m_quadTree;
    // After the quadtree, so it goes first: it keeps a reference to it.
    std::unique_ptr<TerrainGeometry> m_renderer;
    bool m_minimapDirty = true;
    std::atomic<bool> m_bakedDirty{false};
    std::atomic<bool> m_typeTexturesDirty{false};
    NormalTextureLevels m_normals;
    int32_t m_patchColumns = 0, m_patchRows = 0;
    std::vector<uint16_t> m_patchWater;
    float m_reflectionWaterHeight[2] = {};
    QAR::Box m_appliedHeights;
};

// The normal texture's level count for a texture of w x h texels: min(log2 w, log2 h) - 4, at
// least 1.
int32_t NormalTextureLevelCount(int32_t w, int32_t h);

// A texel of a smaller level from its 2 x 2 children: the sum of their vectors renormalised; dry
// when at least 2 of them are.
uint16_t CombineNormalTexels(const uint16_t children[4]);

// The water animation: the frame shown at a time, and the number in its file name.
int32_t WaterAnimFrame(int64_t timeMs, int32_t type, int32_t durationMs, int32_t frames);
int32_t WaterAnimFrameNumber(int32_t type, int32_t frame);
// "%s%02i.dds" of the prefix and the frame number.
std::string WaterFrameFileName(const std::string& prefix, int32_t number);

}  // namespace ZQ
