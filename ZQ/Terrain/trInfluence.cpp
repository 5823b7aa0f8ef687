/*
 * Turns a square grid of floats into a one-byte-per-texel texture and draws it over the visible
 * terrain patches through a palette. Request may come from another thread: it parks the grid under
 * a lock, and UpdateTexture later takes it on the device thread, scales it to bytes and uploads it
 * if it changed. RenderNear then covers the size 1 patches and RenderLOD the larger ones, both
 * through one shared routine with a shader for each kind. Nothing is drawn until a grid has been
 * accepted and the texture exists.
 */
#include "ZQ/Terrain/trInfluence.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dEffect.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trHorizonWater.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainPasses.h"
#include "ZQ/Terrain/trTerrainTypes.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

// These counts go straight to DrawIndexed, so they must agree with the vertices and indices the
// patch geometry binds for each kind.
constexpr uint32_t kInfluencePatchVertices = 289, kInfluenceStripPrimitives = 572;
constexpr uint32_t kInfluenceLODVertices = 361, kInfluenceLODPrimitives = 648;

}  // namespace

class InfluenceShaderData final : public IShaderData {
public:
    // Indexes both the handles and the name table in Bind, so a new entry needs its name at the
    // same position there.
    enum : uint32_t { GridTexture, PaletteTexture, TexRemap, WaterHeight, PatternTexture, Count };

    void Bind(Shader* shader) override {
        static const char* const names[Count] = {"GridTexture", "PaletteTexture", "TexRemap", "WaterHeight",
                                                 "PatternTexture"};
        D3D9::IEffect* effect = shader ? shader->GetEffect() : nullptr;
        // Without an effect each handle is emptied, so none is left over from an earlier binding.
        for (uint32_t i = 0; i < Count; ++i)
            handles[i] = effect ? effect->GetParameterByName(D3D9::EffectHandle{}, names[i]) : D3D9::EffectHandle{};
    }
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle handles[Count] = {};
};

// Scales value so that low maps to 0 and high to 255, rounded and clamped: 5 between 0 and 10
// gives 127.5 + 0.5 = 128. With low above high the scale runs backwards. Equal bounds would divide
// by zero, which UpdateTexture rules out beforehand.
uint8_t InfluenceByte(float value, double low, double high) {
    const double v = (double(value) - low) / (high - low);
    if (v >= 1.0) return 255;
    if (v > 0.0) return uint8_t(std::trunc(v * 255.0 + 0.5));
    return 0;  // also a value that is no number
}

TerrainInfluence::~TerrainInfluence() {
    ReleaseTexture();
    // The texture manager may already be gone at this point, and a negative handle means nothing
    // was loaded.
    if (TextureManager* textures = TextureManager::Get()) {
        if (m_palette >= 0) textures->ReleaseTexture(m_palette);
        if (m_pattern >= 0) textures->ReleaseTexture(m_pattern);
    }
}

void TerrainInfluence::Request(const std::string& palette, int32_t side, std::vector<float> values, float low,
                               float high, bool water) {
    // The script's grid may be collected before the device thread comes: the request keeps a copy.
    std::lock_guard<std::mutex> guard(m_lock);
    // Only one request is held: a newer one replaces a grid that has not been picked up yet.
    m_request = Pending{palette, side, std::move(values), low, high, water};
    m_pending = true;
}

bool TerrainInfluence::HasPendingRequest() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pending;
}

// Resetting the size lets the next accepted grid read the size variable again, and clearing the
// bytes forces its upload.
void TerrainInfluence::ReleaseTexture() {
    if (m_texture) (void)m_texture->Release();  // the last reference
    m_texture = nullptr;
    m_textureSize = 0;
    m_usedSize = 0;
    m_bytes.clear();
}

void TerrainInfluence::UpdateTexture(RenderDevice* device) {
    Pending request;
    {
        // The lock covers only the hand-over, so a caller of Request does not wait for the
        // conversion or the device. The request is used up here even if it is rejected below.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_pending) return;
        request = std::move(m_request);
        m_request = Pending{};
        m_pending = false;
    }
    // 64 bits keep n * n from overflowing: a side of 50000 already gives 2.5 billion.
    const int64_t n = request.side;
    // A texture made earlier keeps its size even when the variable has grown since.
    const int32_t limit = m_texture ? m_textureSize : Vars::zq_TerrainInfluenceTextureSize.Get();
    // A rejected request leaves the texture, palette and water flag of the last accepted one in
    // place. Values beyond n * n are ignored.
    if (request.low == request.high || n <= 0 || n > limit || int64_t(request.values.size()) < n * n) return;
    if (!m_texture) {
        D3D9::IDevice* d3d = device ? device->GetDevice() : nullptr;
        if (!d3d || limit <= 0 ||
            D3D9::Failed(ZQ_CHECK(d3d->CreateTexture(uint32_t(limit), uint32_t(limit), 1, 0, D3D9::Format::L8,
                                                     D3D9::Pool::Managed, m_texture)))) {
            m_texture = nullptr;
            return;
        }
        m_textureSize = limit;
        m_bytes.clear();  // nothing written yet: the first grid is always uploaded
    }
    std::vector<uint8_t> bytes(size_t(n * n));
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = InfluenceByte(request.values[k], request.low, request.high);
    // An unchanged grid skips the upload. If the lock fails, m_bytes keeps its old content, so the
    // same grid is tried again with the next request.
    if (int32_t(n) != m_usedSize || bytes != m_bytes) {
        // Only the top left n x n texels are written; Render scales its coordinates to that part
        // through m_usedSize.
        const D3D9::Rect area{0, 0, int32_t(n), int32_t(n)};
        D3D9::LockedRect locked;
        if (!D3D9::Failed(ZQ_CHECK(m_texture->LockRect(0, locked, &area, 0)))) {
            // Copied row by row because the locked pitch can be wider than n bytes.
            for (int64_t y = 0; y < n; ++y)
                std::memcpy(static_cast<uint8_t*>(locked.bits) + size_t(y) * size_t(locked.pitch), &bytes[size_t(y * n)],
                            size_t(n));
            (void)m_texture->UnlockRect(0);  // a locked level always unlocks
            m_usedSize = int32_t(n);
            m_bytes = std::move(bytes);
            ++m_writes;
        }
    }
    if (TextureManager* textures = TextureManager::Get()) {
        // The new palette is loaded before the previous handle is released, so a repeated name is
        // still held while it is loaded again.
        const int32_t previous = m_palette;
        m_palette = textures->LoadTexture(0, request.palette.c_str());
        if (previous >= 0) textures->ReleaseTexture(previous);
    }
    m_water = request.water;
}

Shader* TerrainInfluence::GetShader(bool lod) {
    // Slot 0 holds the shader for near patches and slot 1 the one for LOD blocks.
    QAR::RCPtr<Shader>& slot = m_shaders[lod ? 1 : 0];
    if (!slot) {
        IShaderCache* cache = GetEngineShaderCache();
        ShaderDesc desc;
        desc.features = lod ? TerrainFeature::LOD : TerrainFeature::BAKED;
        desc.extras = QAR::StrID("|RENDER_INFLUENCE");
        if (!cache || !cache->GetShader(slot, QAR::StrID(kTerrainMiscEffectFile), desc, true) || !slot) {
            // The slot stays empty after a failure, so the next call asks the cache again.
            slot = nullptr;
            return nullptr;
        }
    }
    // Replaces absent data or data of another kind; the unchecked casts in BeginPass and Render
    // depend on this.
    if (!dynamic_cast<InfluenceShaderData*>(slot->GetShaderData())) slot->SetShaderData(new InfluenceShaderData);
    return slot.Get();
}

// After true the caller must end the pass and the shader; after false nothing is open.
bool TerrainInfluence::BeginPass(Shader& shader, SceneView& view) {
    auto* data = static_cast<InfluenceShaderData*>(shader.GetShaderData());
    D3D9::IEffect* effect = shader.GetEffect();
    if (!effect || !shader.BeginShader()) return false;
    if (shader.GetPassCount() > 0) shader.BeginPass(0);
    TextureManager* textures = TextureManager::Get();
    shader.SetTexture(textures ? textures->GetTexture(m_palette) : nullptr, data->handles[InfluenceShaderData::PaletteTexture]);
    float water = 0;
    if (m_water) {
        const ShaderParams* params = view.params ? view.params.get() : GetCurrentShaderParams();
        const float w = params ? params->GetFloat(ShaderFloat::WindPower) : 0.0f;
        // Horizon level in metres plus a rise that grows with the wind: wind 0.5 and level 1000
        // give 0.2 * 2.55 + 10 = 10.51. Without the water flag the shader gets 0.
        water = (w * 0.2f + 0.1f) * 2.55f + float(GetHorizonWaterLevel()) * 0.01f;
    }
    if (data->handles[InfluenceShaderData::WaterHeight])
        (void)ZQ_CHECK(effect->SetFloat(data->handles[InfluenceShaderData::WaterHeight], water));
    shader.SetTexture(m_texture, data->handles[InfluenceShaderData::GridTexture]);
    if (data->handles[InfluenceShaderData::PatternTexture] && textures) {
        // Loaded at the first pass whose shader has the parameter, then kept until the destructor.
        if (m_pattern < 0) m_pattern = textures->LoadTexture(0, kInfluencePatternTexture);
        shader.SetTexture(textures->GetTexture(m_pattern), data->handles[InfluenceShaderData::PatternTexture]);
    }
    shader.CommitSceneParams();
    return true;
}

void TerrainInfluence::RenderNear(SceneView& view, ITerrainPatchGeometry& geometry, const TerrainQuadTree& quadTree,
                                  RenderDevice& device, int32_t patchesX, int32_t patchesY, int32_t samplesX,
                                  int32_t samplesY) {
    Render(false, view, geometry, quadTree, device, patchesX, patchesY, samplesX, samplesY);
}

void TerrainInfluence::RenderLOD(SceneView& view, ITerrainPatchGeometry& geometry, const TerrainQuadTree& quadTree,
                                 RenderDevice& device, int32_t patchesX, int32_t patchesY, int32_t samplesX,
                                 int32_t samplesY) {
    Render(true, view, geometry, quadTree, device, patchesX, patchesY, samplesX, samplesY);
}

void TerrainInfluence::Render(bool lod, SceneView& view, ITerrainPatchGeometry& geometry, const TerrainQuadTree& quadTree,
                              RenderDevice& device, int32_t patchesX, int32_t patchesY, int32_t samplesX,
                              int32_t samplesY) {
    // The near pass restarts the count and the LOD pass adds to it, so the near pass has to run
    // first for m_drawn to cover both.
    if (!lod) m_drawn = 0;
    if (Vars::zq_ShowInfluenceGrid.Get() == 0 || !m_texture || m_textureSize <= 0 || patchesX <= 0 || patchesY <= 0)
        return;
    Shader* shader = GetShader(lod);
    if (!shader) return;
    geometry.SetPatchDeclaration(lod ? 3 : 2);
    // Near patches share one index strip, set once here; LOD blocks are activated one by one in
    // the loop.
    if (!lod) geometry.ActivatePatchStrip();
    if (!BeginPass(*shader, view)) return;
    auto* data = static_cast<InfluenceShaderData*>(shader->GetShaderData());
    D3D9::IEffect* effect = shader->GetEffect();
    // Share of the texture the grid fills: a side of 64 in a texture of 256 gives 0.25.
    const float r = float(m_usedSize) / float(m_textureSize);
    const int32_t tableSize = geometry.GetLODTableSize();
    for (const void* entry : view.visiblePatches) {
        const VisiblePatch& patch = *static_cast<const VisiblePatch*>(entry);
        if (!(patch.flags & VisiblePatchFlag::Drawn) || (lod ? patch.size == 1 : patch.size > 1)) continue;
        // Keeps the divisions by s below from dividing by zero.
        const int32_t s = std::max(1, patch.size);
        // The power of two for block sizes 2 to 16; with any other size the LOD pass finds no base
        // and skips the patch.
        const int32_t level = s == 2 ? 1 : s == 4 ? 2 : s == 8 ? 3 : s == 16 ? 4 : -1;
        // Patches whose bit is clear are left out, but with the water flag set the test is not
        // made at all.
        if (!m_water && !quadTree.TestPatchCellBit(patch.row, patch.column, lod ? level : 0, true)) continue;
        int32_t index = -1;
        if (lod) {
            const int32_t base = level < 0 ? -1 : geometry.GetLODBase(s);
            if (base < 0) continue;
            // Blocks are numbered row by row after the base of their size: with 64 patches across
            // and s = 4, row 9 and column 14 give 2 * 16 + 3 = 35 plus the base.
            index = (patch.row / s) * (patchesX / s) + patch.column / s + base;
            if (index >= tableSize) continue;
        } else if (!geometry.SetPatchVertices(patch.column, patch.row)) {
            continue;
        }
        shader->SetObjectParams(TerrainPatchWorld(patch), nullptr, nullptr, 0, 0, 0);
        // The first two values place the patch inside the used part: column 16 of 64 with r = 0.25
        // gives 0.0625. The last two are half a texel when the sample count equals the grid's
        // side: 0.25 / 128 is 1 / 512 for a texture of 256.
        const D3D9::Vec4 remap{float(patch.column) / float(patchesX) * r, float(patch.row) / float(patchesY) * r,
                               r / (2.0f * float(std::max(1, samplesX))), r / (2.0f * float(std::max(1, samplesY)))};
        if (data->handles[InfluenceShaderData::TexRemap])
            (void)ZQ_CHECK(effect->SetVector(data->handles[InfluenceShaderData::TexRemap], remap));
        if (lod && !geometry.ActivateLODBlock(index)) continue;
        // The pass is already open, so this patch's parameters have to be committed before its
        // draw.
        shader->CommitChanges();
        if (lod)
            device.DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, kInfluenceLODVertices, kInfluenceLODPrimitives);
        else
            device.DrawIndexed(D3D9::PrimitiveType::TriangleStrip, 0, 1, kInfluencePatchVertices, kInfluenceStripPrimitives);
        ++m_drawn;
    }
    // Matches BeginPass, which opens a pass only when the shader has one.
    if (shader->GetPassCount() > 0) shader->EndPass();
    shader->EndShader();
}

}  // namespace ZQ
