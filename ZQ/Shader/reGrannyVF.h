// The eleven GPU vertex formats animated meshes are drawn from: name, vertex sizes and the
// declaration elements of the packed vertex. Shader keys name a format by its index (V + name);
// the shader warm-up draws one triangle per format from its elements.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dTypes.h"

namespace ZQ {

struct GrannyVertexFormat {
    const char* name;            // art files store it; compared without regard to case
    uint32_t capabilities;       // 1: can carry the instance copy index; 2: carries the wind noise pair
    uint32_t sourceStride;       // bytes of one vertex in the animation run-time's float layout
    uint32_t packedStride;       // bytes of one packed GPU vertex
    int32_t instanceIndexOffset; // of the 16-bit copy index in a packed vertex; -1 for skinned formats
    const D3D9::VertexElement* elements;  // stream 0, ended by D3D9::kDeclEnd
};

constexpr uint32_t kGrannyVertexFormatCount = 11;
// Most elements a format declares, without the end marker.
constexpr uint32_t kGrannyMaxElements = 6;

// Index 0 .. kGrannyVertexFormatCount - 1.
const GrannyVertexFormat& GrannyVF_Get(uint32_t index);
// The first format whose name equals the text without regard to case; -1 when none.
int32_t GrannyVF_FindByName(const char* name);
// Copies the format's elements without the end marker into out (kGrannyMaxElements at least)
// and returns their count.
uint32_t GrannyVF_GetElements(uint32_t index, D3D9::VertexElement* out);

}  // namespace ZQ
