// The influence overlay: a square grid of values that a script shows over the terrain through a
// palette. The script's request is copied whole under a small lock; the next frame set-up turns
// it into an 8-bit luminance texture, written again only when its bytes changed; two passes after
// the water lay it over the near patches and the level-of-detail blocks while zq.ShowInfluenceGrid
// is on.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QAR/crRefCounted.h"

namespace D3D9 {
class ITexture;
}

namespace ZQ {

class ITerrainPatchGeometry;
class RenderDevice;
class Shader;
class TerrainQuadTree;
struct SceneView;

inline constexpr const char* kInfluencePatternTexture = "textures/overlay_pattern.dds";

// A cell's byte: 0 at or below the low end of the range, 255 at or above the high end, rounded
// between. low and high are in the grid's own units; the range is taken in double precision.
uint8_t InfluenceByte(float value, double low, double high);

class InfluenceShaderData;

class TerrainInfluence {
public:
    TerrainInfluence() = default;
    ~TerrainInfluence();
    TerrainInfluence(const TerrainInfluence&) = delete;
    TerrainInfluence& operator=(const TerrainInfluence&) = delete;

    // Any thread: replaces the pending request (the values are the caller's copy).
    void Request(const std::string& palette, int32_t side, std::vector<float> values, float low, float high,
                 bool water);
    bool HasPendingRequest() const;

    // Device thread, at the frame set-up: takes the pending request. A grid larger than the
    // texture (as created, or as zq.TerrainInfluenceTextureSize asks for a new one) and an empty
    // range are ignored; otherwise the texture is written when its bytes changed and the palette
    // loaded again.
    void UpdateTexture(RenderDevice* device);
    // The texture and its checksum go (the terrain changed).
    void ReleaseTexture();

    // The passes over the view's near patches and level-of-detail blocks; nothing while
    // zq.ShowInfluenceGrid is 0 or no texture exists.
    void RenderNear(SceneView& view, ITerrainPatchGeometry& geometry, const TerrainQuadTree& quadTree, RenderDevice& device,
                    int32_t patchesX, int32_t patchesY, int32_t samplesX, int32_t samplesY);
    void RenderLOD(SceneView& view, ITerrainPatchGeometry& geometry, const TerrainQuadTree& quadTree, RenderDevice& device,
                   int32_t patchesX, int32_t patchesY, int32_t samplesX, int32_t samplesY);

    D3D9::ITexture* GetTexture() const { return m_texture; }
    int32_t GetTextureSize() const { return m_textureSize; }
    int32_t GetUsedSize() const { return m_usedSize; }
    int32_t GetPaletteTexture() const { return m_palette; }
    bool IsWaterShown() const { return m_water; }
    // Times the texture was written (tests).
    int32_t GetWrites() const { return m_writes; }
    // Patches and blocks the last passes drew.
    int32_t GetDrawn() const { return m_drawn; }

private:
    struct Pending {
        std::string palette;
        int32_t side = 0;
        std::vector<float> values;
        float low = 0, high = 0;
        bool water = false;
    };
    Shader* GetShader(bool lod);
    bool BeginPass(Shader& shader, SceneView& view);
    void Render(bool lod, SceneView& view, ITerrainPatchGeometry& geometry, const TerrainQuadTree& quadTree,
                RenderDevice& device, int32_t patchesX, int32_t patchesY, int32_t samplesX, int32_t samplesY);

    mutable std::mutex m_lock;
    bool m_pending = false;
    Pending m_request;

    D3D9::ITexture* m_texture = nullptr;
    int32_t m_textureSize = 0;
    int32_t m_usedSize = 0;
    std::vector<uint8_t> m_bytes;  // the contents written last
    int32_t m_palette = -1;
    int32_t m_pattern = -1;
    bool m_water = false;
    int32_t m_writes = 0;
    int32_t m_drawn = 0;
    QAR::RCPtr<Shader> m_shaders[2];
};

}  // namespace ZQ
