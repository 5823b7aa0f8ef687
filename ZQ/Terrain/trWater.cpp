// The water pass, its shader and blocks, the water animation's frames and the frame's inputs.
#include "ZQ/Terrain/trWater.h"

#include <algorithm>
#include <atomic>

#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trHorizonWater.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrain.h"
#include "ZQ/Terrain/trTerrainSource.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

// Draws the map's water surface and keeps what that drawing needs. TerrainWaterSet builds the
// vertices and triangles of each patch once, refreshes them under a changed box, and hands them to
// TerrainWater for each view. There the frame's inputs come from the hook, a matching shader
// variant is chosen, the visible patches are split into blocks, and each block is drawn either
// from the shared coarse grid or from its own triangles. Animation frames and fixed textures sit
// in one global record that is loaded on demand and tied to the current texture manager.
const char kWaterShaderFile[] = "shaders/ZQ/water.fx";
const char kFoamTexture[] = "textures/water/foam.dds";
const char kGlobalBumpTextureFile[] = "Textures/water/global-bump.norm.tga";

namespace {

std::atomic<WaterInputsHook> g_inputsHook{nullptr};

// The water animation's frame ids and the two fixed textures of the water pass; device thread.
struct WaterTextures {
    // Ids in playing order; the size of this list, not the option, is the frame count used when
    // drawing.
    std::vector<int32_t> frames;
    // Set by the first load attempt, so later calls do not load again until the record is reset.
    bool framesLoaded = false;
    int32_t globalBump = -1, foam = -1;
    TextureManager* owner = nullptr;  // the manager the ids belong to
};
WaterTextures g_textures;

// The ids belong to one texture manager; a new manager (an engine made again) starts them afresh.
TextureManager* WaterTextureManager() {
    TextureManager* manager = TextureManager::Get();
    if (manager != g_textures.owner) {
        // The old ids are dropped without a release, because they mean nothing to the new manager.
        g_textures = WaterTextures{};
        g_textures.owner = manager;
    }
    return manager;
}

// The id is passed by reference into the global record. The manager must be fetched before the id
// is tested, since that call may reset the record and turn a stale id back to -1. While the id
// stays negative, each call tries the load again.
D3D9::IBaseTexture* WaterLazyTexture(int32_t& id, const char* file) {
    TextureManager* manager = WaterTextureManager();
    if (!manager) return nullptr;
    if (id < 0) id = manager->LoadTexture(0, file);
    return manager->GetTexture(id);
}

// The same patch edge is 3200 units in RefreshPatchGeometry, so one metre is 100 units.
constexpr float kWaterPatchMetres = 32.0f;
constexpr float kWaterPatchHeightScale = 2.55f;
// A coarse patch has 5 x 5 vertices, hence 4 x 4 cells of two triangles each: 25 and 32.
constexpr uint32_t kCoarsePatchVertices = 25, kCoarsePatchTriangles = 32;

// Rounds the base-2 logarithm down: 1 gives 0, 2 gives 1, 4 gives 2. Sizes below 1 also give 0.
int32_t WaterBlockLog2(int32_t size) {
    int32_t level = 0;
    while ((1 << (level + 1)) <= size) ++level;
    return level;
}

}  // namespace

WaterInputsHook SetWaterInputsHook(WaterInputsHook hook) { return g_inputsHook.exchange(hook); }

WaterFrameInputs GetWaterFrameInputs() {
    WaterFrameInputs in;
    // The hook is read once into a local, so a swap to null between the test and the call cannot
    // matter.
    if (WaterInputsHook hook = g_inputsHook.load()) hook(in);
    return in;
}

int32_t WaterClock(const WaterFrameInputs& in) { return Vars::zq_WindGameTime.Get() ? in.gameTimeMs : in.realTimeMs; }

// ---- the water animation ----

void LoadWaterAnimFrames() {
    TextureManager* manager = WaterTextureManager();
    if (!manager || g_textures.framesLoaded) return;
    g_textures.framesLoaded = true;
    const int32_t type = Vars::zq_WaterAnimType.Get();
    // The shifting kind blends three frames; the other plays the whole sequence.
    const int32_t count = type == 1 ? 3 : std::clamp(Vars::zq_WaterAnimFrames.Get(), 1, 1000);
    const std::string prefix = *Vars::zq_WaterFilename.Get();
    for (int32_t i = 0; i < count; ++i)
        g_textures.frames.push_back(manager->LoadTexture(0, WaterFrameFileName(prefix, WaterAnimFrameNumber(type, i)).c_str()));
}

// Also gives back the global bump and foam textures. It asks for the manager directly and compares
// owners, so ids from a manager that is gone are forgotten rather than released through the wrong
// one. The reset at the end makes the next use load everything again.
void ReleaseWaterAnimFrames() {
    TextureManager* manager = TextureManager::Get();
    if (manager && manager == g_textures.owner) {
        for (int32_t id : g_textures.frames) manager->ReleaseTexture(id);
        for (int32_t id : {g_textures.globalBump, g_textures.foam})
            if (id >= 0) manager->ReleaseTexture(id);
    }
    g_textures = WaterTextures{};
}

int32_t GetWaterAnimFrameCount() { return int32_t(g_textures.frames.size()); }

// Null without a manager or for a frame outside the loaded list, so callers may ask for a frame
// that was not loaded.
D3D9::IBaseTexture* GetWaterFrameTexture(int32_t frame) {
    LoadWaterAnimFrames();
    TextureManager* manager = TextureManager::Get();
    if (!manager || frame < 0 || frame >= int32_t(g_textures.frames.size())) return nullptr;
    return manager->GetTexture(g_textures.frames[size_t(frame)]);
}

D3D9::IBaseTexture* GetWaterAnimTexture(int32_t timeMs) {
    LoadWaterAnimFrames();
    const int32_t frames = GetWaterAnimFrameCount();
    // Without frames the clamp below would get an upper bound of -1, under its lower bound, which
    // std::clamp does not allow.
    if (frames == 0) return nullptr;
    const int32_t frame = WaterAnimFrame(timeMs, Vars::zq_WaterAnimType.Get(), Vars::zq_WaterAnimDuration.Get(), frames);
    return GetWaterFrameTexture(std::clamp(frame, 0, frames - 1));
}

// Type 0 picks a single frame by time and leaves the other two handles alone. The other path
// ignores the time here and binds frames 0, 1 and 2; the pass sends the time separately in
// WaterParams.
void SetWaterBumpTextures(Shader& shader, D3D9::EffectHandle bump, D3D9::EffectHandle bump2,
                          D3D9::EffectHandle bump3, int32_t timeMs) {
    if (Vars::zq_WaterAnimType.Get() == 0) {
        shader.SetTexture(GetWaterAnimTexture(timeMs), bump);
        return;
    }
    shader.SetTexture(GetWaterFrameTexture(0), bump);
    shader.SetTexture(GetWaterFrameTexture(1), bump2);
    shader.SetTexture(GetWaterFrameTexture(2), bump3);
}

D3D9::IBaseTexture* GetWaterGlobalBump() { return WaterLazyTexture(g_textures.globalBump, kGlobalBumpTextureFile); }
D3D9::IBaseTexture* GetWaterFoam() { return WaterLazyTexture(g_textures.foam, kFoamTexture); }

// ---- shader ----

void WaShaderData::Bind(Shader* shader) {
    D3D9::IEffect* fx = shader ? shader->GetEffect() : nullptr;
    // Without a shader or an effect each handle comes out empty; SetPassParameters tests several
    // of them before doing the work for a value.
    const auto find = [fx](const char* name) { return fx ? fx->GetParameterByName({}, name) : D3D9::EffectHandle{}; };
    waterBump = find("WaterBump");
    waterBump2 = find("WaterBump2");
    waterBump3 = find("WaterBump3");
    waterRefl = find("WaterRefl");
    waterRefr = find("WaterRefr");
    linDepth = find("LinDepth");
    foamMap = find("FoamMap");
    heightFog = find("HeightFog");
    waterSpec = find("WaterSpec");
    waterEnv = find("WaterEnv");
    bullOffset = find("BullOffset");
    globalBump = find("GlobalBump");
    invRTSize = find("InvRTSize");
    waterParams = find("WaterParams");
}

WaterShaderInputs CurrentWaterShaderInputs(const WaterFrameInputs& frame) {
    WaterShaderInputs in;
    const RenderDevice* rd = RenderDevice::Get();
    in.refraction = frame.refraction && !(rd && rd->IsStereoActive());
    in.reflection = frame.reflection;
    in.fresnel = Vars::zq_WaterFresnel.Get() != 0;
    in.specular = Vars::zq_WaterSpecular.Get() != 0;
    in.foam = Vars::zq_WaterFoam.Get() != 0;
    in.shiftAnim = Vars::zq_WaterAnimType.Get() == 1;
    in.shadow = Vars::zq_WaterShadow.Get() != 0 && frame.shadowsActive;
    return in;
}

// The names are appended in a fixed order, so equal inputs give equal text and thus the same
// shader key. Refraction and foam without sRGB reads give "|REFRACTION|FOAM|GAMMA565INPS". The
// shadow input is absent here because SelectWaterShader passes it as the shader variant.
std::string WaterShaderDefines(const WaterShaderInputs& in, bool srgbR5G6B5) {
    std::string defines;
    if (in.refraction) defines += "|REFRACTION";
    if (in.reflection) defines += "|REFLECTION";
    if (in.fresnel) defines += "|FRESNEL";
    if (in.specular) defines += "|SPECULAR";
    if (in.foam) defines += "|FOAM";
    if (in.shiftAnim) defines += "|SHIFTANIM";
    if (!srgbR5G6B5) defines += "|GAMMA565INPS";
    return defines;
}

bool TerrainWater::SelectWaterShader(const WaterFrameInputs& frame) {
    const WaterShaderInputs in = CurrentWaterShaderInputs(frame);
    // A missing shader fails this test even with unchanged inputs, so after ReleaseShader or a
    // failed build the next call tries again.
    if (m_shader && m_built && in == m_inputs) return true;
    // Kept beyond the comparison: SetPassParameters reads these to bind the reflection and
    // refraction textures only for a variant built with them.
    m_inputs = in;
    m_built = true;
    m_defines = WaterShaderDefines(in, HasSrgbR5G6B5());
    ShaderDesc desc;
    if (!m_defines.empty()) desc.extras = QAR::StrID(m_defines.c_str());
    if (in.shadow) desc.variant = ShaderVariant::SHADOW;
    QAR::RCPtr<Shader> shader;
    IShaderCache* cache = GetEngineShaderCache();
    if (cache) (void)cache->GetShader(shader, QAR::StrID(kWaterShaderFile), desc, true);  // null: no water drawn
    // Assigned on failure too, so a shader of the earlier variant is never drawn with the new
    // inputs.
    m_shader = shader;
    return bool(m_shader);
}

// ---- blocks ----

void TerrainWater::CollectWaterBlocks(const TerrainQuadTree& tree, int32_t column, int32_t row, int32_t size) {
    while (size > 0) {
        const int32_t level = WaterBlockLog2(size);
        // Larger blocks have no bit to test at their level and are split unseen.
        if (level < 7 - TerrainQuadTree::kPatchLevel) {
            if (!tree.TestPatchCellBit(row, column, level, false)) return;  // no water under it
            const bool dry = tree.TestPatchCellBit(row, column, level, true);
            if ((size < 4 && !dry) || size == 1) {
                m_blocks.push_back({uint16_t(column), uint16_t(row), uint16_t(size), uint8_t(dry ? 1 : 0)});
                return;
            }
        }
        // Three quarters recurse and the loop itself goes on with the fourth, the diagonal one.
        // Halving 1 gives 0, which ends both the loop and the calls.
        size /= 2;
        CollectWaterBlocks(tree, column, row, size);
        CollectWaterBlocks(tree, column + size, row, size);
        CollectWaterBlocks(tree, column, row + size, size);
        column += size;
        row += size;
    }
}

// ---- the pass ----

D3D9::Matrix WaterPatchWorld(int32_t column, int32_t row) {
    D3D9::Matrix world = D3D9::MatrixIdentity();
    world.m[2][2] = kWaterPatchHeightScale;
    world.m[3][0] = float(column) * kWaterPatchMetres;
    world.m[3][1] = float(row) * kWaterPatchMetres;
    return world;
}

// Runs inside the begun pass, after SelectWaterShader has succeeded, since it uses the shader and
// its effect untested. The scene parameters are committed last.
void TerrainWater::SetPassParameters(WaShaderData& data, const WaterFrameInputs& frame) {
    Shader& shader = *m_shader;
    D3D9::IEffect& fx = *shader.GetEffect();
    const int32_t t = WaterClock(frame);
    SetWaterBumpTextures(shader, data.waterBump, data.waterBump2, data.waterBump3, t);
    ShaderParams* params = GetCurrentShaderParams();
    const float windPower = params ? params->GetFloat(ShaderFloat::WindPower) : 0.0f;
    // The clock becomes a fraction that repeats every 45 seconds: 100000 ms leaves 10000, so about
    // 0.22 is sent.
    if (data.waterParams) (void)fx.SetVector(data.waterParams, D3D9::Vec4{float(t % 45000) / 45000.0f, windPower, 0, 0});
    if (m_inputs.reflection) shader.SetTexture(frame.reflectionTexture, data.waterRefl);
    if (m_inputs.refraction) shader.SetTexture(frame.refractionTexture, data.waterRefr);
    shader.SetTexture(frame.linearDepth, data.linDepth);
    if (data.heightFog && params) (void)fx.SetVector(data.heightFog, params->GetVector(ShaderVector::HeightFog));
    if (data.foamMap) shader.SetTexture(GetWaterFoam(), data.foamMap);
    shader.SetTexture(GetWaterGlobalBump(), data.globalBump);
    if (data.bullOffset) (void)fx.SetVector(data.bullOffset, D3D9::Vec4{frame.windX, frame.windY, 0, 0});
    RenderDevice* rd = RenderDevice::Get();
    uint32_t width = 0, height = 0;
    // Both sizes must be non-zero, as they are divided into 1 below.
    if (data.invRTSize && rd && rd->GetRenderTargetSize(rd->GetCurrentRenderTarget(), width, height) && width && height)
        (void)fx.SetVector(data.invRTSize, D3D9::Vec4{1.0f / float(width), 1.0f / float(height), 0, 0});
    shader.CommitSceneParams();
}

void TerrainWater::RenderWater(SceneView& view, const TerrainQuadTree& tree, TerrainWaterVb& water,
                               const std::vector<PatchWaterRange>& ranges, const WaterPassGeometry& geometry) {
    RenderDevice* rd = RenderDevice::Get();
    // An index total of 0 means that no patch ever produced water triangles, so dry terrain skips
    // the whole pass.
    if (!Vars::zq_RenderWater.Get() || water.GetIndexTotal() == 0 || !view.waterVisible || !rd || !rd->GetDevice())
        return;
    const WaterFrameInputs frame = GetWaterFrameInputs();
    if (!SelectWaterShader(frame) || !geometry.declaration || !geometry.coarseGrid) return;
    Shader& shader = *m_shader;
    D3D9::IDevice& device = *rd->GetDevice();
    (void)ZQ_CHECK(device.SetVertexDeclaration(geometry.declaration));
    // The grid stays on stream 0 for the whole pass; only stream 1 moves from block to block.
    geometry.coarseGrid->Activate(0, 0, true, 0);
    if (!shader.BeginShader()) return;
    shader.BeginPass(0);
    // Created once per shader object, so a rebuilt variant gets its own handles. The cast below
    // relies on this shader carrying no other kind of data.
    if (!shader.GetShaderData()) shader.SetShaderData(new WaShaderData);
    SetPassParameters(static_cast<WaShaderData&>(*shader.GetShaderData()), frame);

    ClearWaterBlocks();
    for (const void* record : view.visiblePatches) {
        const auto& patch = *static_cast<const VisiblePatch*>(record);
        if (patch.flags & VisiblePatchFlag::Drawn) CollectWaterBlocks(tree, patch.column, patch.row, patch.size);
    }
    // Shared by all the DrawBlock calls so that an index buffer is bound only on a change; -1
    // makes the first draw bind one.
    int32_t current = -1;  // the index buffer bound: 0 the coarse list, 1 the water triangles
    for (const WaterBlock& block : m_blocks) DrawBlock(block, water, ranges, geometry, tree.GetPatchColumns(), current);
    shader.EndPass();
    shader.EndShader();
    rd->SetRenderState(D3D9::RenderState::SeparateAlphaBlendEnable, 0);
}

// Draws one block in one call. Blocks with land use the patch's recorded index range, wet ones the
// start of the coarse list. Both kinds use vertex numbers from 0, because the stream offset
// already selects the block's water vertices.
void TerrainWater::DrawBlock(const WaterBlock& block, TerrainWaterVb& water, const std::vector<PatchWaterRange>& ranges,
                             const WaterPassGeometry& geometry, int32_t columns, int32_t& current) {
    RenderDevice& rd = *RenderDevice::Get();
    const PatchWaterRange* range = nullptr;
    if (block.dry) {
        // The ranges are stored row by row, so the column count from the quadtree must match the
        // one they were built with. The column is tested separately, since one past the end would
        // otherwise read the next row's first patch.
        const size_t at = size_t(block.row) * size_t(std::max(columns, 0)) + block.column;
        if (block.column >= columns || at >= ranges.size() || ranges[at].count <= 0) return;
        range = &ranges[at];
    }
    // Only the block's first patch is looked up: the stream's patch order keeps an aligned 2 x 2
    // block together, so its 100 vertices follow from there.
    water.GetStream().Activate(1, uint32_t(water.WaterStreamIndex(block.row, block.column)) * kCoarsePatchVertices,
                               true, 0);
    if (geometry.setPatchTransform) geometry.setPatchTransform(*m_shader, block.column, block.row);
    else m_shader->SetObjectParams(WaterPatchWorld(block.column, block.row), nullptr, nullptr, 0, 0, 0);
    // Effect parameters changed inside a begun pass reach the device only through this call, so it
    // must come before the draw.
    m_shader->CommitChanges();
    if (range) {
        if (current != 1) water.GetIndices().Activate();
        current = 1;
        rd.DrawIndexed(D3D9::PrimitiveType::TriangleList, uint32_t(range->first), 1, kCoarsePatchVertices,
                       uint32_t(range->count) / 3);
        return;
    }
    if (!geometry.coarseList) return;
    if (current != 0) geometry.coarseList->Activate();
    current = 0;
    // Size 2 covers four patches: 100 vertices and 128 triangles in a single call.
    const uint32_t s2 = uint32_t(block.size) * block.size;
    rd.DrawIndexed(D3D9::PrimitiveType::TriangleList, 0, 1, kCoarsePatchVertices * s2, kCoarsePatchTriangles * s2);
}

// ---- the water half of a terrain renderer ----

TerrainWaterSet::TerrainWaterSet(const ITerrainSource& model, const TerrainQuadTree& quadTree)
    : m_model(model), m_quadTree(quadTree) {
    m_patchesX = std::max(0, model.GetWidthSamples() / 16);
    m_patchesY = std::max(0, model.GetHeightSamples() / 16);
    // Each record starts with a count of 0, so the first build has no earlier range to give back.
    m_ranges.assign(size_t(m_patchesX) * size_t(m_patchesY), PatchWaterRange{});
    (void)m_vb.CreateWaterStream(m_patchesY, m_patchesX);  // a failure is logged and flagged; the triangles still come
    for (int32_t row = 0; row < m_patchesY; ++row)
        for (int32_t column = 0; column < m_patchesX; ++column) {
            m_vb.FillPatchWater(row, column, model);
            m_vb.BuildPatchWaterTriangles(row, column, model, m_ranges[size_t(row) * size_t(m_patchesX) + size_t(column)]);
        }
    GetHorizonWater().Invalidate();
}

TerrainWaterSet::~TerrainWaterSet() {
    // The ranges go back while the allocator still holds them, before the buffers are released.
    for (PatchWaterRange& range : m_ranges) m_vb.ReleaseRange(range);
    m_vb.ReleaseWater();
}

void TerrainWaterSet::RefreshPatchGeometry(const QAR::Box& box) {
    // Also protects the clamps below, whose upper bound is the patch count less one.
    if (m_patchesX <= 0 || m_patchesY <= 0) return;
    // Turns a span of units into first and last patch. The 1 taken off the low end brings in the
    // neighbour that shares an edge: a span from 3200 to 3200 gives patches 0 and 1. The high end
    // stops at the last unit inside the map. A span wholly outside is clamped to the border patch
    // rather than skipped.
    const auto cells = [](int32_t lo, int32_t hi, int32_t units, int32_t count, int32_t& first, int32_t& last) {
        first = std::clamp((lo - 1) / 3200, 0, count - 1);
        last = std::clamp(std::min(hi, units - 1) / 3200, 0, count - 1);
    };
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    cells(box.min.x, box.max.x, m_model.GetWidthUnits(), m_patchesX, x0, x1);
    cells(box.min.y, box.max.y, m_model.GetHeightUnits(), m_patchesY, y0, y1);
    for (int32_t row = y0; row <= y1; ++row)
        for (int32_t column = x0; column <= x1; ++column) m_vb.FillPatchWater(row, column, m_model);
    GetHorizonWater().Invalidate();
    for (int32_t row = y0; row <= y1; ++row)
        for (int32_t column = x0; column <= x1; ++column)
            m_vb.BuildPatchWaterTriangles(row, column, m_model, m_ranges[size_t(row) * size_t(m_patchesX) + size_t(column)]);
}

void TerrainWaterSet::Render(SceneView& view, const WaterPassGeometry& geometry) {
    m_pass.RenderWater(view, m_quadTree, m_vb, m_ranges, geometry);
}

}  // namespace ZQ
