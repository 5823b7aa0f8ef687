// The device's values as one record: render, sampler and texture-stage states, transforms,
// viewport, scissor, clip planes, shader constants and stream frequencies, with the defaults a
// fresh or reset device starts from. The front keeps one; a state block keeps a copy.
#pragma once

#include <array>
#include <cstdint>

#include "Platform/D3D9/d3dTypes.h"

namespace D3D9 {

constexpr uint32_t kMaxStreams = 16;
constexpr uint32_t kMaxRenderTargets = 4;
constexpr uint32_t kSamplerSlots = kPixelSamplers + kVertexSamplers;
constexpr uint32_t kClipPlanes = 6;
constexpr uint32_t kTransformSlots = 2 + 8 + 1;  // view, projection, 8 texture, world
constexpr uint32_t kVertexConstants = 256;
constexpr uint32_t kPixelConstants = 224;

// Sampler numbers as the device takes them (0..15, 257..260) to a slot; -1 when out of range.
int SamplerSlot(uint32_t sampler);
// Transform ids to a slot; -1 for an id the layer does not keep.
int TransformSlot(TransformState which);

struct DeviceValues {
    std::array<uint32_t, kRenderStateLimit> render{};
    std::array<std::array<uint32_t, kSamplerStateLimit>, kSamplerSlots> sampler{};
    std::array<std::array<uint32_t, kTextureStageStateLimit>, kTextureStages> stage{};
    std::array<Matrix, kTransformSlots> transform{};
    Viewport viewport;
    Rect scissor;
    std::array<std::array<float, 4>, kClipPlanes> clipPlane{};
    std::array<std::array<float, 4>, kVertexConstants> vertexConstant{};
    std::array<std::array<float, 4>, kPixelConstants> pixelConstant{};
    std::array<uint32_t, kMaxStreams> streamFreq{};
};

// The values of a fresh device whose first target has the given size. zEnable follows whether the
// device made its own depth buffer.
void SetDefaults(DeviceValues& v, uint32_t width, uint32_t height, bool zEnable);
uint32_t FloatBits(float f);

}  // namespace D3D9
