// The dynamic vertex stack: consecutive ranges of one vertex buffer for short-lived geometry (the
// particle renderer carves every frame's vertices out of one per frame half). Allocation bumps a
// byte counter; the counter goes back to zero only when every range has been freed, or when the
// device is lost and reset. No lock: one user at a time, creation, loss and reset on the device thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBuffer.h"

namespace ZQ {

class IDynVbStack : public IVBManager {
public:
    // Takes any earlier range from the handle, then gives it count x stride bytes at the current
    // top. False when they do not fit: the handle stays empty.
    virtual bool Allocate(VertexBuffer& handle, uint32_t count, uint32_t stride) = 0;
    // The whole stack as one handle, to fill it in one go.
    virtual VertexBuffer& GetVertexBuffer() = 0;
    virtual uint32_t GetAllocationCount() const = 0;
};

class DynVBStack final : public DeviceLostRestorer, public IDynVbStack {
public:
    static constexpr uint32_t kStride = 16;
    static constexpr uint8_t kRestorePass = 2;
    static constexpr size_t kReservedHandles = 1024;

    DynVBStack();
    // Empties every handle still holding a range, as a loss does, so none calls back into a freed
    // stack.
    ~DynVBStack() override;

    bool Allocate(VertexBuffer& handle, uint32_t count, uint32_t stride) override;
    void Free(VertexBuffer* handle) override;
    VertexBuffer& GetVertexBuffer() override { return m_buffer; }
    uint32_t GetAllocationCount() const override { return uint32_t(m_live.size()); }

    void OnLostDevice() override;
    bool OnResetDevice(int pass) override;
    uint64_t GetCapacity() const { return m_buffer.GetByteSize(); }
    uint64_t GetFree() const { return GetCapacity() - m_used; }
    uint64_t GetUsed() const { return m_used; }
    bool IsRewound() const { return m_rewound; }

    // Makes the device buffer of count x stride bytes; false (logged, resource failure set) when
    // the device refuses or the size does not fit a device buffer.
    bool CreateBuffer(uint32_t count, uint32_t stride);

private:
    void EmptyHandles();

    VertexBuffer m_buffer{"DynVBStack"};
    uint64_t m_used = 0;
    bool m_rewound = true;
    uint32_t m_savedCount = 0;
    uint32_t m_savedStride = 0;
    std::vector<VertexBuffer*> m_live;
};

// A stack of n 16-byte entries in the managed pool; null when the device refuses the buffer.
std::unique_ptr<IDynVbStack> CreateDynVBStack(uint32_t entries);

}  // namespace ZQ
