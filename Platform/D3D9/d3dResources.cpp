// Counted objects of a device; their rules live in the front.
#include "Platform/D3D9/d3dResources.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dFront.h"

namespace D3D9 {

namespace {

// From this size on a device's bytes are mapped. The address checker of the test builds watches
// only what the allocator hands out, so there every size comes from it.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kMappedDeviceBytesFrom = UINT64_MAX;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is tested in an #if of its own: a compiler without it could not parse the call,
// even behind a defined() on the same line.
constexpr uint64_t kMappedDeviceBytesFrom = UINT64_MAX;
#else
// 1 MiB. Anonymous mappings arrive zeroed by the system, so large images need no explicit clearing
// pass.
constexpr uint64_t kMappedDeviceBytesFrom = uint64_t(1) << 20;
#endif
#else
constexpr uint64_t kMappedDeviceBytesFrom = uint64_t(1) << 20;
#endif

}  // namespace

void FreeDeviceBytes::operator()(uint8_t* bytes) const {
    // mapped is the length of the mapping and 0 for memory from calloc. The two kinds can't be
    // mixed up: munmap needs the length given to mmap, and free accepts only the allocator's
    // pointers.
    if (mapped) munmap(bytes, mapped);
    else std::free(bytes);
}

DeviceBytes AllocateZeroedBytes(uint64_t size) {
    // Matters where size_t is 32 bits: the casts below would otherwise cut the size and hand out
    // too small a block.
    if (size > SIZE_MAX) return nullptr;
    if (size >= kMappedDeviceBytesFrom) {
        void* mapping = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null, so it is translated to the null
        // that callers test for.
        if (mapping == MAP_FAILED) return nullptr;
        return DeviceBytes(static_cast<uint8_t*>(mapping), FreeDeviceBytes{size_t(size)});
    }
    // A size of 0 asks for one byte, since calloc(0) may return null and would look like running
    // out of memory. No length goes to the deleter, so release ends in std::free.
    return DeviceBytes(static_cast<uint8_t*>(std::calloc(size ? size_t(size) : 1, 1)));
}

namespace {
const char* PoolName(Pool pool) {
    switch (pool) {
    case Pool::Default: return "DEFAULT";
    case Pool::Managed: return "MANAGED";
    case Pool::SystemMem: return "SYSTEMMEM";
    case Pool::Scratch: return "SCRATCH";
    }
    // Reached only by a value outside the enum; leaving out a default case lets the compiler warn
    // when a pool is added without a name.
    return "UNKNOWN POOL";
}

// Common text for the Describe methods. extra is appended directly after the size, so it has to
// bring its own leading space. Text beyond the buffer is cut off.
std::string Line(const char* kind, Pool pool, Format format, uint32_t width, uint32_t height, const char* extra = "") {
    char text[160];
    std::snprintf(text, sizeof text, "%s %s %s %ux%u%s", kind, PoolName(pool), FormatName(format), width, height,
                  extra);
    return text;
}
}  // namespace

CObjectCore::CObjectCore(CDeviceFront* device, ResourceType type, Pool pool) : device(device), type(type), pool(pool) {}

uint32_t CObjectCore::AddRefCore() {
    // An object whose device is gone has no thread to check against and is simply counted.
    if (device && !device->OnDeviceThread()) {
        (void)device->Violation("AddRef");  // counted; the count stays as it was
        return refs;
    }
    if (refs == 0) {
        if (device) device->ReleaseBelowZero(*this);  // a released object is not brought back
        return 0;
    }
    return ++refs;
}

uint32_t CObjectCore::ReleaseCore() {
    if (device && !device->OnDeviceThread()) {
        (void)device->Violation("Release");  // counted; the count stays as it was
        return refs;
    }
    if (refs == 0) {
        if (device) device->ReleaseBelowZero(*this);
        return 0;
    }
    // Past this point the object may already be deleted, so the function returns a literal 0 and
    // must not read refs or any other member after OnLastRelease.
    if (--refs > 0) return refs;
    OnLastRelease();
    return 0;
}

void CObjectCore::OnLastRelease() {
    if (device) {
        device->Destroy(*this);
    } else {
        delete this;  // its device is gone; nothing else refers to it
    }
}

std::string CObjectCore::Describe() const { return Line("object", pool, Format::Unknown, 0, 0); }

// Direct3D 9 can't reset a device while default-pool resources are alive. State blocks block it
// whatever their pool, so they are tested first; declarations and shaders survive a reset and are
// exempt.
bool CObjectCore::BlocksReset() const {
    if (type == ResourceType::StateBlock) return true;
    return pool == Pool::Default && type != ResourceType::VertexDeclaration && type != ResourceType::Shader;
}

CSurface::CSurface(CObjectCore& owner, const SurfaceDesc& desc, bool lockable)
    : owner(owner), desc(desc), lockable(lockable) {
    const FormatInfo info = DescribeFormat(desc.format);
    // The layout is worked out once from the description; the bytes themselves are allocated later
    // by the device. For compressed formats info.bytes counts a block and not a pixel, so
    // bytesPerPixel is set to 0 to keep per-pixel code away.
    pitch = RowPitch(desc.format, desc.width);
    size = ImageBytes(desc.format, desc.width, desc.height);
    bytesPerPixel = info.compressed ? 0 : info.bytes;
}

bool CSurface::IsDepth() const { return DescribeFormat(desc.format).depth; }

Result CSurface::LockRect(LockedRect& out, const Rect* rect, uint32_t flags) {
    // A surface can outlive its device; locks then fail cleanly instead of following a null
    // pointer. UnlockRect does the same.
    if (!owner.device) return Result::InvalidCall;
    return owner.device->LockImage(*this, out, rect, flags);
}

Result CSurface::UnlockRect() {
    if (!owner.device) return Result::InvalidCall;
    return owner.device->UnlockImage(*this);
}

CSurfaceObject::CSurfaceObject(CDeviceFront* device, const SurfaceDesc& desc, bool lockable)
    : TObject(device, ResourceType::Surface, desc.pool), surface(*this, desc, lockable) {}

std::string CSurfaceObject::Describe() const {
    const SurfaceDesc& d = surface.desc;
    // Render target is tested first, so a surface with both usage bits is described as one.
    const char* kind = d.usage & Usage::RenderTarget   ? "render target"
                       : d.usage & Usage::DepthStencil ? "depth surface"
                                                       : "surface";
    return Line(kind, pool, d.format, d.width, d.height);
}

std::string CTextureBase::DescribeLevels(const char* kind, const CObjectCore& core) const {
    // The first surface is level 0 of face 0, so the size shown is the full one. The list must not
    // be empty.
    const SurfaceDesc& d = surfaces.front()->desc;
    char extra[32];
    std::snprintf(extra, sizeof extra, " levels %u", levels);
    return Line(kind, core.pool, d.format, d.width, d.height, extra);
}

CSurface* CTextureBase::Level(uint32_t face, uint32_t level) const {
    // Both indices are checked, because a level past the end would otherwise land in the next
    // face.
    if (face >= faces || level >= levels) return nullptr;
    // Surfaces are stored face by face: with 4 levels, face 2 level 1 is at 2 * 4 + 1 = 9.
    return surfaces[face * levels + level].get();
}

namespace {
// The level's surface of a texture of this device, or null with the refusal given.
template <class Texture>
CSurface* LevelOf(Texture& texture, uint32_t face, uint32_t level, Result& refusal) {
    // Set up front for the case of a texture whose device is gone. It keeps this value on success
    // too, so callers may read refusal only when the returned pointer is null.
    refusal = Result::InvalidCall;
    if (!texture.device) return nullptr;
    if (!texture.device->OnDeviceThread()) {
        refusal = texture.device->Violation("texture level");
        return nullptr;
    }
    CSurface* surface = texture.Level(face, level);
    if (!surface) refusal = texture.device->Refuse("texture level", "no such level");
    return surface;
}

Result Hand(CSurface* surface, ISurface*& out) {
    out = surface;
    // The reference belongs to the caller, who has to release it.
    surface->AddRef();
    return Result::Ok;
}
}  // namespace

Result CTexture::GetLevelDesc(uint32_t level, SurfaceDesc& out) const {
    // Reads only the description, so it needs neither the device nor its thread and still works
    // once the device is gone.
    if (level >= levels) return Result::InvalidCall;
    out = surfaces[level]->desc;
    return Result::Ok;
}

Result CTexture::GetSurfaceLevel(uint32_t level, ISurface*& out) {
    Result refusal;
    // On refusal out is not written; only Hand sets it.
    CSurface* surface = LevelOf(*this, 0, level, refusal);
    return surface ? Hand(surface, out) : refusal;
}

Result CTexture::LockRect(uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) {
    Result refusal;
    CSurface* surface = LevelOf(*this, 0, level, refusal);
    return surface ? surface->LockRect(out, rect, flags) : refusal;
}

Result CTexture::UnlockRect(uint32_t level) {
    Result refusal;
    CSurface* surface = LevelOf(*this, 0, level, refusal);
    return surface ? surface->UnlockRect() : refusal;
}

void CTexture::FreeStorage() {
    // Drops the pixels but keeps the surface objects, so surface pointers already given out stay
    // valid and their description and pitch can still be read.
    for (auto& s : surfaces) s->bytes.reset();
}

Result CCubeTexture::GetLevelDesc(uint32_t level, SurfaceDesc& out) const {
    if (level >= levels) return Result::InvalidCall;
    // Indexing by level alone reads the entry of face 0.
    out = surfaces[level]->desc;
    return Result::Ok;
}

Result CCubeTexture::GetCubeMapSurface(CubeFace face, uint32_t level, ISurface*& out) {
    Result refusal;
    // A face outside the enum, even a negative one, becomes a number too large for Level and is
    // refused as a missing level.
    CSurface* surface = LevelOf(*this, uint32_t(face), level, refusal);
    return surface ? Hand(surface, out) : refusal;
}

Result CCubeTexture::LockRect(CubeFace face, uint32_t level, LockedRect& out, const Rect* rect, uint32_t flags) {
    Result refusal;
    CSurface* surface = LevelOf(*this, uint32_t(face), level, refusal);
    return surface ? surface->LockRect(out, rect, flags) : refusal;
}

Result CCubeTexture::UnlockRect(CubeFace face, uint32_t level) {
    Result refusal;
    CSurface* surface = LevelOf(*this, uint32_t(face), level, refusal);
    return surface ? surface->UnlockRect() : refusal;
}

void CCubeTexture::FreeStorage() {
    for (auto& s : surfaces) s->bytes.reset();
}

template <class Interface>
TBuffer<Interface>::TBuffer(CDeviceFront* device, const BufferDesc& desc)
    : TResource<Interface>(device, desc.type, desc.pool) {
    // Only the description is stored; memory is attached later through the device's
    // AllocateBuffer.
    data.desc = desc;
}

template <class Interface>
Result TBuffer<Interface>::Lock(uint32_t offset, uint32_t size, void*& out, uint32_t flags) {
    if (!this->device) return Result::InvalidCall;
    return this->device->LockBuffer(*this, data, offset, size, out, flags);
}

template <class Interface>
Result TBuffer<Interface>::Unlock() {
    if (!this->device) return Result::InvalidCall;
    return this->device->UnlockBuffer(*this, data);
}

template <class Interface>
std::string TBuffer<Interface>::Describe() const {
    const bool vertices = data.desc.type == ResourceType::VertexBuffer;
    char text[120];
    std::snprintf(text, sizeof text, "%s %s %s %u bytes", vertices ? "vertex buffer" : "index buffer",
                  PoolName(this->pool), FormatName(data.desc.format), data.desc.size);
    return text;
}

// The member templates are defined in this source file, so other files can link only against the
// instances made here. A new buffer interface needs its own line.
template class TBuffer<IVertexBuffer>;
template class TBuffer<IIndexBuffer>;

CVertexDeclaration::CVertexDeclaration(CDeviceFront* device, std::vector<VertexElement> list)
    : TObject(device, ResourceType::VertexDeclaration, Pool::SystemMem), elements(std::move(list)) {
    // One bit per stream in use: elements on streams 0, 0 and 2 give 0b101. It loops over elements
    // because list has been moved from, and stream must be below 32 for the shift to be defined.
    for (const VertexElement& e : elements) streamMask |= 1u << e.stream;
}

std::string CVertexDeclaration::Describe() const {
    return "vertex declaration of " + std::to_string(elements.size()) + " elements";
}

CShader::CShader(CDeviceFront* device, bool pixel, const void* bytes, size_t size)
    : TObject(device, ResourceType::Shader, Pool::SystemMem),
      pixel(pixel),
      code(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size) {}

std::string CShader::Describe() const {
    return std::string(pixel ? "pixel" : "vertex") + " shader of " + std::to_string(code.size()) + " bytes";
}

}  // namespace D3D9

namespace D3D9 {

void CopyImageBytes(const CSurface& from, const Rect& a, CSurface& to, int32_t x, int32_t y) {
    // Formats without memory have null bytes; copying from or to them does nothing.
    if (!from.bytes || !to.bytes) return;
    const FormatInfo info = DescribeFormat(from.desc.format);
    const uint32_t unit = info.compressed ? 4 : 1;  // pixels per stored column and row
    // Rounds up to whole blocks: a compressed area 10 pixels wide takes (10 + 3) / 4 = 3 blocks,
    // while with unit 1 the width is unchanged. The format comes from the source alone, so both
    // surfaces must share a layout.
    const uint64_t rowBytes = uint64_t((a.right - a.left + int32_t(unit) - 1) / int32_t(unit)) * info.bytes;
    const uint32_t rows = uint32_t((a.bottom - a.top + int32_t(unit) - 1) / int32_t(unit));
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* src =
            from.bytes.get() + (uint64_t(a.top) / unit + r) * from.pitch + uint64_t(a.left) / unit * info.bytes;
        uint8_t* dst = to.bytes.get() + (uint64_t(y) / unit + r) * to.pitch + uint64_t(x) / unit * info.bytes;
        // memmove because within one surface the source and destination spans of a row may
        // overlap.
        std::memmove(dst, src, rowBytes);
    }
}

}  // namespace D3D9
