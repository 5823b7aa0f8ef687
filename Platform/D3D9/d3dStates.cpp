// Default device values.
#include "Platform/D3D9/d3dStates.h"

#include <cstring>

namespace D3D9 {

// Copies the bytes because reading a float through an integer pointer is undefined; 1.0f gives
// 0x3F800000. Render states are stored as 32-bit integers, so float states such as FogEnd need
// this form.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Pixel samplers keep their number and the vertex samplers follow them: 257 gives 16 + 257 - 257 =
// 16 and 260 gives 19. The gap from 16 to 256, and 261 upwards, give -1, which must be tested
// before indexing.
int SamplerSlot(uint32_t sampler) {
    if (sampler < kPixelSamplers) return int(sampler);
    if (sampler >= kVertexSampler0 && sampler < kVertexSampler0 + kVertexSamplers) {
        return int(kPixelSamplers + sampler - kVertexSampler0);
    }
    return -1;
}

// Texture id 18 gives 2 + 18 - 16 = 4, so the eight texture matrices fill slots 2 to 9. Only the
// first world matrix has a slot: 256 gives 10, while 257 gives -1.
int TransformSlot(TransformState which) {
    const uint32_t id = uint32_t(which);
    if (id == uint32_t(TransformState::View)) return 0;
    if (id == uint32_t(TransformState::Projection)) return 1;
    if (id >= uint32_t(TransformState::Texture0) && id < uint32_t(TransformState::Texture0) + 8) {
        return int(2 + id - uint32_t(TransformState::Texture0));
    }
    if (id == uint32_t(TransformState::World)) return 10;
    return -1;
}

namespace {
struct StateDefault {
    RenderState state;
    uint32_t value;
};
// Holds just the states whose default is not zero, since SetDefaults clears the record first.
// ZEnable has no row because its value comes from the caller. FloatBits is not constexpr, so the
// table may be filled at start-up, and static initializers in other files must not count on it.
const StateDefault kRenderDefaults[] = {
    {RenderState::FillMode, uint32_t(FillMode::Solid)},
    {RenderState::ShadeMode, 2},
    {RenderState::ZWriteEnable, 1},
    {RenderState::LastPixel, 1},
    {RenderState::SrcBlend, 2},   // one
    {RenderState::DestBlend, 1},  // zero
    {RenderState::CullMode, uint32_t(CullMode::CounterClockwise)},
    {RenderState::ZFunc, uint32_t(Compare::LessEqual)},
    {RenderState::AlphaFunc, uint32_t(Compare::Always)},
    {RenderState::FogEnd, FloatBits(1.0f)},
    {RenderState::FogDensity, FloatBits(1.0f)},
    {RenderState::StencilFail, uint32_t(StencilOp::Keep)},
    {RenderState::StencilZFail, uint32_t(StencilOp::Keep)},
    {RenderState::StencilPass, uint32_t(StencilOp::Keep)},
    {RenderState::StencilFunc, uint32_t(Compare::Always)},
    {RenderState::StencilMask, 0xFFFFFFFF},
    {RenderState::StencilWriteMask, 0xFFFFFFFF},
    {RenderState::TextureFactor, 0xFFFFFFFF},
    {RenderState::Clipping, 1},
    {RenderState::Lighting, 1},
    {RenderState::ColorVertex, 1},
    {RenderState::LocalViewer, 1},
    {RenderState::DiffuseMaterialSource, 1},
    {RenderState::SpecularMaterialSource, 2},
    {RenderState::PointSize, FloatBits(1.0f)},
    {RenderState::PointSizeMin, FloatBits(1.0f)},
    {RenderState::PointScaleA, FloatBits(1.0f)},
    {RenderState::MultisampleAntialias, 1},
    {RenderState::MultisampleMask, 0xFFFFFFFF},
    {RenderState::PointSizeMax, FloatBits(64.0f)},
    {RenderState::ColorWriteEnable, 0xF},
    {RenderState::BlendOp, 1},  // add
    {RenderState::CcwStencilFail, uint32_t(StencilOp::Keep)},
    {RenderState::CcwStencilZFail, uint32_t(StencilOp::Keep)},
    {RenderState::CcwStencilPass, uint32_t(StencilOp::Keep)},
    {RenderState::CcwStencilFunc, uint32_t(Compare::Always)},
    {RenderState::ColorWriteEnable1, 0xF},
    {RenderState::ColorWriteEnable2, 0xF},
    {RenderState::ColorWriteEnable3, 0xF},
    {RenderState::BlendFactor, 0xFFFFFFFF},
    {RenderState::SrcBlendAlpha, 2},
    {RenderState::DestBlendAlpha, 1},
    {RenderState::BlendOpAlpha, 1},
};
}  // namespace

void SetDefaults(DeviceValues& v, uint32_t width, uint32_t height, bool zEnable) {
    // This must come first, as it would wipe anything set before it. It also zeroes what nothing
    // below sets, such as shader constants, clip planes and the mip filter.
    v = DeviceValues{};
    for (const StateDefault& d : kRenderDefaults) v.render[uint32_t(d.state)] = d.value;
    v.render[uint32_t(RenderState::ZEnable)] = zEnable ? 1 : 0;
    for (auto& s : v.sampler) {
        s[uint32_t(SamplerState::AddressU)] = s[uint32_t(SamplerState::AddressV)] =
            s[uint32_t(SamplerState::AddressW)] = 1;
        s[uint32_t(SamplerState::MagFilter)] = s[uint32_t(SamplerState::MinFilter)] = uint32_t(TextureFilter::Point);
        s[uint32_t(SamplerState::MaxAnisotropy)] = 1;
    }
    for (uint32_t i = 0; i < kTextureStages; ++i) {
        auto& s = v.stage[i];
        // Stage 0 modulates texture and diffuse and takes the texture's alpha; later stages are off.
        s[uint32_t(TextureStageState::ColorOp)] = i == 0 ? 4 : 1;
        s[uint32_t(TextureStageState::AlphaOp)] = i == 0 ? 2 : 1;
        s[uint32_t(TextureStageState::ColorArg1)] = s[uint32_t(TextureStageState::AlphaArg1)] = 2;
        // Stage i reads coordinate set i until told otherwise.
        s[uint32_t(TextureStageState::TexCoordIndex)] = i;
    }
    for (Matrix& m : v.transform) m = MatrixIdentity();
    // Viewport and scissor both start as the whole first target: 640 by 480 gives a scissor of 0,
    // 0, 640, 480.
    v.viewport = Viewport{0, 0, width, height, 0.0f, 1.0f};
    v.scissor = Rect{0, 0, int32_t(width), int32_t(height)};
    v.streamFreq.fill(1);
}

}  // namespace D3D9
