// The graphics device as the renderer sees it: an adapter that answers what the hardware can do and
// creates the device, the device with its states, targets, streams and draws, and the resources
// that live on it (textures, cube textures, surfaces, vertex and index buffers, vertex
// declarations, state blocks, shaders). Objects are counted: AddRef and Release answer the count
// left, and the last Release frees the object. Every call belongs to the device thread, the thread
// that created the device. Back ends (the recording one for tests and the headless demo, an OpenGL
// one for real frames) implement these interfaces behind one shared front (d3dFront.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/D3D9/d3dResult.h"
#include "Platform/D3D9/d3dTypes.h"

namespace D3D9 {

class IDevice;

class IObject {
public:
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IObject() = default;
};

class IResource : public IObject {
public:
    virtual ResourceType GetType() const = 0;
    virtual Pool GetPool() const = 0;

protected:
    ~IResource() = default;
};

// A two-dimensional image: a level or cube face of a texture, a render target, a depth-stencil
// surface, an off-screen surface or the back buffer. A level's counts are its texture's.
class ISurface : public IResource {
public:
    virtual SurfaceDesc GetDesc() const = 0;
    // The whole surface when rect is null. A compressed format's pitch is a row of 4 x 4 blocks.
    virtual Result LockRect(LockedRect& out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect() = 0;

protected:
    ~ISurface() = default;
};

class IBaseTexture : public IResource {
public:
    virtual uint32_t GetLevelCount() const = 0;

protected:
    ~IBaseTexture() = default;
};

class ITexture : public IBaseTexture {
public:
    virtual Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const = 0;
    // A counted reference to the level's surface.
    virtual Result GetSurfaceLevel(uint32_t level, ISurface*& out) = 0;
    virtual Result LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect(uint32_t level) = 0;

protected:
    ~ITexture() = default;
};

class ICubeTexture : public IBaseTexture {
public:
    virtual Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const = 0;
    virtual Result GetCubeMapSurface(CubeFace face, uint32_t level, ISurface*& out) = 0;
    virtual Result LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) = 0;
    virtual Result UnlockRect(CubeFace face, uint32_t level) = 0;

protected:
    ~ICubeTexture() = default;
};

// Vertex and index buffers. Lock takes a byte offset and size (size 0: to the end); locks nest and
// each needs its Unlock.
class IVertexBuffer : public IResource {
public:
    virtual BufferDesc GetDesc() const = 0;
    virtual Result Lock(uint32_t offset, uint32_t size, void*& out, uint32_t flags) = 0;
    virtual Result Unlock() = 0;

protected:
    ~IVertexBuffer() = default;
};

class IIndexBuffer : public IResource {
public:
    virtual BufferDesc GetDesc() const = 0;
    virtual Result Lock(uint32_t offset, uint32_t size, void*& out, uint32_t flags) = 0;
    virtual Result Unlock() = 0;

protected:
    ~IIndexBuffer() = default;
};

class IVertexDeclaration : public IObject {
public:
    // The elements without the end marker.
    virtual uint32_t GetElementCount() const = 0;
    virtual const VertexElement* GetElements() const = 0;

protected:
    ~IVertexDeclaration() = default;
};

// A saved copy of the device's values (render, sampler and stage states, transforms, viewport,
// scissor, clip planes, shader constants, stream frequencies); Apply writes them back. Bindings of
// resources are not part of it.
class IStateBlock : public IObject {
public:
    virtual Result Capture() = 0;
    virtual Result Apply() = 0;

protected:
    ~IStateBlock() = default;
};

// Compiled shader code; which language it holds is the back end's business.
class IShader : public IObject {
public:
    virtual bool IsPixelShader() const = 0;

protected:
    ~IShader() = default;
};

// Large on purpose: the device's whole surface, as the renderer above is written against it; each
// back end implements all of it, and a cut would spread one device's state over several objects.
class IDevice : public IObject {
public:
    // Loss and presentation.
    virtual Result TestCooperativeLevel() = 0;
    virtual Result Reset(const PresentParams& params) = 0;
    virtual Result Present() = 0;
    virtual Result GetDeviceCaps(Caps& out) const = 0;
    virtual Result GetDisplayMode(DisplayMode& out) const = 0;
    // Bytes of video memory not yet taken (a coarse answer, as the hardware gives it).
    virtual uint32_t GetAvailableTextureMem() const = 0;
    virtual Result EvictManagedResources() = 0;
    // A counted reference to the back buffer; hold none across Reset.
    virtual Result GetBackBuffer(ISurface*& out) = 0;
    // Whether the display driver presents this device's frames in stereo; false where it has no
    // stereo of its own.
    virtual bool IsStereoActive() const = 0;

    // Resources. levels 0 means the full chain down to 1 x 1.
    virtual Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, Format format,
                                 Pool pool, ITexture*& out) = 0;
    virtual Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                                     ICubeTexture*& out) = 0;
    virtual Result CreateVertexBuffer(uint32_t length, uint32_t usage, Pool pool, IVertexBuffer*& out) = 0;
    virtual Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool, IIndexBuffer*& out) = 0;
    virtual Result CreateRenderTarget(uint32_t width, uint32_t height, Format format, MultisampleType multisample,
                                      uint32_t quality, bool lockable, ISurface*& out) = 0;
    virtual Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                             MultisampleType multisample, uint32_t quality, bool discard,
                                             ISurface*& out) = 0;
    virtual Result CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format, Pool pool,
                                               ISurface*& out) = 0;
    // elements ends with kDeclEnd.
    virtual Result CreateVertexDeclaration(const VertexElement* elements, IVertexDeclaration*& out) = 0;
    virtual Result CreateStateBlock(StateBlockType type, IStateBlock*& out) = 0;
    virtual Result CreateVertexShader(const void* code, size_t size, IShader*& out) = 0;
    virtual Result CreatePixelShader(const void* code, size_t size, IShader*& out) = 0;

    // Copies between surfaces. UpdateSurface: system memory into the default pool, same format;
    // GetRenderTargetData: a render target into an equal system-memory surface; StretchRect:
    // between rectangles (null: whole surface) of equal format, into a render target.
    virtual Result UpdateSurface(ISurface* source, const Rect* sourceRect, ISurface* dest, int32_t destX,
                                 int32_t destY) = 0;
    virtual Result GetRenderTargetData(ISurface* renderTarget, ISurface* dest) = 0;
    virtual Result StretchRect(ISurface* source, const Rect* sourceRect, ISurface* dest, const Rect* destRect,
                               TextureFilter filter) = 0;

    // Targets. Setting target 0 sets the viewport to the whole target.
    virtual Result SetRenderTarget(uint32_t index, ISurface* target) = 0;
    virtual Result GetRenderTarget(uint32_t index, ISurface*& out) = 0;
    virtual Result SetDepthStencilSurface(ISurface* surface) = 0;
    virtual Result GetDepthStencilSurface(ISurface*& out) = 0;

    // Scenes and clears. rects may be null (count 0): the whole viewport.
    virtual Result BeginScene() = 0;
    virtual Result EndScene() = 0;
    virtual Result Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t colour, float z,
                         uint32_t stencil) = 0;

    // States.
    virtual Result SetRenderState(RenderState state, uint32_t value) = 0;
    virtual Result GetRenderState(RenderState state, uint32_t& out) const = 0;
    virtual Result SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) = 0;
    virtual Result GetSamplerState(uint32_t sampler, SamplerState state, uint32_t& out) const = 0;
    virtual Result SetTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) = 0;
    virtual Result GetTextureStageState(uint32_t stage, TextureStageState state, uint32_t& out) const = 0;
    virtual Result SetTransform(TransformState which, const Matrix& m) = 0;
    virtual Result GetTransform(TransformState which, Matrix& out) const = 0;
    virtual Result SetViewport(const Viewport& viewport) = 0;
    virtual Result GetViewport(Viewport& out) const = 0;
    virtual Result SetScissorRect(const Rect& rect) = 0;
    virtual Result SetClipPlane(uint32_t index, const float plane[4]) = 0;
    virtual Result SetTexture(uint32_t sampler, IBaseTexture* texture) = 0;
    virtual Result SetVertexShader(IShader* shader) = 0;
    virtual Result SetPixelShader(IShader* shader) = 0;
    // count float4 registers from start.
    virtual Result SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
    virtual Result SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;

    // Geometry.
    virtual Result SetVertexDeclaration(IVertexDeclaration* declaration) = 0;
    virtual Result SetStreamSource(uint32_t stream, IVertexBuffer* buffer, uint32_t offset, uint32_t stride) = 0;
    // StreamFreq::IndexedData | instances on the geometry stream, StreamFreq::InstanceData | 1 on
    // the instance stream; 1 switches instancing off.
    virtual Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) = 0;
    virtual Result SetIndices(IIndexBuffer* buffer) = 0;

    // Draws, inside a scene.
    virtual Result DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount) = 0;
    virtual Result DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                        uint32_t startIndex, uint32_t primitiveCount) = 0;
    // Vertices from memory; stream 0 is unbound afterwards.
    virtual Result DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices,
                                   uint32_t stride) = 0;

protected:
    ~IDevice() = default;
};

class IAdapter : public IObject {
public:
    virtual Result GetIdentifier(AdapterIdentifier& out) const = 0;
    virtual Result GetCaps(Caps& out) const = 0;
    virtual Result GetDisplayMode(DisplayMode& out) const = 0;
    // Ok when a resource of the type, usage and format can be made on a display of adapterFormat;
    // NotAvailable otherwise.
    virtual Result CheckDeviceFormat(Format adapterFormat, uint32_t usage, ResourceType type, Format format) const = 0;
    // Ok with the number of quality levels, NotAvailable when the format has no such multisampling.
    virtual Result CheckDeviceMultiSampleType(Format format, bool windowed, MultisampleType type,
                                              uint32_t* qualityLevels) const = 0;
    // The video memory in bytes the adapter offers; it bounds every byte its devices hold.
    virtual uint64_t GetVideoMemory() const = 0;
    // The calling thread becomes the device thread. window is the back end's window handle (unused
    // by the recording back end).
    virtual Result CreateDevice(DeviceType type, void* window, const PresentParams& params, IDevice*& out) = 0;

protected:
    ~IAdapter() = default;
};

}  // namespace D3D9
