// The upload step of the file-kind meshes and animations.
#include "ZQ/Mesh/reMeshUpload.h"

#include <cstring>

#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

// Moves a mesh's vertex and index bytes from CPU memory into device buffer ranges, and keeps the
// device objects its kind needs for that. Prepare takes over the arrays; Upload then allocates
// ranges from the lists, copies the bytes in and empties the arrays. An atomic state leaves
// pending for uploaded or failed, and a failure releases both ranges so that no half-filled mesh
// remains.
void MeshUpload::Prepare(std::vector<uint8_t> vertices, uint32_t stride, std::vector<uint16_t> indices,
                         const char* file) {
    m_vertices = std::move(vertices);
    m_indices = std::move(indices);
    m_stride = stride;
    m_file = file ? file : "";
}

bool MeshUpload::Fits(const char* owner, const char* file, uint64_t vertexBytes, uint64_t indexBytes) {
    // Vertices and indices are held to the limit separately, and a size exactly at it still fits.
    if (vertexBytes <= ChunkBook::kMaxOwnChunkBytes && indexBytes <= ChunkBook::kMaxOwnChunkBytes) return true;
    LogRenderError(D3D9::Result::Ok,
                   "%s '%s' is too large to upload (%u Kb of vertices, %u Kb of indices, at most %u Kb)", owner,
                   file ? file : "", unsigned(vertexBytes / 1024), unsigned(indexBytes / 1024),
                   unsigned(ChunkBook::kMaxOwnChunkBytes / 1024));
    return false;
}

bool MeshUpload::HoldsDeviceData() const {
    return m_vertexBuffer.GetDeviceBuffer() != nullptr || m_indexBuffer.GetDeviceBuffer() != nullptr;
}

// A vertex range already filled is released too when the index step fails. A null what skips the
// message, because the failed lock has been logged by then.
bool MeshUpload::Fail(const char* owner, const char* what, uint64_t bytes) {
    m_vertexBuffer.Release();
    m_indexBuffer.Release();
    m_vertices = {};
    m_indices = {};
    if (what)
        LogRenderError(D3D9::Result::Ok, "%s '%s': Failed to allocate %s %s %s buffer (%u Kb)", owner, m_file.c_str(),
                       "MANAGED", "WRITEONLY", what, unsigned(bytes / 1024));
    m_state.store(kFailed, std::memory_order_release);
    return false;
}

namespace {

template <class Buffer>
bool FillRange(Buffer& buffer, uint32_t count, const void* data, size_t bytes) {
    // Lock counts in elements (vertices or indices), the copy below in bytes.
    void* p = buffer.Lock(0, count, LockMode::NoOverwrite);
    if (!p) return false;  // the handle logged the failed lock
    std::memcpy(p, data, bytes);
    buffer.Unlock();
    return true;
}

}  // namespace

bool MeshUpload::Upload(VertexBufferList* vertexList, IndexBufferList* indexList, const char* owner) {
    // Only a pending upload does any work, so a failed one is not tried again.
    if (m_state.load(std::memory_order_acquire) != kPending) return IsUploaded();
    // A stride of 0 counts as no vertices, which also avoids a division by zero.
    const uint32_t vertices = m_stride ? uint32_t(m_vertices.size() / m_stride) : 0;
    const uint32_t indices = uint32_t(m_indices.size());
    if (vertices) {
        if (!vertexList || !vertexList->Allocate(m_vertexBuffer, vertices, m_stride, 0))
            return Fail(owner, "vertex", m_vertices.size());
        if (!FillRange(m_vertexBuffer, vertices, m_vertices.data(), m_vertices.size())) return Fail(owner, nullptr, 0);
    }
    if (indices) {
        if (!indexList || !indexList->Allocate(m_indexBuffer, indices, 0)) {
            // Records that the index range was what could not be had, which the failed state alone
            // does not tell.
            m_indicesRefused = true;
            // Indices are 16-bit: 3000 of them are reported as 6000 bytes.
            return Fail(owner, "index", m_indices.size() * 2);
        }
        if (!FillRange(m_indexBuffer, indices, m_indices.data(), m_indices.size() * 2)) return Fail(owner, nullptr, 0);
    }
    m_vertices = {};
    m_indices = {};
    // Stored last, with release order: a thread whose acquire load reads kUploaded also sees the
    // filled ranges.
    m_state.store(kUploaded, std::memory_order_release);
    return true;
}

void MeshKindDevice::Init(D3D9::IDevice* dev, VertexBufferList& v, IndexBufferList& i,
                          const D3D9::VertexElement* const* layouts, int count, const char* failure) {
    device = dev;
    vertices = &v;
    indices = &i;
    for (int k = 0; k < count && k < kMaxDeclarations; ++k) {
        // A declaration made earlier is kept, so a repeated Init creates only the ones still null.
        if (declarations[k] || !dev) continue;
        if (D3D9::Failed(dev->CreateVertexDeclaration(layouts[k], declarations[k]))) {
            // The slot stays null and the loop goes on to the next layout.
            declarations[k] = nullptr;
            if (failure)
                LogRenderError(D3D9::Result::Ok, "%s", failure);
            else
                ReportUnsupportedVideoCard();
        }
    }
}

void MeshKindDevice::Shutdown() {
    for (D3D9::IVertexDeclaration*& d : declarations) {
        if (d) (void)d->Release();  // the kind held the only reference
        // Nulling the slot lets a later Init create the declaration anew.
        d = nullptr;
    }
    device = nullptr;
    vertices = nullptr;
    indices = nullptr;
}

}  // namespace ZQ
