// The baked terrain texture: the blended terrain types of the whole map in one texture, which the
// baked passes draw beyond the near range. It is loaded from the realm's "baked.dds" or drawn on the
// device 256 x 256 texels at a time with "shaders/ZQ/TerrainBake.fx", read back into R5G6B5 levels
// in memory and compressed into the DXT1 texture over the changed rectangle only. The same patch
// drawing paints the minimap. Device thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crError.h"
#include "QAR/crPoint.h"
#include "QAR/crRefCounted.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace D3D9 {
class ISurface;
class ITexture;
class IVertexDeclaration;
}  // namespace D3D9

namespace ZQ {

class RenderDevice;
class Shader;
class TerrainSplats;

inline constexpr const char* kTerrainBakeEffectFile = "shaders/ZQ/TerrainBake.fx";
inline constexpr int32_t kBakeTileSize = 256;
inline constexpr int32_t kBakedTextureSide = 2048;

// A texel rectangle of a level, ends exclusive.
struct BakedRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const BakedRect&) const = default;
    bool IsEmpty() const { return x0 >= x1 || y0 >= y1; }
};

// The texels of level 0 a box of the map covers (rounded out), for a map of mapW x mapH units.
BakedRect BakedTexelRect(const QAR::Box& box, int32_t mapW, int32_t mapH, int32_t bakedW, int32_t bakedH);
// The levels kept: level i exists while both sides shifted by i stay above 3 texels (at most 12).
int32_t BakedLevelCount(int32_t width, int32_t height);
// A level-0 rectangle on level i, rounded out; and the same grown to whole 4 x 4 blocks.
BakedRect BakedMipRect(const BakedRect& rect, int32_t level);
BakedRect BakedUploadRect(const BakedRect& rect, int32_t level);
// The 2 x 2 mean of four R5G6B5 texels, per channel with rounding.
uint16_t AverageRGB565(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

// The R5G6B5 levels in memory: level i is (width >> i) x (height >> i), row-major.
struct BakedLevels {
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint16_t>> levels;

    void Resize(int32_t w, int32_t h);
    int32_t LevelWidth(int32_t level) const { return width >> level; }
    int32_t LevelHeight(int32_t level) const { return height >> level; }
};
// Levels 1 and below over the rectangle of level 0 (each texel the average of its four children).
void BuildBakedMips(BakedLevels& levels, const BakedRect& rect);

// The shader's parameter handles; owned by the shader it is bound to.
class BakingShaderData;

class TerrainBaked {
public:
    // Makes everything for a width x height texture (the renderer-side terrain asks for 2048 x
    // 2048) and loads the realm's "baked.dds" unless the terrain is leading. device may be null:
    // nothing is drawn then, the levels stay in memory.
    TerrainBaked(ITerrainSource& model, RenderDevice* device, TerrainSplats* splats,
                 int32_t width = kBakedTextureSide, int32_t height = kBakedTextureSide);
    ~TerrainBaked();
    TerrainBaked(const TerrainBaked&) = delete;
    TerrainBaked& operator=(const TerrainBaked&) = delete;

    // Reads a DDS (or any image the loader takes) into level 0, then the levels below and the
    // device texture over everything. The file system's category when the file cannot be read; a
    // file the loader rejects is logged and the levels are uploaded as they are.
    QAR::ErrorCat LoadTexture(const std::string& file);
    // Bakes the texels under the box (units). The first call after construction bakes the whole
    // map, unless the texture came from a file, which the first call only notes. A whole-map bake
    // then writes level 0 to the bake target file when a script named one (once).
    void BakeTerrain(const QAR::Box& box);
    // The types the remap draws changed: their bake textures are loaded again (the next bake
    // draws with them).
    void RefreshTypeTextures();
    int32_t GetBakeTexture(int32_t index) const {
        return index >= 0 && index < int32_t(m_bakeTextures.size()) ? m_bakeTextures[size_t(index)] : -1;
    }
    // The "baked" target is missing or lost its contents (a whole-map bake is due); marks it valid.
    bool BakedTargetNeedsRefresh();
    // Draws the patches over the box (units) into the minimap target through the bake's patch
    // drawing, x running right to left.
    void DrawMinimap(const QAR::Box& box, int32_t target);

    // Level 0 as a 24-bit TGA; as an image by extension (".dds" keeps R5G6B5). False, logged, on a
    // write error.
    bool SaveSurfaceAsTga(const std::string& file) const;
    bool SaveLevel0(const std::string& file) const;

    D3D9::ITexture* GetTexture() const { return m_texture; }
    const BakedLevels& GetLevels() const { return m_levels; }
    BakedLevels& GetLevels() { return m_levels; }
    bool IsLoadedFromFile() const { return m_loadedFromFile; }
    bool IsFirstBakePending() const { return m_firstBakePending; }
    int32_t GetTarget() const { return m_target; }
    // Tiles drawn and read back since construction (tests and statistics).
    int32_t GetTilesBaked() const { return m_tilesBaked; }

    // Compresses the rectangle of level 0 (rounded out on each level to whole blocks) into the
    // device texture.
    void UploadBakedRect(const BakedRect& rect);

private:
    void CreateDeviceParts();
    void LoadBakeTextures();
    void ReleaseBakeTextures();
    bool BeginBakeShader();
    void EndBakeShader();
    void RenderBakeTile(const QAR::Box& box);
    void RenderBakePatch(int32_t column, int32_t row, const D3D9::Vec4& mapping);
    void DrawLayer(int32_t column, int32_t row, int32_t index);
    void ReadBackTile(const BakedRect& tile);
    // Also finds the shader's binder for the draws that follow.
    bool DrawReady();

    ITerrainSource& m_model;
    RenderDevice* m_device;
    TerrainSplats* m_splats;
    BakedLevels m_levels;
    int32_t m_target = -1;
    D3D9::ISurface* m_readback = nullptr;
    D3D9::ITexture* m_texture = nullptr;
    D3D9::IVertexDeclaration* m_declaration = nullptr;
    QAR::RCPtr<Shader> m_shader;
    BakingShaderData* m_data = nullptr;
    std::vector<int32_t> m_bakeTextures;
    std::vector<TerrainTypeInfo> m_types;
    std::vector<bool> m_typeKnown;
    bool m_loadedFromFile = false;
    bool m_firstBakePending = false;
    int32_t m_tilesBaked = 0;
};

}  // namespace ZQ
