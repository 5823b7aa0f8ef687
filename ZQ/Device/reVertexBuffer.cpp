// Vertex and index buffer handles and buffer fills.
#include "ZQ/Device/reVertexBuffer.h"

#include <cstring>

#include "QAR/memAlloc.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

using D3D9::Result;

namespace {

// Shared by every handle in the program and writable through GetBufferFillHooks. The handle
// destructors test each hook before calling it, so an unset one is skipped.
BufferFillHooks s_fillHooks;

D3D9::IDevice* Device() {
    // Looked up on every call rather than cached, so a missing render device gives null here and
    // the Activate methods log a failed call instead of dereferencing it.
    RenderDevice* rd = RenderDevice::Get();
    return rd ? rd->GetDevice() : nullptr;
}

bool IsDynamicUsage(uint32_t usage) { return (usage & D3D9::Usage::Dynamic) != 0; }

// A refusal of ours has no device code; the log still shows the call as invalid.
void* RefuseLock(const char* message) {
    LogRenderError(Result::InvalidCall, "%s", message);
    return nullptr;
}

}  // namespace

BufferFillHooks& GetBufferFillHooks() { return s_fillHooks; }

// Direct3D 9 accepts the discard and no-overwrite flags only on buffers created with dynamic
// usage, so a static buffer gets a plain lock whatever mode was asked for. An unknown mode also
// falls back to 0.
uint32_t LockFlagsFor(uint32_t mode, bool dynamic) {
    if (!dynamic) return 0;
    if (mode == LockMode::NoOverwrite) return D3D9::LockFlag::NoOverwrite;
    if (mode == LockMode::Discard) return D3D9::LockFlag::Discard;
    return 0;
}

// ---- VertexBuffer -------------------------------------------------------------------------------

VertexBuffer::VertexBuffer(const VertexBuffer& other) : m_name(other.m_name) { AttachFrom(other); }

VertexBuffer::~VertexBuffer() {
    // The hook runs first, while the handle still has its buffer and range, so work queued against
    // this address can be dropped before the handle goes away.
    if (s_fillHooks.cancelVertex) s_fillHooks.cancelVertex(this);
    FreeFromOwner();
    Release();
}

void VertexBuffer::FreeFromOwner() {
    // The owner is cleared before the call, so a nested FreeFromOwner finds none and Free is not
    // called twice. The buffer is still attached when the manager sees the handle.
    IVBManager* owner = m_owner;
    m_owner = nullptr;
    if (owner) owner->Free(this);
}

// Shares the device buffer and range under a reference of its own. The owner is not taken over, so
// only the original handle goes back to its manager.
void VertexBuffer::AttachFrom(const VertexBuffer& other) {
    Attach(other.m_buffer, other.m_offset, other.m_count, other.m_stride);
}

void VertexBuffer::Attach(D3D9::IVertexBuffer* buffer, int32_t offset, uint32_t count, uint32_t stride) {
    // The new reference first: re-attaching the buffer this handle alone holds must not free it.
    if (buffer) buffer->AddRef();
    // Runs for a null buffer too, which makes Attach(nullptr, ...) a way to empty the handle.
    Release();
    if (!buffer) return;
    m_offset = offset;
    m_count = count;
    m_stride = stride;
    m_dynamic = IsDynamicUsage(buffer->GetDesc().usage);
    m_buffer = buffer;
}

void VertexBuffer::Release() {
    // Tested on the buffer rather than the count: a range of no elements still holds its reference.
    if (!m_buffer) return;
    (void)m_buffer->Release();  // the count left is the device's business
    m_buffer = nullptr;
    m_offset = -1;
    m_count = 0;
    m_stride = 0;
}

void* VertexBuffer::Lock(uint32_t first, uint32_t, uint32_t mode) {
    if (!m_buffer || first >= m_count) return RefuseLock("VertexBuffer lock failed");
    void* base = nullptr;
    // Offset 0 and size 0 lock the whole device buffer, not just this range; the start of the
    // range is added to the returned pointer below.
    const Result r = m_buffer->Lock(0, 0, base, LockFlagsFor(mode, m_dynamic));
    if (D3D9::Failed(r)) {
        LogRenderError(r, "VertexBuffer lock failed");
        return nullptr;
    }
    // m_offset is in bytes and first in vertices: offset 256, first 3 and stride 32 give base +
    // 352.
    return static_cast<uint8_t*>(base) + m_offset + uint64_t(first) * m_stride;
}

void VertexBuffer::Unlock() {
    const Result r = m_buffer ? m_buffer->Unlock() : Result::InvalidCall;
    if (D3D9::Failed(r)) LogRenderError(r, "VertexBuffer unlock failed");
}

void VertexBuffer::Activate(uint32_t stream, uint32_t first, bool useOffset, uint32_t strideOverride) {
    const uint32_t stride = strideOverride ? strideOverride : m_stride;
    // The offset uses the handle's own stride even when strideOverride is set; the override only
    // reaches the device. On an empty handle the offset of -1 widens to a huge value, so the range
    // check below rejects it and the failure is logged.
    const uint64_t offset = useOffset ? uint64_t(m_offset) + uint64_t(first) * m_stride : 0;
    D3D9::IDevice* device = Device();
    Result r = Result::InvalidCall;
    if (device && offset <= UINT32_MAX) r = device->SetStreamSource(stream, m_buffer, uint32_t(offset), stride);
    if (D3D9::Failed(r)) LogRenderError(r, "VertexBuffer activation failed");
}

// ---- IndexBuffer --------------------------------------------------------------------------------

IndexBuffer::~IndexBuffer() {
    if (s_fillHooks.cancelIndex) s_fillHooks.cancelIndex(this);
    Release();
}

void IndexBuffer::Attach(D3D9::IIndexBuffer* buffer, int32_t start, uint32_t count) {
    // The new reference first, as for vertex buffers.
    if (buffer) buffer->AddRef();
    if (m_buffer) (void)m_buffer->Release();
    m_buffer = buffer;
    m_start = buffer ? start : -1;
    m_count = buffer ? count : 0;
    m_dynamic = buffer && IsDynamicUsage(buffer->GetDesc().usage);
}

void IndexBuffer::Release() {
    // The manager is told before the reference is dropped, so it still sees the buffer and range.
    // Unlike VertexBuffer::Release, this also ends the tie to the owner.
    IIBManager* owner = m_owner;
    m_owner = nullptr;
    if (owner) owner->Free(this);
    if (m_buffer) (void)m_buffer->Release();
    m_buffer = nullptr;
    m_count = 0;
    m_start = -1;
}

void* IndexBuffer::Lock(uint32_t first, uint32_t count, uint32_t mode) {
    // Indices are 16-bit, hence the factor 2, while m_start is already in bytes: start 100 and
    // first 6 give 112. The sum is 64-bit so that it cannot wrap before the check.
    const uint64_t byteOffset = uint64_t(uint32_t(m_start)) + uint64_t(first) * 2;
    // The end of the request is checked as well as its start: with m_count 12, first 10 and count
    // 3 reach 13 and are refused.
    if (!m_buffer || uint64_t(first) + count > m_count || byteOffset > UINT32_MAX)
        return RefuseLock("IndexBuffer lock failed");
    void* out = nullptr;
    const Result r = m_buffer->Lock(uint32_t(byteOffset), count * 2, out, LockFlagsFor(mode, m_dynamic));
    if (D3D9::Failed(r)) {
        LogRenderError(r, "IndexBuffer lock failed");
        return nullptr;
    }
    return out;
}

void IndexBuffer::Unlock() {
    const Result r = m_buffer ? m_buffer->Unlock() : Result::InvalidCall;
    if (D3D9::Failed(r)) LogRenderError(r, "IndexBuffer unlock failed");
}

// Binds the whole device buffer. m_start is not passed on, so a draw call has to account for it
// itself.
void IndexBuffer::Activate() {
    D3D9::IDevice* device = Device();
    const Result r = device ? device->SetIndices(m_buffer) : Result::InvalidCall;
    if (D3D9::Failed(r)) LogRenderError(r, "IndexBuffer activation failed");
}

IndexBuffer& AttachSharedIndexBuffer(const IndexBuffer& other) {
    // One handle serves all callers: each call re-points it, and references returned earlier then
    // see the new range. It keeps its buffer referenced until the next call replaces it.
    static IndexBuffer shared;
    shared.Attach(other.GetDeviceBuffer(), other.GetStart(), other.GetCount());
    return shared;
}

// ---- fills --------------------------------------------------------------------------------------

namespace {

// memcpy wants real pointers even for no bytes; an empty fill may have none.
void CopyBytes(void* dest, const void* source, uint64_t bytes) {
    if (bytes) std::memcpy(dest, source, bytes);
}

// Sets everything but the target buffer, which the two callers add. On false, out is left
// untouched.
bool MakeFill(BufferFill& out, uint64_t bytes, uint32_t count, const void* data, FillOwnership ownership) {
    const void* source = data;
    if (ownership == FillOwnership::Copy) {
        // The allocator takes a 32-bit size, and a cast would silently shorten a larger one:
        // 100000 vertices of 65536 bytes need 6553600000 bytes and are refused.
        if (bytes > UINT32_MAX) return false;
        void* copy = bytes ? QAR::GlobalAllocator()->Alloc(uint32_t(bytes)) : nullptr;
        if (bytes && !copy) return false;
        CopyBytes(copy, data, bytes);
        source = copy;
    }
    out.lockMode = LockMode::NoOverwrite;
    out.data = source;
    // Any mode but Caller makes the fill responsible for the memory, so a pointer handed over
    // without a copy must come from the global allocator, which later frees it. An empty copy has
    // a null source and owns nothing.
    out.ownsData = ownership != FillOwnership::Caller && source;
    out.first = 0;
    out.count = count;
    return true;
}

}  // namespace

bool MakeVertexBufferFill(BufferFill& out, VertexBuffer* buffer, uint32_t count, const void* data,
                          FillOwnership ownership) {
    // The stride is read here to size the copy and again in ExecuteBufferFill, so the buffer must
    // keep the same stride in between.
    if (!MakeFill(out, uint64_t(count) * buffer->GetStride(), count, data, ownership)) return false;
    out.vertexBuffer = buffer;
    out.indexBuffer = nullptr;
    return true;
}

bool MakeIndexBufferFill(BufferFill& out, IndexBuffer* buffer, uint32_t count, const void* data,
                         FillOwnership ownership) {
    if (!MakeFill(out, uint64_t(count) * 2, count, data, ownership)) return false;
    out.vertexBuffer = nullptr;
    out.indexBuffer = buffer;
    return true;
}

// Clearing the pointers and the flag makes a second call do nothing, and a discarded fill no
// longer refers to a buffer.
void DiscardBufferFill(BufferFill& fill) {
    if (fill.ownsData) QAR::GlobalAllocator()->Free(const_cast<void*>(fill.data));
    fill.data = nullptr;
    fill.ownsData = false;
    fill.vertexBuffer = nullptr;
    fill.indexBuffer = nullptr;
}

bool ExecuteBufferFill(BufferFill& fill) {
    if (VertexBuffer* vb = fill.vertexBuffer) {
        // The whole fill must lie in the range: the lock alone only checks its first element.
        void* dest = uint64_t(fill.first) + fill.count <= vb->GetCount()
                         ? vb->Lock(fill.first, fill.count, fill.lockMode)
                         : RefuseLock("VertexBuffer lock failed");
        if (dest) {
            CopyBytes(dest, fill.data, uint64_t(fill.count) * vb->GetStride());
            vb->Unlock();
        }
    } else if (IndexBuffer* ib = fill.indexBuffer) {
        if (void* dest = ib->Lock(fill.first, fill.count, LockMode::NoOverwrite)) {
            CopyBytes(dest, fill.data, uint64_t(fill.count) * 2);
            ib->Unlock();
        }
    }
    // Reached after a refused range or failed lock as well, so owned data is freed on every path
    // and the fill cannot be run twice.
    DiscardBufferFill(fill);
    return true;
}

}  // namespace ZQ
