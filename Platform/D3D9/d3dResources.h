// The device's counted objects as the front keeps them for every back end: the count, the pool and
// the bytes a lock hands out, the lock state, and a link to the device that made them. The device's
// rules (locks, sizes, the device thread) are the front's; these objects hand their calls to it.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"

namespace D3D9 {

class CDeviceFront;

// The bytes a device keeps of an image or buffer in memory, zeroed. Large ones are mapped from the
// system, whose pages cost nothing until they are touched: a back end pays for the images it fills,
// not for the many it only holds (the recording device never reads most of its textures).
struct FreeDeviceBytes {
    size_t mapped = 0;  // the mapping's length; 0 for bytes from the allocator
    void operator()(uint8_t* bytes) const;
};
using DeviceBytes = std::unique_ptr<uint8_t[], FreeDeviceBytes>;
// size zeroed bytes (one for a size of 0, so that only a failure gives null).
DeviceBytes AllocateZeroedBytes(uint64_t size);

// What every object of a device shares: its count, kind, pool, the bytes it holds against the
// video budget, and its device (null once the device is gone: every call is then refused).
class CObjectCore {
public:
    CObjectCore(CDeviceFront* device, ResourceType type, Pool pool);
    virtual ~CObjectCore() = default;
    CObjectCore(const CObjectCore&) = delete;
    CObjectCore& operator=(const CObjectCore&) = delete;

    uint32_t AddRefCore();
    uint32_t ReleaseCore();
    // "texture DEFAULT A8R8G8B8 256x256 levels 9", for the logs.
    virtual std::string Describe() const;
    // Drops the bytes, when the object dies or its device goes.
    virtual void FreeStorage() {}
    // The count reached zero: the device takes the object back (or it frees itself when its device
    // is gone).
    virtual void OnLastRelease();
    // A default-pool resource or a state block: Reset is refused while one lives.
    bool BlocksReset() const;

    CDeviceFront* device;
    const ResourceType type;
    const Pool pool;
    uint32_t id = 0;       // serial number of the device, for records and logs
    size_t liveIndex = 0;  // place in the device's list of live objects
    uint32_t refs = 1;
    uint64_t budgetBytes = 0;  // what the object holds against the video budget
    bool internal = false;     // made by the device itself (back buffer, automatic depth)
};

template <class Interface>
class TObject : public Interface, public CObjectCore {
public:
    TObject(CDeviceFront* device, ResourceType type, Pool pool) : CObjectCore(device, type, pool) {}
    uint32_t AddRef() override { return AddRefCore(); }
    uint32_t Release() override { return ReleaseCore(); }
};

template <class Interface>
class TResource : public TObject<Interface> {
public:
    using TObject<Interface>::TObject;
    ResourceType GetType() const override { return this->type; }
    Pool GetPool() const override { return this->pool; }
};

// One image: a standalone surface, a texture level or a cube face level. Its counts are its
// owner's.
class CSurface final : public ISurface {
public:
    CSurface(CObjectCore& owner, const SurfaceDesc& desc, bool lockable);
    uint32_t AddRef() override { return owner.AddRefCore(); }
    uint32_t Release() override { return owner.ReleaseCore(); }
    ResourceType GetType() const override { return ResourceType::Surface; }
    Pool GetPool() const override { return desc.pool; }
    SurfaceDesc GetDesc() const override { return desc; }
    Result LockRect(LockedRect& out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect() override;

    uint8_t* Pixel(uint32_t x, uint32_t y) { return bytes.get() + y * pitch + x * bytesPerPixel; }
    bool IsDepth() const;

    CObjectCore& owner;
    const SurfaceDesc desc;
    const bool lockable;
    uint32_t id = 0;
    uint64_t pitch = 0;
    uint64_t size = 0;
    uint32_t bytesPerPixel = 0;  // 0 for block-compressed and memoryless formats
    DeviceBytes bytes;
    bool locked = false;
    Rect lockArea;           // what the open (or last) lock covers
    uint32_t lockFlags = 0;  // and its flags
};

// Copies the rectangle a of from (checked to lie in both, same format; whole blocks when
// compressed) to (x, y) of to, when both hold bytes.
void CopyImageBytes(const CSurface& from, const Rect& a, CSurface& to, int32_t x, int32_t y);

class CSurfaceObject final : public TObject<IResource> {
public:
    CSurfaceObject(CDeviceFront* device, const SurfaceDesc& desc, bool lockable);
    ResourceType GetType() const override { return ResourceType::Surface; }
    Pool GetPool() const override { return pool; }
    std::string Describe() const override;
    void FreeStorage() override { surface.bytes.reset(); }
    CSurface surface;
};

// The levels of a texture, or the faces times levels of a cube texture (face-major).
class CTextureBase {
public:
    std::string DescribeLevels(const char* kind, const CObjectCore& core) const;
    CSurface* Level(uint32_t face, uint32_t level) const;
    std::vector<std::unique_ptr<CSurface>> surfaces;
    uint32_t levels = 0;  // the levels callers see
    uint32_t chain = 0;   // the levels the device keeps: all of them for automatic mipmaps
    uint32_t faces = 1;
};

class CTexture final : public TResource<ITexture>, public CTextureBase {
public:
    CTexture(CDeviceFront* device, Pool pool) : TResource(device, ResourceType::Texture, pool) {}
    uint32_t GetLevelCount() const override { return levels; }
    Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const override;
    Result GetSurfaceLevel(uint32_t level, ISurface*& out) override;
    Result LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect(uint32_t level) override;
    std::string Describe() const override { return DescribeLevels("texture", *this); }
    void FreeStorage() override;
};

class CCubeTexture final : public TResource<ICubeTexture>, public CTextureBase {
public:
    CCubeTexture(CDeviceFront* device, Pool pool) : TResource(device, ResourceType::CubeTexture, pool) {}
    uint32_t GetLevelCount() const override { return levels; }
    Result GetLevelDesc(uint32_t level, SurfaceDesc& out) const override;
    Result GetCubeMapSurface(CubeFace face, uint32_t level, ISurface*& out) override;
    Result LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) override;
    Result UnlockRect(CubeFace face, uint32_t level) override;
    std::string Describe() const override { return DescribeLevels("cube texture", *this); }
    void FreeStorage() override;
};

// The bytes and lock count of a vertex or index buffer.
struct BufferData {
    BufferDesc desc;
    DeviceBytes bytes;
    uint32_t locks = 0;
    // While locked: the bytes the locks may write (dirtyBegin to dirtyEnd; empty when equal) and
    // their Discard and NoOverwrite flags.
    uint32_t dirtyBegin = 0, dirtyEnd = 0;
    uint32_t lockFlags = 0;
};

template <class Interface>
class TBuffer final : public TResource<Interface> {
public:
    TBuffer(CDeviceFront* device, const BufferDesc& desc);
    BufferDesc GetDesc() const override { return data.desc; }
    Result Lock(uint32_t offset, uint32_t size, void*& out, uint32_t flags) override;
    Result Unlock() override;
    std::string Describe() const override;
    void FreeStorage() override { data.bytes.reset(); }
    BufferData data;
};
using CVertexBuffer = TBuffer<IVertexBuffer>;
using CIndexBuffer = TBuffer<IIndexBuffer>;

class CVertexDeclaration final : public TObject<IVertexDeclaration> {
public:
    CVertexDeclaration(CDeviceFront* device, std::vector<VertexElement> elements);
    uint32_t GetElementCount() const override { return uint32_t(elements.size()); }
    const VertexElement* GetElements() const override { return elements.data(); }
    std::string Describe() const override;
    // Bit s set when the declaration reads stream s.
    uint32_t streamMask = 0;
    std::vector<VertexElement> elements;
};

class CShader final : public TObject<IShader> {
public:
    CShader(CDeviceFront* device, bool pixel, const void* code, size_t size);
    bool IsPixelShader() const override { return pixel; }
    std::string Describe() const override;
    const bool pixel;
    std::vector<uint8_t> code;
};

}  // namespace D3D9
