// Device buffers of real bytes for buffer-handle tests: they count their references and record
// every lock, and a lock can be made to fail.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"

namespace ZQTest {

struct LockCall {
    uint32_t offset, size, flags;
    bool operator==(const LockCall&) const = default;
};

// A device buffer of real bytes that counts its references and records its locks.
template <class Interface, D3D9::ResourceType kType>
class FakeBuffer final : public Interface {
public:
    FakeBuffer(uint32_t size, uint32_t usage) : bytes(size) {
        desc.size = size;
        desc.usage = usage;
        desc.type = kType;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    D3D9::ResourceType GetType() const override { return kType; }
    D3D9::Pool GetPool() const override { return D3D9::Pool::Managed; }
    D3D9::BufferDesc GetDesc() const override { return desc; }
    D3D9::Result Lock(uint32_t offset, uint32_t size, void*& out, uint32_t flags) override {
        locks.push_back({offset, size, flags});
        if (failLock != D3D9::Result::Ok) return failLock;
        out = bytes.data() + offset;
        return D3D9::Result::Ok;
    }
    D3D9::Result Unlock() override {
        ++unlocks;
        return D3D9::Result::Ok;
    }

    D3D9::BufferDesc desc;
    std::vector<uint8_t> bytes;
    uint32_t refs = 1;
    uint32_t unlocks = 0;
    D3D9::Result failLock = D3D9::Result::Ok;
    std::vector<LockCall> locks;
};
using FakeVB = FakeBuffer<D3D9::IVertexBuffer, D3D9::ResourceType::VertexBuffer>;
using FakeIB = FakeBuffer<D3D9::IIndexBuffer, D3D9::ResourceType::IndexBuffer>;

}  // namespace ZQTest
