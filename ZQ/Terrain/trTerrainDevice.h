// The terrain's resources on the device: the "terrain_minimap" render target every terrain draws
// its minimap into (made once at the engine's late initialisation, kept across terrains), and one
// terrain's normal texture, a managed A1R5G5B5 texture uploaded from the terrain's own levels over
// each rectangle they changed. Device thread only.
#pragma once

#include <cstdint>

#include "ZQ/Terrain/trTerrain.h"

namespace D3D9 {
class IBaseTexture;
class ITexture;
}  // namespace D3D9

namespace ZQ {

class TerrainBaked;

extern const char kTerrainMinimapTargetName[];

// The shared minimap target: 256 x 256, an R5G6B5 texture with a D16 depth surface. Without a
// device nothing is made; its index stays -1.
void InitTerrainMinimapTarget();
void ReleaseTerrainMinimapTarget();
int32_t GetTerrainMinimapTarget();
// The target's texture while it is a texture target; else null.
D3D9::IBaseTexture* GetTerrainMinimapTexture();

// What a terrain drives on the device; every other step goes on to the next parts (the terrain
// passes'), when there are any.
class TerrainDeviceParts final : public ITerrainParts {
public:
    explicit TerrainDeviceParts(ITerrainParts* next = nullptr) : m_next(next) {}
    // The parts its other steps go on to (the terrain renderer, made inside the terrain after these).
    void SetNext(ITerrainParts* next) { m_next = next; }
    // The baked texture of the terrain (null: none), which bakes and paints the minimap; it
    // outlives its use here.
    void SetBaked(TerrainBaked* baked) { m_baked = baked; }
    ~TerrainDeviceParts() override;
    TerrainDeviceParts(const TerrainDeviceParts&) = delete;
    TerrainDeviceParts& operator=(const TerrainDeviceParts&) = delete;

    // The normal texture of the terrain's levels (sizes and level count); nothing without a device
    // or levels. The levels are read again at each change.
    void CreateNormalTexture(const NormalTextureLevels& levels);
    D3D9::ITexture* GetNormalTexture() const { return m_normals; }

    // A target that is missing while a device exists, or lost its contents, asks for a full
    // refresh; the answer marks it valid.
    bool MinimapTargetNeedsRefresh() override;
    // The patches over the box are drawn by the baked terrain's patch drawing; without it the
    // target is cleared.
    void UpdateMinimap(const QAR::Box& box) override;
    void NormalTextureChanged(int32_t x0, int32_t y0, int32_t x1, int32_t y1) override;

    bool BakedTargetNeedsRefresh() override;
    void BakeTerrain(const QAR::Box& box) override;
    void InvalidatePatches(const QAR::Box& box) override { if (m_next) m_next->InvalidatePatches(box); }
    void RefreshPatchGeometry(const QAR::Box& box) override { if (m_next) m_next->RefreshPatchGeometry(box); }
    void RefreshSplats(const QAR::Box& box) override { if (m_next) m_next->RefreshSplats(box); }
    void UpdateDebugTexture(const QAR::Box& box) override { if (m_next) m_next->UpdateDebugTexture(box); }
    void RefreshTypeTextures() override;

private:
    ITerrainParts* m_next;
    TerrainBaked* m_baked = nullptr;
    const NormalTextureLevels* m_levels = nullptr;
    D3D9::ITexture* m_normals = nullptr;
};

}  // namespace ZQ
