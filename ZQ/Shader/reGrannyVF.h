// The eleven GPU vertex formats animated meshes are drawn from: name, vertex sizes, the run-time's
// type descriptions of the source and packed vertex, the declaration elements of the packed
// vertex, the declarations made from them, the choice of a format for a mesh, the quantisation of
// positions and the packers. Shader keys name a format by its index (V + name); the shader warm-up
// draws one triangle per format from its elements; the mesh loaders pack through it.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dMath.h"
#include "Platform/D3D9/d3dTypes.h"
#include "Platform/Granny/grTypes.h"

namespace D3D9 {
class IVertexDeclaration;
}

namespace ZQ {

struct GrannyVertexFormat {
    const char* name;            // art files store it; compared without regard to case
    uint32_t capabilities;       // 1: can carry the instance copy index; 2: carries the wind noise pair
    uint32_t sourceStride;       // bytes of one vertex in the animation run-time's float layout
    uint32_t packedStride;       // bytes of one packed GPU vertex
    int32_t instanceIndexOffset; // of the 16-bit copy index in a packed vertex; -1 for skinned formats
    const D3D9::VertexElement* elements;  // stream 0, ended by D3D9::kDeclEnd
    const Granny::DataTypeDefinition* sourceType;  // what a mesh's own vertex type must equal
    const Granny::DataTypeDefinition* packedType;  // of meshes stored already packed
};

constexpr uint32_t kGrannyVertexFormatCount = 11;
// Most elements a format declares, without the end marker.
constexpr uint32_t kGrannyMaxElements = 6;
// Most per-instance float4 elements an instanced declaration adds.
constexpr uint32_t kGrannyMaxInstanceVectors = 5;

// Index 0 .. kGrannyVertexFormatCount - 1.
const GrannyVertexFormat& GrannyVF_Get(uint32_t index);
// The first format whose name equals the text without regard to case; -1 when none.
int32_t GrannyVF_FindByName(const char* name);
// The first format, in table order, whose source type equals the vertex type (same members in
// the same order: code, name without regard to case, width) and whose capabilities hold every bit
// of requiredMask; -1 when none.
int32_t GrannyVF_FindByVertexType(const Granny::DataTypeDefinition* vertexType, uint32_t requiredMask);
// Copies the format's elements without the end marker into out (kGrannyMaxElements at least)
// and returns their count.
uint32_t GrannyVF_GetElements(uint32_t index, D3D9::VertexElement* out);

// Device thread, at engine start and end. Init makes each format's declaration unless
// zq.InstancingMethod is 2 (method 1 adds the copy index from stream 1 as TEXCOORD7); a failed
// one is logged under "GrVF" and the other formats are still made. Release lets go of every
// declaration made, the instanced ones too: they belong to the device that goes with it.
void GrannyVF_Init();
void GrannyVF_Release();
// The declaration made by Init (null before, under method 2, or when it failed).
D3D9::IVertexDeclaration* GrannyVF_GetDecl(uint32_t index);
// The format's elements, then the first k (0 .. 5) per-instance float4 elements from stream 1 at
// offsets 0, 16, .. as TEXCOORD7, 6, ..; made on the device thread on first use, then kept.
D3D9::IVertexDeclaration* GrannyVF_GetInstancedDecl(uint32_t index, uint32_t k);
// The first element is a SHORT4 position (so the render op applies the dequantisation); set by Init.
bool GrannyVF_HasQuantisedPosition(uint32_t index);

// Minimum and maximum of the positions (the first three floats) of a run-time mesh's vertices;
// false when it has none or its vertex does not start with a 3-float position.
bool GrannyVertexBounds(const Granny::Mesh& mesh, float min[3], float max[3]);

struct GrannyQuantization {
    float scale = 1;                 // the same for the three axes
    float offset[3] = {0, 0, 0};     // a packer stores trunc(p x scale + offset) per axis
    D3D9::Matrix dequantisation;     // scaling by step, then translation to the centre
    float record[4] = {0, 0, 0, 0};  // centre x, y, z and step, for the shader
};
// Positions quantised to 16 bits around the box's centre, one scale for all axes. A box of one
// point takes a half-width of 1 (there is nothing to divide).
GrannyQuantization GrannyVF_ComputeQuantization(const float min[3], const float max[3]);

// Packs copies consecutive copies of vertexCount source vertices with the format's packer into
// dest (vertexCount x copies x packed stride bytes). The wind kind 3 takes the noise from
// (3x, 5y, 20) instead of the position. Every byte of dest is written, so packs are reproducible.
void GrannyVF_PackVertices(uint32_t index, void* dest, const void* source, uint32_t vertexCount,
                           const float offset[3], float scale, uint32_t copies, int32_t windKind);

// x, y, z times the integer scale, rounded to the nearest and saturated to 16 bits; the fourth is 1.
void PackPosition16(const float position[3], int32_t scale, int16_t out[4]);
// A unit vector as a colour: x in bits 16-23, y in 8-15, z in 0-7, each (c + 1) x 127.5 rounded.
uint32_t PackNormalToColor(const float normal[3]);

}  // namespace ZQ
