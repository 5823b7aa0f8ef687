// The horizon water: border levels, shaders, the strip and its eight draws.
#include "ZQ/Terrain/trHorizonWater.h"

#include <algorithm>
#include <utility>

#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Terrain/trTerrainSource.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

// Spacing of the height samples in the units SampleWaterHeight takes: sample 3 is looked up at
// 600.
constexpr int32_t kHorizonSampleUnits = 200;
// Edge cells in ComputeHorizonBorderLevels' order, and the corners with the two edges they take.
constexpr int32_t kHorizonLeft = 1, kHorizonTop = 3, kHorizonBottom = 4, kHorizonRight = 6;
// Each row is a corner cell followed by its two neighbouring edges, all as indices into
// kHorizonDirections. Cell 0 at (-1, -1) takes edges 1 at (-1, 0) and 3 at (0, -1), so a change to
// that table's order has to be carried over here.
constexpr int32_t kHorizonCorners[4][3] = {{0, kHorizonLeft, kHorizonTop}, {2, kHorizonLeft, kHorizonBottom}, {5, kHorizonTop, kHorizonRight}, {7, kHorizonBottom, kHorizonRight}};

// One edge: samples 1 .. count - 2 along it at (x, y) = at(index).
template <typename At>
void ScanHorizonEdge(const ITerrainSource& source, int32_t count, At at, HorizonWaterLevels& out, int32_t cell) {
    const uint16_t* heights = source.GetVisibleHeights();
    const int32_t w = source.GetWidthSamples();
    // Without heights the cell keeps level 0 and kHorizonNoGround, which HorizonCellDraw rejects
    // in both modes.
    if (!heights) return;
    for (int32_t i = 1; i <= count - 2; ++i) {
        int32_t sx = 0, sy = 0;
        at(i, sx, sy);
        const int32_t ground = heights[size_t(sy) * size_t(w) + size_t(sx)];
        const int32_t water = int32_t(source.SampleWaterHeight(sx * kHorizonSampleUnits, sy * kHorizonSampleUnits));
        // Ground level with the water counts as dry. Heights are unsigned, so a wet sample has
        // water above 0 and a level of 0 can stand for "none". The last wet sample sets the level
        // while the ground keeps the minimum: grounds 500, 300, 450 under water at 600 give level
        // 600 and ground 300.
        if (ground < water) {
            out.level[cell] = water;
            out.ground[cell] = std::min(out.ground[cell], ground);
        }
    }
}

}  // namespace

HorizonWaterLevels ComputeHorizonBorderLevels(const ITerrainSource& source) {
    HorizonWaterLevels out;
    const int32_t w = source.GetWidthSamples(), h = source.GetHeightSamples();
    if (w <= 0 || h <= 0) return out;
    ScanHorizonEdge(source, h, [](int32_t i, int32_t& x, int32_t& y) { x = 0, y = i; }, out, kHorizonLeft);
    ScanHorizonEdge(source, w, [](int32_t i, int32_t& x, int32_t& y) { x = i, y = 0; }, out, kHorizonTop);
    ScanHorizonEdge(source, w, [h](int32_t i, int32_t& x, int32_t& y) { x = i, y = h - 1; }, out, kHorizonBottom);
    ScanHorizonEdge(source, h, [w](int32_t i, int32_t& x, int32_t& y) { x = w - 1, y = i; }, out, kHorizonRight);
    // The corners read finished edges, so this loop has to follow the four scans. A dry edge loses
    // both comparisons: levels 0 and 600 give 600, and kHorizonNoGround gives way to any real
    // ground.
    for (const auto& corner : kHorizonCorners) {
        out.level[corner[0]] = std::max(out.level[corner[1]], out.level[corner[2]]);
        out.ground[corner[0]] = std::min(out.ground[corner[1]], out.ground[corner[2]]);
    }
    out.horizon = *std::max_element(out.level, out.level + kHorizonCells);
    return out;
}

bool HorizonCellDraw(const HorizonWaterLevels& levels, int32_t cell, int32_t mode, float W, float H, float R,
                     D3D9::Vec4& worldOffset, int32_t& b) {
    if (cell < 0 || cell >= kHorizonCells) return false;
    if (mode == 0) {
        if (levels.level[cell] == 0) return false;
        b = levels.level[cell];
    } else {
        // A dry cell still holds kHorizonNoGround, far above its level 0, and drops out here. A
        // wet cell's ground lies below its level, so both modes draw the same cells.
        if (levels.ground[cell] > levels.level[cell]) return false;
        b = levels.ground[cell];
    }
    const int32_t dx = kHorizonDirections[cell][0], dy = kHorizonDirections[cell][1];
    // On an axis where the cell lies before the map the size is negative and the quad grows away
    // from origin 0. With W 2000, H 1000 and R 5000, cell 0 gets (-5000, -5000, 0, 0) and cell 6,
    // to the right, gets (5000, 1000, 2000, 0).
    worldOffset = D3D9::Vec4{dx != 0 ? float(dx) * R : W, dy != 0 ? float(dy) * R : H, float(std::max(dx, 0)) * W,
                             float(std::max(dy, 0)) * H};
    return true;
}

void BuildHorizonStrip(float out[kHorizonStripVertices * 2]) {
    float* p = out;
    const auto put = [&p](float x, float y) {
        *p++ = x;
        *p++ = y;
    };
    // Each pass emits 1 + 22 + 1 = 24 vertices, so ten passes fill the 240 places and make 238
    // triangles. The doubled first and last vertices turn the joins into triangles without area,
    // and the even count per pass keeps the winding the same in each one.
    for (int32_t i = 0; i < 10; ++i) {
        const float x0 = float(i) * 0.1f, x1 = float(i + 1) * 0.1f;
        put(x0, 0.0f);
        for (int32_t j = 0; j <= 10; ++j) {
            put(x0, float(j) * 0.1f);
            put(x1, float(j) * 0.1f);
        }
        put(x1, 1.0f);
    }
}

// The parts are appended in a fixed order, so equal inputs give equal text. Reflection alone with
// sRGB support gives "|HORIZON|REFLECTION".
std::string HorizonShaderDefines(bool reflection, bool fresnel, bool specular, bool shiftAnim, bool srgbR5G6B5) {
    std::string defines = "|HORIZON";
    if (reflection) defines += "|REFLECTION";
    if (fresnel) defines += "|FRESNEL";
    if (specular) defines += "|SPECULAR";
    if (shiftAnim) defines += "|SHIFTANIM";
    if (!srgbR5G6B5) defines += "|GAMMA565INPS";
    return defines;
}

void MyShaderData::Bind(Shader* shader) {
    D3D9::IEffect* fx = shader ? shader->GetEffect() : nullptr;
    // A missing shader or effect empties the handles, and drawing code tests heightFog,
    // worldOffset and waterParams before setting them.
    const auto find = [fx](const char* name) { return fx ? fx->GetParameterByName({}, name) : D3D9::EffectHandle{}; };
    height = find("Height");
    waterBump = find("WaterBump");
    waterBump2 = find("WaterBump2");
    waterBump3 = find("WaterBump3");
    waterRefl = find("WaterRefl");
    globalBump = find("GlobalBump");
    heightFog = find("HeightFog");
    worldOffset = find("WorldOffset");
    waterParams = find("WaterParams");
}

// ---- HorizonWater ----

void HorizonWater::SetTerrain(const ITerrainSource* source, std::function<float()> reflectionWaterHeight) {
    // The source is kept as a plain pointer and must stay alive until another call replaces it.
    // Level 0 is published at once, so readers on other threads stop seeing the previous terrain's
    // level before the next draw.
    m_source = source;
    m_reflectionHeight = std::move(reflectionWaterHeight);
    m_levels = HorizonWaterLevels{};
    m_horizon.store(0, std::memory_order_release);
    m_valid = false;
}

// Leaves m_valid alone; Render sets it after calling this.
void HorizonWater::ComputeBorderLevels() {
    m_levels = m_source ? ComputeHorizonBorderLevels(*m_source) : HorizonWaterLevels{};
    m_horizon.store(m_levels.horizon, std::memory_order_release);
}

bool HorizonWater::SelectShaders(const WaterFrameInputs& frame) {
    const bool inputs[4] = {frame.reflection, Vars::zq_WaterFresnel.Get() != 0, Vars::zq_WaterSpecular.Get() != 0,
                            Vars::zq_WaterAnimType.Get() == 1};
    // Shaders are requested again only when one of the four inputs changes or one of the pair is
    // absent. A failed request is therefore repeated on the next call.
    if (m_surface && m_seabed && m_built && std::equal(inputs, inputs + 4, m_inputs)) return true;
    std::copy(inputs, inputs + 4, m_inputs);
    m_built = true;
    const std::string defines = HorizonShaderDefines(inputs[0], inputs[1], inputs[2], inputs[3], HasSrgbR5G6B5());
    IShaderCache* cache = GetEngineShaderCache();
    const auto request = [cache](const std::string& text, QAR::RCPtr<Shader>& out) {
        ShaderDesc desc;
        desc.extras = QAR::StrID(text.c_str());
        QAR::RCPtr<Shader> shader;
        if (cache) (void)cache->GetShader(shader, QAR::StrID(kWaterShaderFile), desc, true);  // null: not drawn
        if (shader) shader->SetShaderData(new MyShaderData);
        out = shader;
    };
    request(defines, m_surface);
    request(defines + "|SEABED", m_seabed);
    // Both shaders are required, although one draw uses just one of them.
    return m_surface && m_seabed;
}

// Makes the declaration and the strip on first use and keeps them until Release. The strip stays
// in system memory because DrawCells hands it to DrawPrimitiveUP.
bool HorizonWater::MakeGeometry() {
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return false;
    if (!m_declaration) {
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                                D3D9::kDeclEnd};
        if (D3D9::Failed(ZQ_CHECK(rd->GetDevice()->CreateVertexDeclaration(elements, m_declaration)))) {
            m_declaration = nullptr;
            return false;
        }
    }
    if (m_strip.empty()) {
        m_strip.resize(size_t(kHorizonStripVertices) * 2);
        BuildHorizonStrip(m_strip.data());
    }
    return true;
}

void HorizonWater::Render(ShaderParams* params, int32_t mode) {
    // This comes before the early returns, so the published horizon level is refreshed even when
    // drawing is switched off.
    if (!m_valid) {
        ComputeBorderLevels();
        m_valid = true;
    }
    if (mode == 0 && !Vars::zq_RenderHorizonWater.Get()) return;
    if (mode == 1 && !Vars::zq_RenderHorizonSeabed.Get()) return;
    // The callback is tested before it is called, since calling an empty std::function throws.
    if (!m_source || !m_reflectionHeight || m_reflectionHeight() == 0.0f) return;
    const WaterFrameInputs frame = GetWaterFrameInputs();
    if (!SelectShaders(frame) || !MakeGeometry()) return;
    Shader& shader = mode == 1 ? *m_seabed : *m_surface;
    (void)ZQ_CHECK(RenderDevice::Get()->GetDevice()->SetVertexDeclaration(m_declaration));
    // The view's parameters have to be current before CommitSceneParams sends them to the effect.
    if (params) SetCurrentShaderParams(params);
    if (!shader.BeginShader()) return;
    shader.BeginPass(0);
    shader.CommitSceneParams();
    if (!shader.GetShaderData()) shader.SetShaderData(new MyShaderData);
    // The cast makes no check, so the shader must carry MyShaderData at this point; SelectShaders
    // attaches it.
    auto& data = static_cast<MyShaderData&>(*shader.GetShaderData());
    D3D9::IEffect& fx = *shader.GetEffect();
    if (data.heightFog && params) (void)fx.SetVector(data.heightFog, params->GetVector(ShaderVector::HeightFog));
    const int32_t t = WaterClock(frame);
    SetWaterBumpTextures(shader, data.waterBump, data.waterBump2, data.waterBump3, t);
    TextureManager* textures = TextureManager::Get();
    // Loaded once, with -1 meaning no handle yet; Release gives the handle back.
    if (textures && m_globalBump < 0) m_globalBump = textures->LoadTexture(0, kGlobalBumpTextureFile);
    if (textures) shader.SetTexture(textures->GetTexture(m_globalBump), data.globalBump);
    if (frame.reflection) shader.SetTexture(frame.reflectionTargetTexture, data.waterRefl);
    DrawCells(shader, data, mode, t, params ? params->GetFloat(ShaderFloat::WindPower) : 0.0f);
    shader.EndPass();
    shader.EndShader();
}

void HorizonWater::DrawCells(Shader& shader, MyShaderData& data, int32_t mode, int32_t t, float windPower) {
    D3D9::IEffect& fx = *shader.GetEffect();
    D3D9::IDevice& device = *RenderDevice::Get()->GetDevice();
    const float W = float(m_source->GetWidthUnits()) * 0.01f, H = float(m_source->GetHeightUnits()) * 0.01f;
    const float R = float(Vars::zq_HorizonWaterRange.Get()) * 0.01f;
    // Wraps the clock into a fraction from 0 up to but not including 1: t = 54000 leaves 9000, a
    // phase of 0.2.
    const float phase = float(t % 45000) / 45000.0f;
    for (int32_t cell = 0; cell < kHorizonCells; ++cell) {
        D3D9::Vec4 offset;
        int32_t b = 0;
        // The offset and b are filled in only when the cell draws.
        if (!HorizonCellDraw(m_levels, cell, mode, W, H, R, offset, b)) continue;
        if (data.worldOffset) (void)fx.SetVector(data.worldOffset, offset);
        if (data.waterParams) (void)fx.SetVector(data.waterParams, D3D9::Vec4{phase, windPower, float(b) * 0.01f, 0});
        // The pass is already open, so the changed parameters reach the device only through this
        // call, once per cell.
        shader.CommitChanges();
        (void)ZQ_CHECK(device.DrawPrimitiveUP(D3D9::PrimitiveType::TriangleStrip, kHorizonStripPrimitives,
                                              m_strip.data(), 8));
    }
}

// The destructor frees none of this by hand, so this call must come while the device exists. Each
// piece goes back to its "not made" value, which lets a later Render build it again; terrain and
// levels are kept.
void HorizonWater::Release() {
    m_surface = nullptr;
    m_seabed = nullptr;
    m_built = false;
    if (m_declaration) (void)m_declaration->Release();
    m_declaration = nullptr;
    m_strip.clear();
    TextureManager* textures = TextureManager::Get();
    if (textures && m_globalBump >= 0) textures->ReleaseTexture(m_globalBump);
    m_globalBump = -1;
}

HorizonWater& GetHorizonWater() {
    // Built on the first call, and the language makes that initialisation thread-safe.
    static HorizonWater water;
    return water;
}

int32_t GetHorizonWaterLevel() { return GetHorizonWater().GetHorizonWaterLevel(); }

}  // namespace ZQ
