// The numbers and records of the graphics device layer: formats, pools, usages, lock flags, state
// ids, primitive types and the descriptions the renderer fills and reads. Every number keeps the
// value the renderer's data and logs were written against (format 21 is 32-bit ARGB everywhere).
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dMath.h"

namespace D3D9 {

// A four-character code as a format number: the first character in the lowest byte.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

enum class Format : uint32_t {
    Unknown = 0,
    R8G8B8 = 20,
    A8R8G8B8 = 21,
    X8R8G8B8 = 22,
    R5G6B5 = 23,
    X1R5G5B5 = 24,
    A1R5G5B5 = 25,
    A4R4G4B4 = 26,
    A8 = 28,
    A2B10G10R10 = 31,
    A8B8G8R8 = 32,
    X8B8G8R8 = 33,
    G16R16 = 34,
    A16B16G16R16 = 36,
    L8 = 50,
    A8L8 = 51,
    V8U8 = 60,
    D32 = 71,
    D24S8 = 75,
    D24X8 = 77,
    D16 = 80,
    L16 = 81,
    D32FLockable = 82,
    D24FS8 = 83,
    VertexData = 100,
    Index16 = 101,
    Index32 = 102,
    R16F = 111,
    G16R16F = 112,
    A16B16G16R16F = 113,
    R32F = 114,
    G32R32F = 115,
    A32B32G32R32F = 116,
    DXT1 = FourCC('D', 'X', 'T', '1'),
    DXT2 = FourCC('D', 'X', 'T', '2'),
    DXT3 = FourCC('D', 'X', 'T', '3'),
    DXT4 = FourCC('D', 'X', 'T', '4'),
    DXT5 = FourCC('D', 'X', 'T', '5'),
    // Depth formats a shader can sample, and the two vendor formats the renderer probes for.
    INTZ = FourCC('I', 'N', 'T', 'Z'),
    RAWZ = FourCC('R', 'A', 'W', 'Z'),
    DF16 = FourCC('D', 'F', '1', '6'),
    DF24 = FourCC('D', 'F', '2', '4'),
    RESZ = FourCC('R', 'E', 'S', 'Z'),
    // A render target without colour memory, for depth-only passes.
    Null = FourCC('N', 'U', 'L', 'L'),
};

enum class Pool : uint32_t { Default = 0, Managed = 1, SystemMem = 2, Scratch = 3 };

// Usage bits of a resource, and the query bits of CheckDeviceFormat.
namespace Usage {
constexpr uint32_t RenderTarget = 0x1;
constexpr uint32_t DepthStencil = 0x2;
constexpr uint32_t WriteOnly = 0x8;
constexpr uint32_t Points = 0x40;
constexpr uint32_t Dynamic = 0x200;
constexpr uint32_t AutoGenMipMap = 0x400;
constexpr uint32_t QuerySrgbRead = 0x10000;
constexpr uint32_t QueryFilter = 0x20000;
constexpr uint32_t QuerySrgbWrite = 0x40000;
constexpr uint32_t QueryPostPixelShaderBlending = 0x80000;
constexpr uint32_t QueryVertexTexture = 0x100000;
}  // namespace Usage

namespace LockFlag {
constexpr uint32_t ReadOnly = 0x10;
constexpr uint32_t NoSysLock = 0x800;
constexpr uint32_t NoOverwrite = 0x1000;
constexpr uint32_t Discard = 0x2000;
constexpr uint32_t DoNotWait = 0x4000;
constexpr uint32_t NoDirtyUpdate = 0x8000;
}  // namespace LockFlag

namespace ClearFlag {
constexpr uint32_t Target = 0x1;
constexpr uint32_t ZBuffer = 0x2;
constexpr uint32_t Stencil = 0x4;
}  // namespace ClearFlag

enum class ResourceType : uint32_t {
    Surface = 1,
    Texture = 3,
    CubeTexture = 5,
    VertexBuffer = 6,
    IndexBuffer = 7,
    // Not a device resource kind of its own; names the layer's other counted objects in the logs.
    VertexDeclaration = 100,
    StateBlock = 101,
    Shader = 102,
};

enum class PrimitiveType : uint32_t {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

enum class MultisampleType : uint32_t {
    None = 0,
    NonMaskable = 1,
    Samples2 = 2,
    Samples4 = 4,
    Samples8 = 8,
    Samples16 = 16
};

enum class TextureFilter : uint32_t { None = 0, Point = 1, Linear = 2, Anisotropic = 3 };

enum class CubeFace : uint32_t {
    PositiveX = 0,
    NegativeX = 1,
    PositiveY = 2,
    NegativeY = 3,
    PositiveZ = 4,
    NegativeZ = 5
};

enum class DeviceType : uint32_t { Hal = 1, Ref = 2 };

enum class StateBlockType : uint32_t { All = 1, PixelState = 2, VertexState = 3 };

// Render state ids; the defaults are in DefaultRenderState.
enum class RenderState : uint32_t {
    ZEnable = 7,
    FillMode = 8,
    ShadeMode = 9,
    ZWriteEnable = 14,
    AlphaTestEnable = 15,
    LastPixel = 16,
    SrcBlend = 19,
    DestBlend = 20,
    CullMode = 22,
    ZFunc = 23,
    AlphaRef = 24,
    AlphaFunc = 25,
    DitherEnable = 26,
    AlphaBlendEnable = 27,
    FogEnable = 28,
    SpecularEnable = 29,
    FogColor = 34,
    FogTableMode = 35,
    FogStart = 36,
    FogEnd = 37,
    FogDensity = 38,
    RangeFogEnable = 48,
    StencilEnable = 52,
    StencilFail = 53,
    StencilZFail = 54,
    StencilPass = 55,
    StencilFunc = 56,
    StencilRef = 57,
    StencilMask = 58,
    StencilWriteMask = 59,
    TextureFactor = 60,
    Wrap0 = 128,
    Clipping = 136,
    Lighting = 137,
    Ambient = 139,
    FogVertexMode = 140,
    ColorVertex = 141,
    LocalViewer = 142,
    NormalizeNormals = 143,
    DiffuseMaterialSource = 145,
    SpecularMaterialSource = 146,
    AmbientMaterialSource = 147,
    EmissiveMaterialSource = 148,
    VertexBlend = 151,
    ClipPlaneEnable = 152,
    PointSize = 154,
    PointSizeMin = 155,
    PointSpriteEnable = 156,
    PointScaleEnable = 157,
    PointScaleA = 158,
    PointScaleB = 159,
    PointScaleC = 160,
    MultisampleAntialias = 161,
    MultisampleMask = 162,
    PointSizeMax = 166,
    IndexedVertexBlendEnable = 167,
    ColorWriteEnable = 168,
    TweenFactor = 170,
    BlendOp = 171,
    ScissorTestEnable = 174,
    SlopeScaleDepthBias = 175,
    AntialiasedLineEnable = 176,
    TwoSidedStencilMode = 185,
    CcwStencilFail = 186,
    CcwStencilZFail = 187,
    CcwStencilPass = 188,
    CcwStencilFunc = 189,
    ColorWriteEnable1 = 190,
    ColorWriteEnable2 = 191,
    ColorWriteEnable3 = 192,
    BlendFactor = 193,
    SrgbWriteEnable = 194,
    DepthBias = 195,
    SeparateAlphaBlendEnable = 206,
    SrcBlendAlpha = 207,
    DestBlendAlpha = 208,
    BlendOpAlpha = 209,
};
// Render state ids run below this bound.
constexpr uint32_t kRenderStateLimit = 210;

// Values of the states the renderer sets by number.
enum class CullMode : uint32_t { None = 1, Clockwise = 2, CounterClockwise = 3 };
enum class FillMode : uint32_t { Point = 1, Wireframe = 2, Solid = 3 };
enum class Compare : uint32_t {
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8
};
enum class StencilOp : uint32_t { Keep = 1, Zero = 2, Replace = 3 };

enum class SamplerState : uint32_t {
    AddressU = 1,
    AddressV = 2,
    AddressW = 3,
    BorderColor = 4,
    MagFilter = 5,
    MinFilter = 6,
    MipFilter = 7,
    MipMapLodBias = 8,
    MaxMipLevel = 9,
    MaxAnisotropy = 10,
    SrgbTexture = 11,
    ElementIndex = 12,
    DMapOffset = 13,
};
constexpr uint32_t kSamplerStateLimit = 14;
// Samplers 0 to 15 feed pixel shaders; the vertex shader's four are numbered from 257.
constexpr uint32_t kPixelSamplers = 16;
constexpr uint32_t kVertexSampler0 = 257;
constexpr uint32_t kVertexSamplers = 4;

enum class TextureStageState : uint32_t {
    ColorOp = 1,
    ColorArg1 = 2,
    ColorArg2 = 3,
    AlphaOp = 4,
    AlphaArg1 = 5,
    AlphaArg2 = 6,
    BumpEnvMat00 = 7,
    BumpEnvMat01 = 8,
    BumpEnvMat10 = 9,
    BumpEnvMat11 = 10,
    TexCoordIndex = 11,
    BumpEnvLScale = 22,
    BumpEnvLOffset = 23,
    TextureTransformFlags = 24,
    ColorArg0 = 26,
    AlphaArg0 = 27,
    ResultArg = 28,
    Constant = 32,
};
constexpr uint32_t kTextureStageStateLimit = 33;
constexpr uint32_t kTextureStages = 8;
// TextureTransformFlags: no transform of the stage's coordinates.
constexpr uint32_t kTextureTransformDisable = 0;

enum class TransformState : uint32_t {
    View = 2,
    Projection = 3,
    Texture0 = 16,  // to Texture7 = 23
    World = 256,    // World + n: the n-th blend matrix
};

// SetStreamSourceFreq: the geometry stream repeated for (flag | count) instances, or an instance stream
// advanced every (flag | n) instances.
namespace StreamFreq {
constexpr uint32_t IndexedData = 1u << 30;
constexpr uint32_t InstanceData = 2u << 30;
}  // namespace StreamFreq

// Vertex declarations.
enum class DeclType : uint8_t {
    Float1 = 0,
    Float2 = 1,
    Float3 = 2,
    Float4 = 3,
    Color = 4,
    UByte4 = 5,
    Short2 = 6,
    Short4 = 7,
    UByte4N = 8,
    Short2N = 9,
    Short4N = 10,
    UShort2N = 11,
    UShort4N = 12,
    Float16x2 = 15,
    Float16x4 = 16,
    Unused = 17,
};
enum class DeclUsage : uint8_t {
    Position = 0,
    BlendWeight = 1,
    BlendIndices = 2,
    Normal = 3,
    PSize = 4,
    TexCoord = 5,
    Tangent = 6,
    Binormal = 7,
    PositionT = 9,
    Color = 10,
    Fog = 11,
    Depth = 12,
};
struct VertexElement {
    uint16_t stream = 0;
    uint16_t offset = 0;
    DeclType type = DeclType::Float3;
    uint8_t method = 0;
    DeclUsage usage = DeclUsage::Position;
    uint8_t usageIndex = 0;
};
// The element that ends a declaration's list.
constexpr VertexElement kDeclEnd{0xFF, 0, DeclType::Unused, 0, DeclUsage::Position, 0};
// Bytes one element of the type takes in its stream.
uint32_t DeclTypeSize(DeclType type);

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Viewport {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0.0f, maxZ = 1.0f;
};

struct LockedRect {
    int32_t pitch = 0;
    void* bits = nullptr;
};

struct SurfaceDesc {
    Format format = Format::Unknown;
    ResourceType type = ResourceType::Surface;
    uint32_t usage = 0;
    Pool pool = Pool::Default;
    MultisampleType multisample = MultisampleType::None;
    uint32_t multisampleQuality = 0;
    uint32_t width = 0, height = 0;
};

struct BufferDesc {
    Format format = Format::VertexData;  // Index16 or Index32 for index buffers
    ResourceType type = ResourceType::VertexBuffer;
    uint32_t usage = 0;
    Pool pool = Pool::Default;
    uint32_t size = 0;
};

// What an adapter can do, as far as the renderer asks.
namespace DevCaps2 {
constexpr uint32_t StreamOffset = 0x1;
}
namespace TextureCaps {
constexpr uint32_t Pow2 = 0x2;
constexpr uint32_t CubeMap = 0x800;
constexpr uint32_t NonPow2Conditional = 0x100;
}  // namespace TextureCaps
struct Caps {
    DeviceType deviceType = DeviceType::Hal;
    uint32_t adapterOrdinal = 0;
    uint32_t textureCaps = 0;
    uint32_t devCaps2 = 0;
    uint32_t maxTextureWidth = 0, maxTextureHeight = 0;
    uint32_t maxAnisotropy = 0;
    uint32_t maxPrimitiveCount = 0;
    uint32_t maxVertexIndex = 0;
    uint32_t maxStreams = 0;
    uint32_t maxStreamStride = 0;
    uint32_t maxSimultaneousTextures = 0;
    uint32_t numSimultaneousRTs = 0;
    // 0xFFFE0000 | major << 8 | minor for vertex shaders, 0xFFFF0000 | ... for pixel shaders.
    uint32_t vertexShaderVersion = 0;
    uint32_t pixelShaderVersion = 0;
    uint32_t maxVertexShaderConst = 0;
    float maxPointSize = 0.0f;
};
constexpr uint32_t VertexShaderVersion(uint32_t major, uint32_t minor) { return 0xFFFE0000u | major << 8 | minor; }
constexpr uint32_t PixelShaderVersion(uint32_t major, uint32_t minor) { return 0xFFFF0000u | major << 8 | minor; }

struct AdapterIdentifier {
    char driver[512] = {};
    char description[512] = {};
    char deviceName[32] = {};
    uint64_t driverVersion = 0;
    uint32_t vendorId = 0, deviceId = 0, subSysId = 0, revision = 0;
    uint32_t deviceIdentifier[4] = {};
    uint32_t whqlLevel = 0;
};

struct DisplayMode {
    uint32_t width = 0, height = 0, refreshRate = 0;
    Format format = Format::Unknown;
};

enum class SwapEffect : uint32_t { Discard = 1, Flip = 2, Copy = 3 };
// Presentation interval: the display's rate, or at once.
constexpr uint32_t kPresentIntervalDefault = 0;
constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;

struct PresentParams {
    uint32_t backBufferWidth = 0, backBufferHeight = 0;
    Format backBufferFormat = Format::Unknown;
    uint32_t backBufferCount = 1;
    MultisampleType multisample = MultisampleType::None;
    uint32_t multisampleQuality = 0;
    SwapEffect swapEffect = SwapEffect::Discard;
    bool windowed = true;
    bool autoDepthStencil = false;
    Format autoDepthStencilFormat = Format::Unknown;
    uint32_t refreshRate = 0;
    uint32_t presentationInterval = kPresentIntervalDefault;
};

}  // namespace D3D9
