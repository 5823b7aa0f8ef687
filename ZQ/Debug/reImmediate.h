// Immediate drawing: code on the device thread emits a small primitive vertex by vertex between
// ImBegin and ImEnd and it is drawn at once from memory with "shaders/ZQ/gr.fx", compiled in the
// variant its attributes and colour modes need. One global state machine, one primitive at a
// time; the debug shapes, the frame-time overlay and object debugging draw through it.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Shader/reShader.h"

namespace D3D9 {
class IBaseTexture;
}

namespace ZQ {

class RenderDevice;

// ImBegin's attribute flags; a vertex holds position, normal, point size, colour and texture
// coordinate in this order, each only when its bit is set. Bit 0x8 names nothing.
namespace ImAttr {
constexpr int32_t Color = 0x1, Normal = 0x2, TexCoord = 0x4, PointSize = 0x10, All = 31;
}
// ImBegin's space flags.
namespace ImSpace {
constexpr uint32_t OwnShader = 0x1, Camera = 0x2, PostProjection = 0x4;
}
// ImBegin's kinds.
namespace ImKind {
constexpr int32_t LineList = 1, LineStrip = 2, TriangleList = 3, TriangleStrip = 4, TriangleFan = 5, PointList = 6;
}
// Colour modes (ImSetColorMode) and alpha modes.
namespace ImColorMode {
constexpr int32_t Texture = 1, Diffuse = 2, Outline = 4, DepthTexture = 5;
}
namespace ImAlphaMode {
constexpr int32_t Texture = 1, Diffuse = 2;
}

// The effect every variant is compiled from.
extern const char kGrShaderFile[];

// Remembers the device and sets the world matrix to the identity.
void ImInit(RenderDevice& device);
// Frees the vertex array, the declarations and the shader variants.
void ImShutdown();

// Starts a primitive; a pending one is discarded. Negative attributes are none, above 31 are 31.
void ImBegin(int32_t attributes, uint32_t space, int32_t kind);
void ImVertex(float x, float y, float z);
// Render-target pixels to a camera-space point at depth 10.
void ImVertex2D(float x, float y);
// Each sets the current value only when its attribute is on and the vertex array exists.
void ImColor(uint32_t argb);
void ImColorRGB(uint32_t r, uint32_t g, uint32_t b);
void ImTexCoord(float u, float v);
void ImNormal(float x, float y, float z);
void ImPointSize(float size);
// Draws the pending primitive.
void ImEnd();

// States for the next draws.
void ImSetDepthTest(bool on);
void ImSetDepthWrite(bool on);
void ImSetBlend(bool on);
void ImSetTexture(D3D9::IBaseTexture* texture);
void ImSetWorld(const D3D9::Matrix& world);
void ImSetColorMode(int32_t mode);
void ImSetAlphaDiffuse();
void ImSetAlphaTexture();
void ImSetCullCCW();
// Colour and alpha mode 2, world identity, blend, depth test and depth write off, no culling.
void ImResetState();
// The current scene view's world matrix and the drawer's to the identity; colour and alpha mode 2.
void ImResetWorld();

// What the shape functions and tests read back.
bool ImGetDepthTest();
bool ImGetDepthWrite();
bool ImIsPending();
uint32_t ImVertexCount();
// Words per vertex of the pending primitive, and its words so far.
uint32_t ImVertexWords();
const uint32_t* ImVertexData();
// The current colour attribute value.
uint32_t ImCurrentColor();
// The gr variant the last ImBegin without space bit 0 prepared (null before any, or when the
// cache could not give one).
Shader* ImCurrentShader();

// The rules, also for tests: the draw's primitive count from n vertices (0 for an unknown kind
// or too few vertices), the vertex size in words and in bytes for attribute flags 0..31, and the
// key text of the shader-key flags built from attributes, modes and space.
int32_t ImPrimitiveCount(int32_t kind, uint32_t vertices);
uint32_t ImWordsPerVertex(int32_t attributes);
uint32_t ImStride(int32_t attributes);
uint32_t ImShaderKeyFlags(int32_t attributes, int32_t colorMode, int32_t alphaMode, uint32_t space);
std::string ImShaderKeyText(uint32_t keyFlags);

// The gr shader's parameter binder: the handles of "DiffuseMap", "ZFunc", "ZWriteEnable",
// "AlphaBlendEnable" and "CullMode", looked up when bound.
class GrShaderData final : public IShaderData {
public:
    void Bind(Shader* shader) override;
    bool IsOwnedByShader() const override { return true; }

    D3D9::EffectHandle diffuseMap, zFunc, zWriteEnable, alphaBlendEnable, cullMode;
};

}  // namespace ZQ
