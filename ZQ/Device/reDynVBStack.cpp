// The dynamic vertex stack.
#include "ZQ/Device/reDynVBStack.h"

#include <algorithm>

#include "ZQ/Device/reLog.h"

namespace ZQ {

DynVBStack::DynVBStack() : DeviceLostRestorer(kRestorePass) { m_live.reserve(kReservedHandles); }

DynVBStack::~DynVBStack() {
    EmptyHandles();
    m_buffer.Release();
}

bool DynVBStack::CreateBuffer(uint32_t count, uint32_t stride) {
    const uint64_t bytes = uint64_t(count) * stride;
    D3D9::IVertexBuffer* buffer = nullptr;
    RenderDevice* rd = RenderDevice::Get();
    if (bytes > UINT32_MAX || !rd) {
        // The device would refuse it the same way; report it as the device's refusal is reported.
        LogRenderError(D3D9::Result::Ok, "%s(%d): Failed to allocate %s %s vertex buffer (%u Kb)", __FILE__, __LINE__,
                       "MANAGED", "WRITEONLY", uint32_t(bytes >> 10));
        if (rd) rd->SetResourceFailure();
        return false;
    }
    if (!rd->CreateDefaultVertexBuffer(buffer, uint32_t(bytes), D3D9::Usage::WriteOnly, D3D9::Pool::Managed, __FILE__,
                                       __LINE__))
        return false;
    m_buffer.Attach(buffer, 0, count, stride);
    (void)buffer->Release();  // the handle holds the buffer now
    return true;
}

bool DynVBStack::Allocate(VertexBuffer& handle, uint32_t count, uint32_t stride) {
    handle.Release();
    handle.FreeFromOwner();
    const uint64_t needed = uint64_t(count) * stride;
    // A range starts at a signed 32-bit byte offset.
    if (GetFree() < needed || m_used > uint64_t(INT32_MAX)) return false;
    handle.Attach(m_buffer.GetDeviceBuffer(), int32_t(m_used), count, stride);
    handle.SetOwner(this);
    m_used += needed;
    m_live.push_back(&handle);
    return true;
}

void DynVBStack::Free(VertexBuffer* handle) {
    auto it = std::find(m_live.begin(), m_live.end(), handle);
    if (it == m_live.end()) return;
    *it = m_live.back();
    m_live.pop_back();
    if (m_live.empty()) {
        m_rewound = true;
        m_used = 0;
    }
}

void DynVBStack::EmptyHandles() {
    while (!m_live.empty()) {
        VertexBuffer* handle = m_live.front();
        handle->Release();
        handle->FreeFromOwner();
        // A handle whose owner link was changed behind the stack's back must not keep us looping.
        if (!m_live.empty() && m_live.front() == handle) Free(handle);
    }
}

void DynVBStack::OnLostDevice() {
    if (m_buffer.GetDeviceBuffer()) {
        m_savedCount = m_buffer.GetCount();
        m_savedStride = m_buffer.GetStride();
    }
    EmptyHandles();
    m_live.clear();
    m_buffer.Release();
}

bool DynVBStack::OnResetDevice(int) {
    const bool ok = CreateBuffer(m_savedCount, m_savedStride);
    m_used = 0;
    m_rewound = false;
    return ok;
}

std::unique_ptr<IDynVbStack> CreateDynVBStack(uint32_t entries) {
    auto stack = std::make_unique<DynVBStack>();
    if (!stack->CreateBuffer(entries, DynVBStack::kStride)) return nullptr;
    return stack;
}

}  // namespace ZQ
