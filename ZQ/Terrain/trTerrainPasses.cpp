/*
 * Draws the ground of a view from its visible patches. Close to the camera the base type and then
 * each further type present on a patch are laid over one another as splat layers, farther out one
 * baked texture replaces them, and patches merged into larger blocks are drawn with coarse
 * geometry. SetupPassDistances has to come first: it stores the view and the squared ranges that
 * the passes and the texture requests test against, and CountVisiblePatches ends the view by
 * dropping that pointer. The geometry, the splat data and the shader variants come from helper
 * objects, so the code here decides order, selection, parameters and render states. The passes add
 * to shared counters, which the stats text averages per main-view frame and clears.
 */
#include "ZQ/Terrain/trTerrainPasses.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainSource.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

constexpr float kPatchSize = 32.0f;
// The longest distance across a patch, about 45.25 m. Taking it off the blend start keeps patches
// that begin before that distance but reach past it.
constexpr float kPatchDiagonal = 32.0f * 1.4142f;
// A patch spans 16 samples a side, so its grid has 17 x 17 = 289 vertices.
constexpr uint32_t kPatchVertices = 289, kPatchStripPrimitives = 572;
constexpr uint32_t kLODVertices = 361, kLODPrimitives = 648;
constexpr uint32_t kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6;
// Used with a Greater test: pixels whose alpha is 16 of 255 or less are dropped.
constexpr uint32_t kAlphaRef = 16;

// Direct3D 9 render states are 32-bit integers, and the depth bias states expect the bits of a
// float in them. An ordinary cast would turn a bias such as -0.000001 into 0.
uint32_t FloatBits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// The smallest power of two not below n (1 for n below 2).
int32_t PowerOfTwoAtLeast(int32_t n) {
    // Doubles from 1, so 300 gives 512 and 256 stays 256. The 1 << 30 limit ends the loop before
    // the shift could overflow.
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

TextureManager* Textures() { return TextureManager::Get(); }

// Answers null when there is no texture manager, so callers bind a null texture instead of having
// to check for one.
D3D9::IBaseTexture* TextureOf(int32_t id) {
    TextureManager* textures = Textures();
    return textures ? textures->GetTexture(id) : nullptr;
}

}  // namespace

// Moves a patch to its place on the 32 m grid and stretches its stored heights by 2.55; column 3,
// row 2 lands at (96, 64). Blocks use it too, with the column and row of their first patch.
D3D9::Matrix TerrainPatchWorld(const VisiblePatch& patch) {
    D3D9::Matrix scale = D3D9::MatrixIdentity();
    scale.m[2][2] = 2.55f;
    return D3D9::MatrixMultiply(scale, D3D9::MatrixTranslation(float(patch.column) * kPatchSize,
                                                               float(patch.row) * kPatchSize, 0.0f));
}

// Below 1024 the bare number is written without a unit: 512 gives "512", 1536 gives "1.50 Kb" and
// 1048576 gives "1.00 Mb".
std::string FormatMemorySize(int64_t bytes) {
    char text[48];
    if (bytes >= 1048576)
        std::snprintf(text, sizeof text, "%0.2f Mb", double(bytes) / 1048576.0);
    else if (bytes < 1024)
        std::snprintf(text, sizeof text, "%d", int(bytes));
    else
        std::snprintf(text, sizeof text, "%0.2f Kb", double(bytes) / 1024.0);
    return text;
}

TerrainPasses::TerrainPasses(ITerrainSource& source, RenderDevice* device, ITerrainPatchGeometry& geometry)
    : QAR::StatsSender(500), m_source(source), m_device(device), m_geometry(geometry) {
    // The division drops samples that do not fill a patch: 1025 samples give 64 patches.
    m_patchesX = std::max(0, source.GetWidthSamples() / 16);
    m_patchesY = std::max(0, source.GetHeightSamples() / 16);
    m_typeCount = std::clamp(source.GetTerrainTypeCount(), 0, 256);
    m_records.resize(size_t(m_typeCount) + 1);
    m_splats = std::make_unique<TerrainSplats>(source, m_typeCount, device);
    // The splat data of the whole map is built here, because the passes ask for it patch by patch
    // from the first frame on. Later changes go through RefreshSplats.
    for (int32_t row = 0; row < m_patchesY; ++row)
        for (int32_t column = 0; column < m_patchesX; ++column) m_splats->UpdatePatchSplats(column, row, true);
    if (TextureManager* textures = Textures()) m_noiseTexture = textures->LoadTexture(0, "textures/noise64.dds");
}

TerrainPasses::~TerrainPasses() {
    for (TerrainTypeRecord& record : m_records) ResetTypeRecord(record);
    m_shaders.ReleaseAll();
}

// Record i belongs to the source's type i. A type the source gives no answer for keeps the record
// it had.
void TerrainPasses::RefreshTypeTextures() {
    for (int32_t i = 0; i < m_typeCount; ++i) {
        const bool dirty = m_source.TakeTerrainTypeDirty(i);
        TerrainTypeInfo type;
        if (!m_source.GetDrawnTerrainType(i, type)) continue;
        LoadTypeRecord(type, m_records[size_t(i)], dirty);
    }
}

// A percentage, hence the factor 0.01 where it is used. The cap at 100 means it can shorten the
// configured distances but not lengthen them.
float TerrainPasses::DistanceModifier() const { return std::min(Vars::zq_DistanceModifier.Get(), 100.0f); }

// Keeps a pointer to the view without owning it, so the view must live until CountVisiblePatches
// lets go of it. With a modifier of 100, a start of 60 and an end of 80, the near layers reach 80
// m (6400 squared) and the baked patches begin at 60 - 45.25 = 14.75 m (about 217 squared).
void TerrainPasses::SetupPassDistances(SceneView& view) {
    m_view = &view;
    const float m = DistanceModifier();
    // A negative end distance draws no near layers, as 0 does.
    const float end = m * std::max(0.0f, Vars::zq_BakedBlendEnd.Get()) * 0.01f;
    // Squared so that it compares with a patch's distanceSq without a root. Zero switches the
    // splat pass off altogether.
    m_bakedEndSq = end * end;
    // Clamped before squaring; a negative start would otherwise square to a positive distance and
    // cut out patches near the camera.
    const float start = std::max(0.0f, m * Vars::zq_BakedBlendStart.Get() * 0.01f - kPatchDiagonal);
    m_blendStartSq = start * start;
    if (view.params) SetCurrentShaderParams(view.params.get());
}

// The view holds untyped pointers, and this gives them their type back. The order is kept, so a
// list sorted by RenderTerrain stays sorted in the passes after it.
std::vector<const VisiblePatch*> TerrainPasses::Patches(const SceneView& view) const {
    std::vector<const VisiblePatch*> out;
    out.reserve(view.visiblePatches.size());
    for (const void* p : view.visiblePatches) out.push_back(static_cast<const VisiblePatch*>(p));
    return out;
}

// Hands the receiver part of the bias to the current shader parameters. The depth and slope parts
// are for the casters and are applied in RenderShadowPass.
void TerrainPasses::UpdateTerrainShadowState() {
    float depth = 0, slope = 0, receiver = 0;
    m_geometry.GetShadowBias(depth, slope, receiver);
    if (ShaderParams* params = GetCurrentShaderParams()) params->SetFloat(ShaderFloat::ShadowBias, receiver);
}

// Does nothing unless SetupPassDistances has set a view. The splat layers go first, because the
// baked near patches are blended over them.
void TerrainPasses::RenderTerrain() {
    if (Vars::zq_RenderTerrain.Get() == 0 || !m_view || !m_device) return;
    UpdateTerrainShadowState();
    const bool baked = Vars::zq_UseBakedTerrain.Get() != 0;
    // Near patches first, so the depth test can reject ground hidden behind them. This reorders
    // the view's own list, and the stable sort keeps patches of equal distance in their order.
    if (Vars::zq_SortPatches.Get() != 0)
        std::stable_sort(m_view->visiblePatches.begin(), m_view->visiblePatches.end(), [](const void* a, const void* b) {
            return static_cast<const VisiblePatch*>(a)->distanceSq < static_cast<const VisiblePatch*>(b)->distanceSq;
        });
    // Without the baked texture, the splat layers are drawn on the single patches at whatever
    // distance they lie.
    if (!baked) {
        RenderSplatPass(false);
        return;
    }
    // A reflection skips the costly layers; the baked near pass then draws its patches from
    // distance zero and without blending.
    if (!m_view->reflection) RenderSplatPass(true);
    RenderBakedNearPass();
    RenderBakedLODPass();
}

// Ends a pass under the same condition BeginShader starts one, then clears the caller's pointer,
// so a second call does nothing.
void TerrainPasses::EndShader(Shader*& shader) {
    if (!shader) return;
    if (shader->GetPassCount() > 0) shader->EndPass();
    shader->EndShader();
    shader = nullptr;
}

// The open shader is closed before the next begins. If the next fails, current stays null, and a
// later patch tries again.
bool TerrainPasses::BeginShader(Shader*& current, Shader* next) {
    EndShader(current);
    if (!next->BeginShader()) return false;
    if (next->GetPassCount() > 0) next->BeginPass(0);
    current = next;
    return true;
}

const TerrainTypeRecord* TerrainPasses::DrawnRecord(int32_t type) const {
    // A base or remapped type outside the table draws nothing.
    if (type < 0 || type >= m_typeCount || !m_records[size_t(type)].loaded) return nullptr;
    return &m_records[size_t(type)];
}

// Makes the type's shader current, reopening it just when it differs from the open one, and sets
// its textures. On false the patch must be skipped, since current may then be null.
bool TerrainPasses::BindTypeShader(int32_t type, Shader*& current, bool fullLayer) {
    const TerrainTypeRecord* record = DrawnRecord(type);
    if (!record) return false;
    Shader* shader = m_shaders.GetTypeShader(record->type, !fullLayer, m_view && m_view->reflection);
    if (!shader) return false;
    if (shader != current && !BeginShader(current, shader)) return false;
    shader->CommitSceneParams();
    TeSetTexture(*shader, TeParam::DiffuseMap, TextureOf(record->diffuse));
    if (TypeUsesNormalMap(record->type)) TeSetTexture(*shader, TeParam::NormalMap, TextureOf(record->normal));
    // The specular strength comes from a gloss map or from one constant colour, not from both; a
    // type with neither gets no specular parameter here.
    if (TypeUsesGlossMap(record->type))
        TeSetTexture(*shader, TeParam::GlossMap, TextureOf(record->gloss));
    else if (record->type.specularColor != 0)
        TeSetVector(*shader, TeParam::SpecularColor, record->specular);
    if (TeHasParam(*shader, TeParam::AOMap)) TeSetTexture(*shader, TeParam::AOMap, m_geometry.GetAOTexture());
    if (!record->type.envmap.empty()) TeSetTexture(*shader, TeParam::EnvMap, TextureOf(record->envmap));
    return true;
}

void TerrainPasses::SetPatchTransform(Shader& shader, const VisiblePatch& patch) {
    shader.SetObjectParams(TerrainPatchWorld(patch), nullptr, nullptr, 0, 0, 0);
}

// The type must have passed BindTypeShader, because the record is indexed here without a check.
void TerrainPasses::SetPatchParams(Shader& shader, const VisiblePatch& patch, int32_t type, bool splatLayer) {
    const TerrainTypeRecord& record = m_records[size_t(type)];
    float su = record.tiles, sv = record.tiles;
    // A pre-drawn type is one picture over the whole terrain instead of a repeating tile. With
    // 1025 samples a patch covers 16 / 1024 = 1/64 of it; the lower limit of 2 keeps the divisor
    // from becoming zero.
    if (record.preDrawnTerrain) {
        su = 16.0f / float(std::max(2, m_source.GetWidthSamples()) - 1);
        sv = 16.0f / float(std::max(2, m_source.GetHeightSamples()) - 1);
    }
    // The divisors are the cell counts rounded up to powers of two, so 300 cells are addressed as
    // a texture 512 wide.
    const float pw = float(PowerOfTwoAtLeast(m_source.GetTypeCellsX()));
    const float ph = float(PowerOfTwoAtLeast(m_source.GetTypeCellsY()));
    // The first pair is the centre of the patch's first texel, 16 cells to a patch: column 3 at
    // width 1024 gives 48.5 / 1024. The second pair turns repeats per patch into repeats per metre
    // by dividing by 32, so 4 tiles give 0.125.
    TeSetVector(shader, TeParam::PatchInfo,
                D3D9::Vec4{(float(patch.column * 16) + 0.5f) / pw, (float(patch.row * 16) + 0.5f) / ph, su * 0.03125f,
                           sv * 0.03125f});
    // World units are centimetres, so 0.01 brings the width to metres before it is inverted.
    TeSetFloat(shader, TeParam::InvWorldSize, 1.0f / (float(std::max(1, m_source.GetWidthUnits())) * 0.01f));
    // Degrees to radians.
    const float a = float(record.angle) * 0.0174533f;
    TeSetVector(shader, TeParam::AngleInfo,
                D3D9::Vec4{float(patch.column) * kPatchSize, float(patch.row) * kPatchSize, std::cos(a), std::sin(a)});
    // The base layer covers the whole patch and needs no splat map.
    if (splatLayer) {
        D3D9::ITexture* tile = nullptr;
        const D3D9::Vec4 remap = m_splats->GetSplatTileRemap(patch.column, patch.row, type, tile);
        TeSetTexture(shader, TeParam::SplatMap, tile);
        TeSetVector(shader, TeParam::SplatRemap, remap);
    }
    shader.CommitChanges();
}

// Draws the patch with a reduced index list where the splat data has one, otherwise with the full
// strip. stripCurrent tells the caller's next draw which index buffer is bound.
bool TerrainPasses::DrawSplatPatch(const VisiblePatch& patch, int32_t type, bool fullLayer, bool& stripCurrent) {
    IndexBuffer* subset = nullptr;
    int32_t count = 0;
    if (!fullLayer && m_splats->SplatUsesSubset(patch.column, patch.row, type) &&
        m_splats->FindSplatIndexSlot(patch.column, patch.row, type, subset, count)) {
        subset->Activate();
        // Without this the next full patch would be drawn with this patch's subset indices.
        stripCurrent = false;
        m_device->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, kPatchVertices, uint32_t(count / 3));
        return true;
    }
    if (!stripCurrent) {
        m_geometry.ActivatePatchStrip();
        stripCurrent = true;
    }
    m_device->DrawIndexed(D3D9::PrimitiveType::TriangleStrip, 0, 1, kPatchVertices, kPatchStripPrimitives);
    return true;
}

// Goes layer by layer and then patch by patch, so a shader stays open across the patches that
// share a type. Layer -1 stands for the base type, drawn first beneath the others; the loop skips
// it when its own number comes up.
void TerrainPasses::RenderSplatPass(bool nearOnly) {
    if (Vars::zq_TerrainTexture.Get() == 0 || m_bakedEndSq == 0.0f || Vars::zq_RenderTerrainNear.Get() == 0) return;
    m_geometry.SetPatchDeclaration(1);
    m_geometry.ActivatePatchStrip();
    bool stripCurrent = true;
    // Held for the whole pass, so the splat tiles and index lists looked up for a patch stay put
    // until it is drawn.
    std::lock_guard<std::recursive_mutex> lock(m_splats->DrawLock());
    const int32_t base = m_source.GetBaseType();
    const std::vector<const VisiblePatch*> patches = Patches(*m_view);
    for (int32_t layer = -1; layer < m_typeCount; ++layer) {
        if (layer == base) continue;
        // Tested from layer 0 on, so the base layer is still drawn when the splats are switched
        // off.
        if (layer >= 0 && (Vars::zq_TerrainIsoRender.Get() != 0 || Vars::zq_RenderTerrainSplats.Get() == 0)) break;
        const bool fullLayer = layer < 0;
        const int32_t type = fullLayer ? base : layer;
        Shader* current = nullptr;
        for (const VisiblePatch* patch : patches) {
            // Larger sizes are merged blocks, which RenderBakedLODPass draws.
            if (!(patch->flags & VisiblePatchFlag::Drawn) || patch->size > 1) continue;
            if (nearOnly && patch->distanceSq >= m_bakedEndSq) continue;
            if (!fullLayer && !m_splats->SplatTypePresent(patch->column, patch->row, type)) continue;
            // Comes before the shader is bound, so a patch without vertices costs no shader
            // switch.
            if (!m_geometry.SetPatchVertices(patch->column, patch->row)) continue;
            if (!BindTypeShader(type, current, fullLayer)) continue;
            SetPatchTransform(*current, *patch);
            SetPatchParams(*current, *patch, type, !fullLayer);
            DrawSplatPatch(*patch, type, fullLayer, stripCurrent);
        }
        EndShader(current);
    }
}

// Works out a linear fade, distance x z + w. With a modifier of 100, a start of 60 and an end of
// 80, z = 100 / (100 x 20) = 0.05 and w = -60 x 0.05 = -3, which gives 0 at 60 m and 1 at 80 m.
void TerrainPasses::SetBakedParams(Shader& shader, bool setStates) {
    const float m = DistanceModifier();
    const float start = Vars::zq_BakedBlendStart.Get(), end = std::max(0.0f, Vars::zq_BakedBlendEnd.Get());
    float z = 0, w = 1;
    // A reflection has no splat layers to fade over, and equal start and end would divide by zero.
    // In these cases z = 0 and w = 1 remain, which is full strength at each distance.
    const bool blend = !m_view->reflection && end != 0.0f && m * (end - start) != 0.0f;
    if (blend) {
        z = 100.0f / (m * (end - start));
        w = -(m * start * 0.01f) * z;
    }
    // The LOD pass asks for no states, because it sets its own opaque ones.
    if (setStates && !m_view->reflection) {
        m_device->SetRenderState(D3D9::RenderState::AlphaBlendEnable, blend ? 1 : 0);
        m_device->SetRenderState(D3D9::RenderState::AlphaTestEnable, blend ? 1 : 0);
        // The alpha test saves blending pixels that are almost fully transparent.
        if (blend) {
            m_device->SetRenderState(D3D9::RenderState::AlphaFunc, uint32_t(D3D9::Compare::Greater));
            m_device->SetRenderState(D3D9::RenderState::AlphaRef, kAlphaRef);
        }
    }
    TeSetVector(shader, TeParam::BakedData, D3D9::Vec4{m_view->cameraPos[0], m_view->cameraPos[1], z, w});
    TeSetFloat(shader, TeParam::InvWorldSize, 1.0f / (float(std::max(1, m_source.GetWidthUnits())) * 0.01f));
    TeSetTexture(shader, TeParam::DiffuseMap, m_geometry.GetBakedTexture());
    if (TeHasParam(shader, TeParam::NoiseMap)) TeSetTexture(shader, TeParam::NoiseMap, TextureOf(m_noiseTexture));
    if (TeHasParam(shader, TeParam::AOMap)) TeSetTexture(shader, TeParam::AOMap, m_geometry.GetAOTexture());
    shader.CommitSceneParams();
}

void TerrainPasses::RenderBakedNearPass() {
    if (Vars::zq_RenderTerrainBaked.Get() == 0) return;
    m_geometry.SetPatchDeclaration(2);
    m_device->SetRenderState(D3D9::RenderState::SrcBlend, kBlendSrcAlpha);
    m_device->SetRenderState(D3D9::RenderState::DestBlend, kBlendInvSrcAlpha);
    const bool reflection = m_view->reflection != 0;
    Shader* current = nullptr;
    for (const VisiblePatch* patch : Patches(*m_view)) {
        if (!(patch->flags & VisiblePatchFlag::Drawn) || patch->size > 1) continue;
        // Nearer patches lie wholly before the fade begins and are covered by the splat layers. A
        // reflection has no such layers and so keeps them.
        if (!reflection && patch->distanceSq < m_blendStartSq) continue;
        Shader* shader = m_shaders.GetBakedShader(false, patch->flags & VisiblePatchFlag::Near, reflection);
        if (!shader) continue;
        // The baked parameters are the same for all patches of a view, so setting them once per
        // shader switch is enough.
        if (shader != current) {
            if (!BeginShader(current, shader)) continue;
            SetBakedParams(*shader, true);
        }
        SetPatchTransform(*current, *patch);
        if (!m_geometry.SetPatchVertices(patch->column, patch->row)) continue;
        m_geometry.ActivatePatchStrip();
        current->CommitChanges();
        m_device->DrawIndexed(D3D9::PrimitiveType::TriangleStrip, 0, 1, kPatchVertices, kPatchStripPrimitives);
        ++m_counters.baked;
    }
    EndShader(current);
}

// A block is the only thing that draws its ground: no near pass lies beneath it to blend over.
// So every drawn block is drawn, opaque, wherever it lies; one in the baked blend range faded
// in as the near patches do showed what lay behind the ground (a dark band across the land where
// the blocks begin), and one nearer than the blend start left a hole.
void TerrainPasses::RenderBakedLODPass() {
    if (Vars::zq_RenderTerrainBaked.Get() == 0) return;
    m_geometry.SetPatchDeclaration(3);
    m_device->SetRenderState(D3D9::RenderState::SrcBlend, kBlendSrcAlpha);
    m_device->SetRenderState(D3D9::RenderState::DestBlend, kBlendInvSrcAlpha);
    // The near pass may have left blending and alpha test on.
    m_device->SetRenderState(D3D9::RenderState::AlphaBlendEnable, 0);
    m_device->SetRenderState(D3D9::RenderState::AlphaTestEnable, 0);
    const bool reflection = m_view->reflection != 0;
    const int32_t tableSize = m_geometry.GetLODTableSize();
    Shader* current = nullptr;
    for (const VisiblePatch* patch : Patches(*m_view)) {
        if (!(patch->flags & VisiblePatchFlag::Drawn) || patch->size == 1) continue;
        const int32_t s = patch->size;
        // The counter slot of the block size. Sizes other than 2, 4, 8 and 16 get -1 and are
        // skipped below, so the counter array is not indexed out of range.
        const int32_t slot = s == 2 ? 0 : s == 4 ? 1 : s == 8 ? 2 : s == 16 ? 3 : -1;
        const int32_t base = slot < 0 ? -1 : m_geometry.GetLODBase(s);
        if (base < 0) continue;
        // The blocks of one size are stored row after row from their base. On a map 64 patches
        // wide, the block of size 4 at column 12, row 8 has index 2 x 16 + 3 = 35 plus the base.
        const int32_t index = (patch->row / s) * (m_patchesX / s) + patch->column / s + base;
        if (index >= tableSize) continue;
        Shader* shader = m_shaders.GetBakedShader(true, patch->flags & VisiblePatchFlag::Near, reflection);
        if (!shader) continue;
        if (shader != current) {
            if (!BeginShader(current, shader)) continue;
            SetBakedParams(*shader, false);
            TeSetTexture(*shader, TeParam::NormalMap, m_geometry.GetNormalTexture());
        }
        SetPatchTransform(*current, *patch);
        if (!m_geometry.ActivateLODBlock(index)) continue;
        current->CommitChanges();
        m_device->DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, kLODVertices, kLODPrimitives);
        ++m_counters.lod[slot];
        ++m_counters.baked;
    }
    EndShader(current);
}

// Takes its view as an argument and does not touch m_view, so it does not depend on
// SetupPassDistances. Single patches are drawn here, merged blocks are not.
void TerrainPasses::RenderShadowPass(SceneView& view, uint32_t cullMode) {
    if (Vars::zq_RenderTerrain.Get() == 0 || Vars::zq_TerrainTexture.Get() == 0 || !m_device) return;
    float depth = 0, slope = 0, receiver = 0;
    m_geometry.GetShadowBias(depth, slope, receiver);
    m_geometry.SetPatchDeclaration(1);
    m_geometry.ActivatePatchStrip();
    Shader* shader = m_shaders.GetShadowShader();
    if (!shader || !shader->BeginShader()) return;
    if (shader->GetPassCount() > 0) shader->BeginPass(0);
    shader->CommitSceneParams();
    // The bias pushes the casters' depth so that lit ground does not shadow itself.
    m_device->SetRenderState(D3D9::RenderState::DepthBias, FloatBits(depth));
    m_device->SetRenderState(D3D9::RenderState::SlopeScaleDepthBias, FloatBits(slope));
    for (const VisiblePatch* patch : Patches(view)) {
        if (!(patch->flags & VisiblePatchFlag::Drawn) || patch->size > 1) continue;
        if (!m_geometry.SetPatchVertices(patch->column, patch->row)) continue;
        SetPatchTransform(*shader, *patch);
        shader->CommitChanges();
        if (Vars::zq_DisableShadowPixelshader.Get() != 0) m_device->ClearPixelShader();
        m_device->SetRenderState(D3D9::RenderState::CullMode, cullMode);
        m_device->DrawIndexed(D3D9::PrimitiveType::TriangleStrip, 0, 1, kPatchVertices, kPatchStripPrimitives);
    }
    // Reset, or whatever is drawn next would be shifted in depth as well.
    m_device->SetRenderState(D3D9::RenderState::DepthBias, 0);
    m_device->SetRenderState(D3D9::RenderState::SlopeScaleDepthBias, 0);
    EndShader(shader);
}

void TerrainPasses::RenderWaterAndInfluence() {
    if (Vars::zq_RenderTerrain.Get() == 0 || !m_view || !m_device) return;
    m_geometry.RenderWater(*m_view);
    // A tiny negative bias draws the influence overlay slightly nearer, so it wins the depth test
    // against ground at the same depth.
    m_device->SetRenderState(D3D9::RenderState::DepthBias, FloatBits(-0.000001f));
    m_geometry.RenderInfluenceNear(*m_view);
    m_geometry.RenderInfluenceLOD(*m_view);
    m_device->SetRenderState(D3D9::RenderState::DepthBias, 0);
}

// The last call for a view. Once the pointer is cleared, RenderTerrain and RenderWaterAndInfluence
// return at once until SetupPassDistances sets another.
void TerrainPasses::CountVisiblePatches() {
    if (!m_view) return;
    m_counters.visible += int32_t(m_view->visiblePatches.size());
    for (const VisiblePatch* patch : Patches(*m_view))
        if (patch->flags & VisiblePatchFlag::Near) ++m_counters.nearPatches;
    // Other kinds of view add to the patch counts but not to the frames, so the averages show the
    // patches of all counted views per main frame.
    if (m_view->kind == SceneView::Main) ++m_frames;
    m_view = nullptr;
}

void TerrainPasses::LoadMaterialTextures(SceneView& view) {
    TextureManager* textures = Textures();
    if (!textures) return;
    const float width = float(m_geometry.GetMainTargetWidth());
    const float cap = float(Vars::zq_TerrainTexturePriority.Get());
    const int32_t base = m_source.GetBaseType();
    for (const VisiblePatch* patch : Patches(view)) {
        if (patch->distanceSq > m_bakedEndSq) continue;
        for (int32_t t = 0; t < m_typeCount; ++t) {
            // The base type lies under each patch, so it needs no splat to count as present.
            if (t != base && !m_splats->SplatTypePresent(patch->column, patch->row, t)) continue;
            TerrainTypeRecord& record = m_records[size_t(t)];
            if (!record.loaded) continue;
            if (record.preDrawnTerrain) LoadPreDrawnTextures(record, m_source.GetRealmFolder());
            // The floor of 1 m avoids a division by zero when the camera stands on the patch.
            const float near = std::max(1.0f, std::sqrt(patch->distanceSq));
            const float p = std::min(cap, std::sqrt(3200.0f / record.tiles) * 0.5f / near * width);
            textures->RequestTexturePriority(record.diffuse, p);
            if (record.type.normalmapImportance >= Vars::zq_TerrainNormalmapImportance.Get())
                textures->RequestTexturePriority(record.normal, 0.75f * p);
            if (record.type.specularmapImportance >= Vars::zq_TerrainSpecularmapImportance.Get())
                textures->RequestTexturePriority(record.gloss, 0.5f * p);
        }
    }
}

// Rebuilds the splats of the patches a changed box touches; the box is in world units, 3200 to a
// patch. A box wholly off the map leaves an empty range and changes nothing.
void TerrainPasses::RefreshSplats(const QAR::Box& box) {
    const int32_t cell = 3200;
    // One unit is taken off so that a box starting exactly on a border also refreshes the patch
    // before it: 3200 gives patch 0, 3201 gives patch 1.
    const int32_t x0 = std::max(0, (box.min.x - 1) / cell), y0 = std::max(0, (box.min.y - 1) / cell);
    const int32_t x1 = std::min(m_patchesX - 1, std::min(box.max.x, m_source.GetWidthUnits() - 1) / cell);
    const int32_t y1 = std::min(m_patchesY - 1, std::min(box.max.y, m_source.GetHeightUnits() - 1) / cell);
    for (int32_t row = y0; row <= y1; ++row)
        for (int32_t column = x0; column <= x1; ++column) m_splats->UpdatePatchSplats(column, row, true);
}

// Writes averages per frame and then clears the counters, so each text covers the time since the
// previous one. When disabled it writes an empty string and leaves the counters running.
int TerrainPasses::WriteStatsLine(int32_t frames, bool enabled, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    if (!enabled) return 0;
    const auto per = [frames](int32_t v) { return frames > 0 ? v / frames : 0; };
    const int32_t visible = per(m_counters.visible), nearPatches = per(m_counters.nearPatches),
                  baked = per(m_counters.baked);
    const int32_t lod2 = per(m_counters.lod[0]), lod4 = per(m_counters.lod[1]), lod8 = per(m_counters.lod[2]),
                  lod16 = per(m_counters.lod[3]);
    // A block of size s replaces s x s single draws by one, which saves 4 - 1, 16 - 1, 64 - 1 and
    // 256 - 1 draws.
    const int32_t saved = 3 * lod2 + 15 * lod4 + 63 * lod8 + 255 * lod16;
    // The baked count includes the LOD blocks. With nothing visible the share is given as 100,
    // which avoids dividing by zero.
    const int32_t percent = visible != 0 ? baked * 100 / visible : 100;
    const int64_t lodBytes = m_geometry.GetLODBytes();
    const std::string memory =
        FormatMemorySize(m_splats->GetSplatTextureBytes() + m_geometry.GetSharedPatchBytes() + lodBytes);
    const std::string splatMemory = FormatMemorySize(m_splats->GetSplatTextureBytes());
    // After CountVisiblePatches there is no view, and the position falls back to the origin.
    const float cx = m_view ? m_view->cameraPos[0] : 0.0f, cy = m_view ? m_view->cameraPos[1] : 0.0f;
    const std::string splatIB = m_splats->FormatSplatIndexStats(cx, cy);
    const int n = std::snprintf(
        buffer, size_t(size),
        "Terrain: %d patches visible, %d shadow patches, %d(%d%%) baked patches, %s memory\n    LOD patches 2:%d "
        "4:%d 8:%d 16:%d, %d saved, %d vb+ib allocated, %.2fMB memory used\n    Type tex: %d  Splat tex: %d(%s)\n    "
        "Splat IB: %s\n    Water vb: %d Kb, Water ib: %d Kb\n",
        int(visible), int(nearPatches), int(baked), int(percent), memory.c_str(), int(lod2), int(lod4), int(lod8),
        int(lod16), int(saved), int(m_geometry.GetLODTableSize()), double(lodBytes) / 1048576.0,
        int(GetLoadedTypeTextureCount()), int(m_splats->GetSplatTextureCount()), splatMemory.c_str(), splatIB.c_str(),
        int(m_geometry.GetWaterStreamBytes() / 1024), int(m_geometry.GetWaterIndexBytes() / 1024));
    m_counters = Counters{};
    if (n < 0) return 0;
    return n >= size ? size : n;
}

// Takes the frame count and zeroes it together with the counters, so both cover the same interval.
int TerrainPasses::WriteStats(char* buffer, int size, float, bool) {
    const int32_t frames = m_frames;
    m_frames = 0;
    return WriteStatsLine(frames, true, buffer, size);
}

}  // namespace ZQ
