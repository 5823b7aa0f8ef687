/*
 * Draws the terrain patch by patch into a small render target, copies the result into 16-bit
 * levels in memory, and derives from those the smaller levels and the compressed device texture.
 * BakeTerrain drives it: it turns a box in map units into texels, then renders and reads back one
 * tile at a time, and afterwards calls BuildBakedMips and UploadBakedRect over the same rectangle.
 * LoadTexture enters that path at the last two steps with texels from a file. The memory levels
 * are the master copy that both save functions read. RenderBakePatch is shared with DrawMinimap
 * and expects BeginBakeShader to have succeeded, since that call also finds the parameter handles
 * in m_data.
 */
#include "ZQ/Terrain/trTerrainBaked.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dImage.h"
#include "Platform/D3D9/d3dImageDDS.h"
#include "QAR/crDebug.h"
#include "QAR/crString.h"
#include "QAR/crTGA.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainSplats.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

// Caps the loop in BakedLevelCount. A 2048 x 2048 texture does not reach it: it stops at 10
// levels, the last one 4 x 4.
constexpr int32_t kMaxBakedLevels = 12;
constexpr uint32_t kBakeClearColour = 0xFF00FFFF;
constexpr float kBakeDegrees = 0.017453292f;

// The unit quad of the bake as a fan: (0, 0), (0, 1), (1, 1), (1, 0).
const int16_t kBakeQuad[8] = {0, 0, 0, 1, 1, 1, 1, 0};

// Repeats the top bits in the freed low bits so the full range is kept: 31 becomes 248 | 7 = 255,
// and 16 becomes 128 | 4 = 132. A plain shift would leave white at 248.
int32_t Expand5(uint32_t v) { return int32_t((v << 3) | (v >> 2)); }
int32_t Expand6(uint32_t v) { return int32_t((v << 2) | (v >> 4)); }

// Rows of R5G6B5 texels to B, G, R, A bytes.
void ToBGRA(const uint16_t* texels, size_t count, uint8_t* bgra) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = texels[i];
        // Blue sits in the low five bits of the texel and goes first, which gives the byte order
        // the encoder is handed in UploadBakedRect.
        bgra[i * 4 + 0] = uint8_t(Expand5(c & 31));
        bgra[i * 4 + 1] = uint8_t(Expand6((c >> 5) & 63));
        bgra[i * 4 + 2] = uint8_t(Expand5(c >> 11));
        bgra[i * 4 + 3] = 255;
    }
}

// Writes the bytes as the whole file through the root file system.
QAR::ErrorCat WriteWholeFile(const std::string& file, const std::vector<uint8_t>& bytes) {
    QAR::RCPtr<QAR::IBlock> block;
    if (QAR::ErrorCat err = QAR::FSOpen(block, file.c_str(), QAR::OpenNewFile)) return err;
    // The size is set before the write, so an empty vector still succeeds and leaves after
    // SetSize(0) without passing its data pointer on. A null ErrorCat means success here and in
    // the callers.
    if (QAR::ErrorCat err = block->SetSize(uint32_t(bytes.size()))) return err;
    if (bytes.empty()) return nullptr;
    return block->Write(0, bytes.data(), uint32_t(bytes.size()));
}

}  // namespace

// Holds the effect's parameter handles by index, so the drawing code can set parameters without
// looking up names per patch. The enum and the name table in Bind must stay in the same order,
// because the loop pairs them by position.
class BakingShaderData final : public IShaderData {
public:
    enum : uint32_t { DiffuseMap, SplatMap, PatchMapping, SplatMapping, DiffTransX, DiffTransY, Count };

    void Bind(Shader* shader) override {
        static const char* const names[Count] = {"DiffuseMap",   "SplatMap",   "PatchMapping",
                                                 "SplatMapping", "DiffTransX", "DiffTransY"};
        // Without a shader or effect the loop still runs and resets the handles to empty ones, so
        // none from an earlier effect stay behind.
        D3D9::IEffect* effect = shader ? shader->GetEffect() : nullptr;
        for (uint32_t i = 0; i < Count; ++i)
            handles[i] = effect ? effect->GetParameterByName(D3D9::EffectHandle{}, names[i]) : D3D9::EffectHandle{};
    }
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle handles[Count] = {};
};

// ---- The texel arithmetic ----

BakedRect BakedTexelRect(const QAR::Box& box, int32_t mapW, int32_t mapH, int32_t bakedW, int32_t bakedH) {
    // Guards the divisions below; a map without extent gives the empty rectangle, which
    // BakeTerrain treats as nothing to do.
    if (mapW <= 0 || mapH <= 0) return {};
    // 64 bits: a 2048-texel texture over a map of a million units overflows 32.
    const auto low = [](int64_t v, int64_t baked, int64_t map) { return int32_t(std::clamp<int64_t>(v * baked / map, 0, baked)); };
    // Rounds the far edge up while low rounds the near edge down, so a partly covered texel is
    // baked too. On a map 1000 units wide with 2048 texels, units 10 to 20 give 20480 / 1000 = 20
    // and (40960 + 999) / 1000 = 41, so texels 20 to 40 are redrawn. The clamp cuts boxes that
    // reach outside the map.
    const auto high = [](int64_t v, int64_t baked, int64_t map) {
        return int32_t(std::clamp<int64_t>((v * baked + map - 1) / map, 0, baked));
    };
    return BakedRect{low(box.min.x, bakedW, mapW), low(box.min.y, bakedH, mapH), high(box.max.x, bakedW, mapW),
                     high(box.max.y, bakedH, mapH)};
}

// Stopping at 4 texels keeps at least one whole 4 x 4 block in the smallest level. A side below 4
// gives zero levels, and the users of the level list take an empty list to mean that there is no
// baked texture.
int32_t BakedLevelCount(int32_t width, int32_t height) {
    int32_t n = 0;
    while (n < kMaxBakedLevels && (width >> n) > 3 && (height >> n) > 3) ++n;
    return n;
}

BakedRect BakedMipRect(const BakedRect& rect, int32_t level) {
    // Adding 2^level - 1 before the shift rounds the exclusive end up. Texels 20 to 41 on level 3
    // become 20 >> 3 = 2 and (41 + 7) >> 3 = 6, which covers 16 to 48 of level 0.
    const int32_t round = (1 << level) - 1;
    return BakedRect{rect.x0 >> level, rect.y0 >> level, (rect.x1 + round) >> level, (rect.y1 + round) >> level};
}

BakedRect BakedUploadRect(const BakedRect& rect, int32_t level) {
    // Starts from the rounded mip rectangle and widens it to block borders: 2 to 6 becomes 0 to 8.
    // The end may lie past the level's edge, so the caller has to clip it.
    const BakedRect r = BakedMipRect(rect, level);
    return BakedRect{r.x0 / 4 * 4, r.y0 / 4 * 4, (r.x1 + 3) / 4 * 4, (r.y1 + 3) / 4 * 4};
}

uint16_t AverageRGB565(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    // Masking before adding keeps a sum from carrying into the neighbouring channel. The added 2
    // rounds to nearest: values 1, 2, 2, 2 sum to 7 and give 9 >> 2 = 2, where plain truncation
    // would give 1.
    const auto channel = [&](int shift, uint32_t mask) {
        const uint32_t sum = ((a >> shift) & mask) + ((b >> shift) & mask) + ((c >> shift) & mask) + ((d >> shift) & mask);
        return ((sum + 2) >> 2) << shift;
    };
    return uint16_t(channel(11, 31) | channel(5, 63) | channel(0, 31));
}

void BakedLevels::Resize(int32_t w, int32_t h) {
    width = w, height = h;
    // Replaces the earlier levels, so their texels are lost and the new ones start at zero. A size
    // that is too small leaves the list empty.
    levels.assign(size_t(BakedLevelCount(w, h)), {});
    for (size_t i = 0; i < levels.size(); ++i) levels[i].assign(size_t(w >> i) * size_t(h >> i), 0);
}

void BuildBakedMips(BakedLevels& levels, const BakedRect& rect) {
    // Runs from fine to coarse because a level is averaged from the one just above it, which must
    // already be up to date inside the rectangle.
    for (int32_t i = 1; i < int32_t(levels.levels.size()); ++i) {
        const BakedRect r = BakedMipRect(rect, i);
        const int32_t w = levels.LevelWidth(i), h = levels.LevelHeight(i), fw = levels.LevelWidth(i - 1);
        const std::vector<uint16_t>& fine = levels.levels[size_t(i - 1)];
        std::vector<uint16_t>& coarse = levels.levels[size_t(i)];
        // The clamp matters for odd sizes. A level 5 texels wide has a child level of width 2, yet
        // an end of 5 rounds out to (5 + 1) >> 1 = 3. Within width 2 the reads stop at column 3 of
        // the fine level, and its odd last column goes unused.
        for (int32_t y = std::max(0, r.y0); y < std::min(h, r.y1); ++y) {
            const uint16_t* top = &fine[size_t(2 * y) * size_t(fw)];
            const uint16_t* bottom = top + fw;
            for (int32_t x = std::max(0, r.x0); x < std::min(w, r.x1); ++x)
                coarse[size_t(y) * size_t(w) + size_t(x)] =
                    AverageRGB565(top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]);
        }
    }
}

// ---- The baked texture ----

TerrainBaked::TerrainBaked(ITerrainSource& model, RenderDevice* device, TerrainSplats* splats, int32_t width,
                           int32_t height)
    : m_model(model), m_device(device && device->GetDevice() ? device : nullptr), m_splats(splats) {
    // The order matters: CreateDeviceParts sizes the texture from the levels, and LoadTexture
    // fills those levels and uploads them into that texture.
    m_levels.Resize(width, height);
    CreateDeviceParts();
    // A null error means the file was read, hence the negation. The flag makes the first
    // BakeTerrain call return without drawing.
    if (!m_model.IsLeading()) m_loadedFromFile = !LoadTexture(m_model.GetRealmFolder() + "baked.dds");
    LoadBakeTextures();
    m_firstBakePending = true;
}

TerrainBaked::~TerrainBaked() {
    if (m_device && m_target >= 0) m_device->ReleaseRenderTarget(m_target);
    // The last references: each goes with its own release.
    if (m_readback) (void)m_readback->Release();
    if (m_texture) (void)m_texture->Release();
    if (m_declaration) (void)m_declaration->Release();
    // m_data points into the shader's own data and is not released here; dropping the shader
    // reference is enough.
    m_shader = nullptr;
    ReleaseBakeTextures();
}

void TerrainBaked::ReleaseBakeTextures() {
    if (TextureManager* textures = TextureManager::Get())
        for (int32_t id : m_bakeTextures)
            if (id >= 0) textures->ReleaseTexture(id);
    m_bakeTextures.clear();
}

void TerrainBaked::RefreshTypeTextures() {
    // The new ids first, so a texture both sets share is not dropped and read again.
    std::vector<int32_t> previous;
    // The swap keeps the old ids alive while LoadBakeTextures rebuilds the ids together with
    // m_types and m_typeKnown. Nothing is drawn here, so texels baked earlier keep their look
    // until their box is baked again.
    previous.swap(m_bakeTextures);
    LoadBakeTextures();
    if (TextureManager* textures = TextureManager::Get())
        for (int32_t id : previous)
            if (id >= 0) textures->ReleaseTexture(id);
}

void TerrainBaked::CreateDeviceParts() {
    // Without levels m_target stays -1 and m_texture null, which is what BakeTerrain and
    // UploadBakedRect test before they touch the device.
    if (!m_device || m_levels.levels.empty()) return;
    D3D9::IDevice* device = m_device->GetDevice();
    RenderTargetDesc desc;
    desc.width = desc.height = kBakeTileSize;
    desc.colourKind = TargetKind::Texture;
    desc.depthKind = TargetKind::Surface;
    desc.colourFormat = D3D9::Format::R5G6B5;
    desc.depthFormat = D3D9::Format::D16;
    desc.name = QAR::StrID("baked");
    m_target = m_device->CreateRenderTarget(desc);
    // The surface has the size and format of the render target because GetRenderTargetData copies
    // only between matching surfaces. If creation fails, m_readback stays null and BakeTerrain
    // draws nothing.
    if (D3D9::Failed(ZQ_CHECK(m_device->CreateOffscreenSurface(kBakeTileSize, kBakeTileSize, D3D9::Format::R5G6B5, m_readback))))
        m_readback = nullptr;
    // Only the levels the bake fills: smaller ones would be sampled with nothing in them.
    if (D3D9::Failed(ZQ_CHECK(device->CreateTexture(uint32_t(m_levels.width), uint32_t(m_levels.height),
                                                    uint32_t(m_levels.levels.size()), 0, D3D9::Format::DXT1,
                                                    D3D9::Pool::Managed, m_texture))))
        m_texture = nullptr;
    // One pair of 16-bit integers per vertex, matching kBakeQuad and the stride of 4 bytes that
    // DrawLayer passes.
    const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::Position, 0},
                                            D3D9::kDeclEnd};
    if (D3D9::Failed(ZQ_CHECK(device->CreateVertexDeclaration(elements, m_declaration)))) m_declaration = nullptr;
    if (IShaderCache* cache = GetEngineShaderCache()) {
        // The shader is shared through the cache: its binder is attached once and owned by it.
        if (cache->GetShader(m_shader, QAR::StrID(kTerrainBakeEffectFile), ShaderDesc{}, true) && m_shader) {
            if (!dynamic_cast<BakingShaderData*>(m_shader->GetShaderData())) m_shader->SetShaderData(new BakingShaderData);
        } else {
            // A null shader makes DrawReady fail, so the bake and the minimap skip their patches.
            m_shader = nullptr;
        }
    }
}

// Fills three arrays indexed by terrain type. A type the model does not supply keeps its slot with
// id -1 and m_typeKnown false, so the index of the later types does not shift.
void TerrainBaked::LoadBakeTextures() {
    const int32_t count = std::clamp(m_model.GetTerrainTypeCount(), 0, 256);
    m_bakeTextures.assign(size_t(count), -1);
    m_types.assign(size_t(count), TerrainTypeInfo{});
    m_typeKnown.assign(size_t(count), false);
    TextureManager* textures = TextureManager::Get();
    for (int32_t i = 0; i < count; ++i) {
        TerrainTypeInfo& type = m_types[size_t(i)];
        if (!m_model.GetDrawnTerrainType(i, type)) continue;
        m_typeKnown[size_t(i)] = true;
        // A pre-drawn type takes one picture from the realm folder in place of its own diffuse
        // texture; DrawLayer stretches that picture across the map to match.
        const std::string name = type.preDrawnTerrain ? m_model.GetRealmFolder() + "terrain.diff.tga" : type.diffuse;
        if (textures && !name.empty()) m_bakeTextures[size_t(i)] = textures->LoadTexture(1, name.c_str());
    }
}

QAR::ErrorCat TerrainBaked::LoadTexture(const std::string& file) {
    std::vector<uint8_t> bytes;
    if (QAR::ErrorCat err = QAR::FSReadWholeFile(file.c_str(), bytes)) return err;
    D3D9::ImageData image, converted;
    // The level test comes first, so nothing is decoded when there is no level 0 to receive it.
    // The conversion also scales the image to the size of level 0, so the file may have other
    // dimensions.
    if (m_levels.levels.empty() || D3D9::Failed(D3D9::LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()), image)) ||
        D3D9::Failed(D3D9::ConvertImage(image, D3D9::Format::R5G6B5, uint32_t(m_levels.width), uint32_t(m_levels.height),
                                        1, converted))) {
        QAR_LOG(QAR::Cat::ZQ, "failed to load baked terrain texture!\n");
    } else {
        // The converted texels are bytes with the low one first. The copy ends at the shorter of
        // the two buffers, so a short surface leaves the rest of level 0 as it was.
        const std::vector<uint8_t>& level = converted.Surface(0, 0);
        std::vector<uint16_t>& texels = m_levels.levels[0];
        for (size_t i = 0; i < texels.size() && 2 * i + 1 < level.size(); ++i)
            texels[i] = uint16_t(level[2 * i] | (level[2 * i + 1] << 8));
    }
    const BakedRect whole{0, 0, m_levels.width, m_levels.height};
    BuildBakedMips(m_levels, whole);
    UploadBakedRect(whole);
    return nullptr;
}

void TerrainBaked::UploadBakedRect(const BakedRect& rect) {
    if (!m_texture) return;
    std::vector<uint16_t> rows;
    std::unique_ptr<uint8_t[]> bgra;
    size_t bgraSize = 0;
    // Recompresses the touched blocks of each level from memory. Whole blocks are needed because a
    // DXT1 block encodes its 16 texels together, so changing one texel means encoding its
    // neighbours again.
    for (int32_t i = 0; i < int32_t(m_levels.levels.size()); ++i) {
        const int32_t w = m_levels.LevelWidth(i), h = m_levels.LevelHeight(i);
        BakedRect r = BakedUploadRect(rect, i);
        // Clips the block-aligned end to the level. On a level 6 texels wide, an end of 8 becomes
        // 6, which a lock of a compressed texture accepts because it is the level's edge.
        r.x1 = std::min(r.x1, w), r.y1 = std::min(r.y1, h);
        if (r.IsEmpty()) continue;
        const int32_t rw = r.x1 - r.x0, rh = r.y1 - r.y0;
        const size_t texels = size_t(rw) * size_t(rh);
        // Whole rows (every level of the first bake) lie in one piece in the level: read in place.
        // A narrower rectangle's rows are gathered first.
        const uint16_t* source = &m_levels.levels[size_t(i)][size_t(r.y0) * size_t(w) + size_t(r.x0)];
        // The encoder takes tightly packed texels without a row stride, so a narrower rectangle
        // cannot be read straight from the level.
        if (rw != w) {
            rows.resize(texels);
            for (int32_t y = 0; y < rh; ++y)
                std::memcpy(&rows[size_t(y) * size_t(rw)], source + size_t(y) * size_t(w), size_t(rw) * 2);
            source = rows.data();
        }
        // Every byte is written by the conversion: no fill first.
        if (bgraSize < texels * 4) {
            bgra.reset(new uint8_t[texels * 4]);
            bgraSize = texels * 4;
        }
        ToBGRA(source, texels, bgra.get());
        // The area is given in texels, while the locked pointer addresses rows of blocks;
        // EncodePixels steps through those with the pitch. A failed lock skips this level and the
        // loop goes on.
        const D3D9::Rect area{r.x0, r.y0, r.x1, r.y1};
        D3D9::LockedRect locked;
        if (D3D9::Failed(ZQ_CHECK(m_texture->LockRect(uint32_t(i), locked, &area, 0)))) continue;
        (void)D3D9::EncodePixels(D3D9::Format::DXT1, uint32_t(rw), uint32_t(rh), bgra.get(),
                                 static_cast<uint8_t*>(locked.bits), size_t(locked.pitch));  // DXT1 is always written
        (void)m_texture->UnlockRect(uint32_t(i));  // a locked level always unlocks
    }
}

bool TerrainBaked::DrawReady() {
    // Looked up before each use because the shader owns the data. The cast yields null if data of
    // another type is attached, and the draw is then refused.
    m_data = m_shader ? dynamic_cast<BakingShaderData*>(m_shader->GetShaderData()) : nullptr;
    return m_device && m_declaration && m_shader && m_shader->GetEffect() && m_data;
}

bool TerrainBaked::BakedTargetNeedsRefresh() {
    if (!m_device) return false;
    if (m_target >= 0 && m_device->HasValidRenderTargetContent(m_target)) return false;
    // Marking the content valid while reporting its loss makes this answer true once per loss, so
    // the caller must act on it by baking again. Without a target there is nothing to mark and the
    // answer stays true.
    if (m_target >= 0) m_device->MarkRenderTargetContentValid(m_target);
    return true;
}

void TerrainBaked::BakeTerrain(const QAR::Box& requested) {
    if (m_loadedFromFile) {
        // The file stands for the whole first bake: the next request bakes only its own box.
        m_loadedFromFile = false;
        m_firstBakePending = false;
        return;
    }
    const int32_t mapW = m_model.GetWidthUnits(), mapH = m_model.GetHeightUnits();
    QAR::Box box = requested;
    if (m_firstBakePending) {
        // The first bake ignores the requested box, even an empty one, since the levels hold
        // nothing drawn yet.
        box.min = QAR::Point{0, 0, QAR::NoZ};
        box.max = QAR::Point{mapW, mapH, QAR::NoZ};
        m_firstBakePending = false;
    } else if (box.IsEmpty()) {
        return;
    }
    const BakedRect rect = BakedTexelRect(box, mapW, mapH, m_levels.width, m_levels.height);
    if (rect.IsEmpty() || !m_device || m_target < 0 || !m_readback) return;
    // Compared in texels, so a later request that covers the map counts as a whole bake as well as
    // the first one.
    const bool whole = rect == BakedRect{0, 0, m_levels.width, m_levels.height};

    // Remembered so that the caller's target can be selected again at the end; if none was
    // current, the main target is chosen.
    const int32_t mainTarget = m_device->GetCurrentRenderTarget();
    m_device->SelectRenderTarget(m_target, false);
    (void)ZQ_CHECK(m_device->GetDevice()->SetDepthStencilSurface(nullptr));  // the bake tests no depth
    m_device->BeginScene();
    // Tiles start at the rectangle's own corner, not at multiples of 256. Texels 20 to 320 give
    // one tile from 20 to 276 and a narrower one from 276 to 320.
    for (int32_t ty = rect.y0; ty < rect.y1; ty += kBakeTileSize) {
        for (int32_t tx = rect.x0; tx < rect.x1; tx += kBakeTileSize) {
            const BakedRect tile{tx, ty, std::min(tx + kBakeTileSize, rect.x1), std::min(ty + kBakeTileSize, rect.y1)};
            // The reverse of BakedTexelRect, rounded down: with 2048 texels over 65536 units,
            // texel 256 lies at unit 8192. The product is formed in 64 bits for the same reason as
            // there.
            const auto unit = [](int32_t texel, int32_t map, int32_t baked) { return int32_t(int64_t(texel) * map / baked); };
            QAR::Box world;
            world.min = QAR::Point{unit(tile.x0, mapW, m_levels.width), unit(tile.y0, mapH, m_levels.height), QAR::NoZ};
            world.max = QAR::Point{unit(tile.x1, mapW, m_levels.width), unit(tile.y1, mapH, m_levels.height), QAR::NoZ};
            RenderBakeTile(world);
            // Must follow its own tile at once, because the next tile is drawn over the same
            // render target.
            ReadBackTile(tile);
        }
    }
    // Waits until the tiles are in level 0, so averages across tile borders use finished texels
    // from both sides.
    BuildBakedMips(m_levels, rect);
    UploadBakedRect(rect);
    m_device->EndScene();
    m_device->SelectRenderTarget(mainTarget >= 0 ? mainTarget : m_device->GetMainRenderTarget(), true);
    if (!whole) return;
    QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: whole map baked, %d x %d texels", m_levels.width, m_levels.height);
    // A script's save name goes with the first whole-map bake after it, which has just finished.
    const std::string name = TakeBakeTargetFile();
    if (!name.empty() && SaveLevel0(name)) QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: saved %s", name.c_str());
}

void TerrainBaked::ReadBackTile(const BakedRect& tile) {
    D3D9::ISurface* colour = nullptr;
    if (RenderTarget* target = m_device->GetRenderTarget(m_target)) colour = target->TakeColourSurface();
    if (!colour) return;
    const bool copied = !D3D9::Failed(ZQ_CHECK(m_device->GetDevice()->GetRenderTargetData(colour, m_readback)));
    (void)colour->Release();  // the reference TakeColourSurface handed over
    D3D9::LockedRect locked;
    if (!copied || D3D9::Failed(ZQ_CHECK(m_readback->LockRect(locked, nullptr, D3D9::LockFlag::ReadOnly)))) return;
    // The tile lies in the top left corner of the surface. A narrower tile at the edge takes just
    // its own part, so texels outside the requested rectangle stay untouched.
    const int32_t w = tile.x1 - tile.x0;
    // Rows are copied one by one because the surface's pitch may exceed the tile's width and the
    // level has its own row length.
    for (int32_t y = tile.y0; y < tile.y1; ++y)
        std::memcpy(&m_levels.levels[0][size_t(y) * size_t(m_levels.width) + size_t(tile.x0)],
                    static_cast<const uint8_t*>(locked.bits) + size_t(y - tile.y0) * size_t(locked.pitch), size_t(w) * 2);
    (void)m_readback->UnlockRect();  // a locked surface always unlocks
    ++m_tilesBaked;
}

// On success the shader is begun and pass 0 is open if the effect has one, and EndBakeShader must
// follow. On false nothing is left open, so the caller must not end it.
bool TerrainBaked::BeginBakeShader() {
    if (!DrawReady()) return false;
    (void)ZQ_CHECK(m_device->GetDevice()->SetVertexDeclaration(m_declaration));
    if (!m_shader->BeginShader()) return false;
    if (m_shader->GetPassCount() > 0) m_shader->BeginPass(0);
    return true;
}

void TerrainBaked::EndBakeShader() {
    if (m_shader->GetPassCount() > 0) m_shader->EndPass();
    m_shader->EndShader();
}

void TerrainBaked::RenderBakeTile(const QAR::Box& box) {
    if (!BeginBakeShader()) return;
    (void)ZQ_CHECK(m_device->GetDevice()->Clear(0, nullptr, D3D9::ClearFlag::Target, kBakeClearColour, 1.0f, 0));
    const int32_t patchesX = m_model.GetWidthSamples() / 16, patchesY = m_model.GetHeightSamples() / 16;
    const int32_t mapW = m_model.GetWidthUnits(), mapH = m_model.GetHeightUnits();
    if (patchesX > 0 && patchesY > 0 && mapW > 0 && mapH > 0) {
        // Map units along one patch side, where a patch is 16 samples. The rows below use this
        // width-based value too, so patches have to be square in units.
        const int32_t cell = std::max(1, mapW / patchesX);
        const float fx = float(box.min.x) * float(patchesX) / float(mapW);
        const float fy = float(box.min.y) * float(patchesY) / float(mapH);
        // Size of a patch in clip space, which spans 2 across the target. With 2048 texels and 128
        // patches a patch is 16 texels wide, so sx = 2 * 2048 / 256 / 128 = 0.125.
        const float sx = 2.0f * float(m_levels.width) / float(kBakeTileSize) / float(patchesX);
        const float sy = 2.0f * float(m_levels.height) / float(kBakeTileSize) / float(patchesY);
        // The box's end is exclusive, hence the minus one: with cells of 512 units, an end of 1024
        // gives 1023 / 512 = 1 and does not pull in patch 2.
        const int32_t c0 = std::max(0, box.min.x / cell), c1 = std::min(patchesX - 1, (box.max.x - 1) / cell);
        const int32_t r0 = std::max(0, box.min.y / cell), r1 = std::min(patchesY - 1, (box.max.y - 1) / cell);
        // The 1 / 256 is half a texel of the 256-texel target, the offset Direct3D 9 needs to line
        // up texels with pixels. y starts at the top and falls by sy per row, as clip space points
        // up while rows run down.
        float y = (1.0f + 1.0f / 256.0f) + (fy - std::floor(fy)) * sy;
        for (int32_t r = r0; r <= r1; ++r, y -= sy) {
            // The fraction moves the first patch out past the left edge when the tile begins
            // inside it. For fx = 16.5 and sx = 0.125, it starts 0.0625 further left, so half of
            // it is cut off.
            float x = -(1.0f + 1.0f / 256.0f) - (fx - std::floor(fx)) * sx;
            for (int32_t c = c0; c <= c1; ++c, x += sx) RenderBakePatch(c, r, D3D9::Vec4{x, y, sx, -sy});
        }
    }
    EndBakeShader();
    m_device->ResolveRenderTarget(m_target, 1);
}

// Expects pass 0 to be open and leaves it open again. The mapping holds a corner of the patch in x
// and y and its signed size in z and w, which lets the minimap mirror the patch by negating sizes.
void TerrainBaked::RenderBakePatch(int32_t column, int32_t row, const D3D9::Vec4& mapping) {
    D3D9::IEffect* effect = m_shader->GetEffect();
    (void)ZQ_CHECK(effect->SetVector(m_data->handles[BakingShaderData::PatchMapping], mapping));
    const int32_t base = m_model.GetBaseType();
    DrawLayer(column, row, base);
    // An effect with two passes draws the base layer in the first and the splat layers in the
    // second. With a single pass the layers stay in that one, and no pass is switched.
    if (m_shader->GetPassCount() >= 2) {
        m_shader->EndPass();
        m_shader->BeginPass(1);
    }
    for (int32_t index = 0; index < int32_t(m_types.size()); ++index) {
        // The base type already lies under the whole patch. Without splats the patch shows its
        // base layer alone; otherwise the present types follow in ascending index order.
        if (index == base || !m_splats || !m_splats->SplatTypePresent(column, row, index)) continue;
        D3D9::ITexture* tile = nullptr;
        const D3D9::Vec4 remap = m_splats->GetSplatTileRemap(column, row, index, tile);
        m_shader->SetTexture(tile, m_data->handles[BakingShaderData::SplatMap]);
        (void)ZQ_CHECK(effect->SetVector(m_data->handles[BakingShaderData::SplatMapping], remap));
        DrawLayer(column, row, index);
    }
    if (m_shader->GetPassCount() >= 2) {
        m_shader->EndPass();
        m_shader->BeginPass(0);  // the next patch starts with its base layer again
    }
}

void TerrainBaked::DrawLayer(int32_t column, int32_t row, int32_t index) {
    // An unknown type is skipped before its empty info is used. The check also covers a base type
    // outside the table.
    if (index < 0 || index >= int32_t(m_types.size()) || !m_typeKnown[size_t(index)]) return;
    const TerrainTypeInfo& type = m_types[size_t(index)];
    // Texture repeats along one patch. At angle 0 and 2 repeats, patch 3 starts at coordinate 6,
    // where patch 2 ended, so the pattern runs on across the border.
    float su = std::clamp(type.tiles, 0.0f, 40.0f), sv = su;
    if (type.preDrawnTerrain) {
        // Spreads one picture over the whole map: at 2048 samples a patch takes 16 / 2048 = 1 /
        // 128 of it, and column 64 starts at 0.5.
        su = 16.0f / float(std::max(1, m_model.GetWidthSamples()));
        sv = 16.0f / float(std::max(1, m_model.GetHeightSamples()));
    }
    const float a = float(std::clamp(type.angle, 0, 360)) * kBakeDegrees;
    D3D9::IEffect* effect = m_shader->GetEffect();
    (void)ZQ_CHECK(effect->SetVector(m_data->handles[BakingShaderData::DiffTransX],
                                     D3D9::Vec4{std::cos(a) * su, -std::sin(a) * su, 0.0f, float(column) * su}));
    (void)ZQ_CHECK(effect->SetVector(m_data->handles[BakingShaderData::DiffTransY],
                                     D3D9::Vec4{std::sin(a) * sv, std::cos(a) * sv, 0.0f, float(row) * sv}));
    TextureManager* textures = TextureManager::Get();
    m_shader->SetTexture(textures ? textures->GetTexture(m_bakeTextures[size_t(index)]) : nullptr,
                         m_data->handles[BakingShaderData::DiffuseMap]);
    // Parameters set while a pass is open reach the device only after this call; without it the
    // quad would be drawn with the previous layer's values.
    m_shader->CommitChanges();
    (void)ZQ_CHECK(m_device->GetDevice()->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleFan, 2, kBakeQuad, 4));
}

void TerrainBaked::DrawMinimap(const QAR::Box& box, int32_t target) {
    uint32_t tw = 0, th = 0;
    // The size test also protects the divisions by tw and th in the half-texel offsets.
    if (!m_device || target < 0 || !m_device->GetRenderTargetSize(target, tw, th) || tw == 0 || th == 0) return;
    const int32_t previous = m_device->GetCurrentRenderTarget();
    m_device->SelectRenderTarget(target, false);
    m_device->BeginScene();
    if (BeginBakeShader()) {
        (void)ZQ_CHECK(m_device->GetDevice()->Clear(0, nullptr, D3D9::ClearFlag::ZBuffer, 0, 1.0f, 0));
        const int32_t pw = m_model.GetWidthSamples() / 16, ph = m_model.GetHeightSamples() / 16;
        // With no patches across, b falls back to 1 to avoid dividing by zero, and c1 becomes -1,
        // so the loops draw nothing.
        const int32_t b = pw > 0 ? std::max(1, m_model.GetWidthUnits() / pw) : 1;
        const int32_t c0 = std::max(0, box.min.x / b), c1 = std::min(pw - 1, (box.max.x - 1) / b);
        const int32_t r0 = std::max(0, box.min.y / b), r1 = std::min(ph - 1, (box.max.y - 1) / b);
        for (int32_t j = r0; j <= r1; ++j)
            for (int32_t i = c0; i <= c1; ++i) {
                // Column 0 starts at the right edge and the negative width extends it leftwards.
                // With 4 columns, column 3 starts at 1 - 1.5 = -0.5 and ends at -1, apart from the
                // half-texel shift.
                const float x = 1.0f - 1.0f / float(tw) - 2.0f * float(i) / float(pw);
                // Row 0 starts at the bottom and later rows go upwards, the reverse of
                // RenderBakeTile, so the minimap is turned by half a circle against the baked
                // texture.
                const float y = -1.0f + 1.0f / float(th) + 2.0f * float(j) / float(ph);
                RenderBakePatch(i, j, D3D9::Vec4{x, y, -2.0f / float(pw), 2.0f / float(ph)});
            }
        EndBakeShader();
    } else {
        // Without the bake's effect the minimap shows nothing rather than what it held before.
        (void)ZQ_CHECK(m_device->GetDevice()->Clear(0, nullptr, D3D9::ClearFlag::Target | D3D9::ClearFlag::ZBuffer, 0,
                                                    1.0f, 0));
    }
    m_device->EndScene();
    m_device->ResolveRenderTarget(target, 3);
    m_device->SelectRenderTarget(previous, true);
}

bool TerrainBaked::SaveSurfaceAsTga(const std::string& file) const {
    if (m_levels.levels.empty()) return false;
    const std::vector<uint16_t>& texels = m_levels.levels[0];
    std::vector<uint8_t> pixels(texels.size() * 3);
    for (size_t i = 0; i < texels.size(); ++i) {
        const uint32_t c = texels[i];
        // Bytes go out in the order blue, green, red. The cast drops the higher channels from c <<
        // 3, and the top three bits of blue refill the low end: 16 gives 128 | 4 = 132.
        pixels[i * 3 + 0] = uint8_t(((c >> 2) & 7) | (c << 3));
        pixels[i * 3 + 1] = uint8_t(((c >> 3) & 0xFC) | ((c >> 8) & 7));
        pixels[i * 3 + 2] = uint8_t((c >> 13) | ((c >> 8) & 0xF8));
    }
    if (QAR::ErrorCat err = QAR::SaveTGAFile(pixels.data(), file.c_str(), uint32_t(m_levels.width),
                                             uint32_t(m_levels.height), 24)) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: failed to save %s (%s)", file.c_str(), err.Text());
        return false;
    }
    return true;
}

bool TerrainBaked::SaveLevel0(const std::string& file) const {
    D3D9::ImageFileFormat format = D3D9::ImageFileFormat::Dds;
    // The extension is tested here without regard to case, and format already starts as Dds, so
    // such a name skips the lookup. The length test keeps the substr position from wrapping on
    // names under 4 characters.
    const bool dds = file.size() >= 4 && QAR::EqualNoCase(std::string_view(file).substr(file.size() - 4), ".dds");
    if (m_levels.levels.empty() || (!dds && !ImageFileFormatOf(file.c_str(), format))) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: no image format for %s", file.c_str());
        return false;
    }
    D3D9::ImageData image;
    image.format = D3D9::Format::R5G6B5;
    image.width = uint32_t(m_levels.width), image.height = uint32_t(m_levels.height), image.levels = 1;
    image.surfaces.resize(1);
    std::vector<uint8_t>& bytes = image.surfaces[0];
    bytes.resize(m_levels.levels[0].size() * 2);
    for (size_t i = 0; i < m_levels.levels[0].size(); ++i) {
        // Splits the texel by value with the low byte first, the layout LoadTexture reads back, so
        // the result does not depend on the machine's byte order.
        bytes[2 * i] = uint8_t(m_levels.levels[0][i]);
        bytes[2 * i + 1] = uint8_t(m_levels.levels[0][i] >> 8);
    }
    std::vector<uint8_t> out;
    // DDS output is written directly from the 16-bit image, while other formats go through the
    // encoder, which can fail.
    if (format == D3D9::ImageFileFormat::Dds) {
        D3D9::WriteDDS(image, out);
    } else if (D3D9::Failed(D3D9::SaveImageToMemory(image, format, out))) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: failed to encode %s", file.c_str());
        return false;
    }
    if (QAR::ErrorCat err = WriteWholeFile(file, out)) {
        QAR_LOG(QAR::Cat::ZQ, "TerrainBaked: failed to save %s (%s)", file.c_str(), err.Text());
        return false;
    }
    return true;
}

}  // namespace ZQ
