// A render object that draws nothing and queues nowhere, standing for a game object's render
// object where a benchmark needs only its identity and the object it links to.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ZQ/Scene/reRenderObj.h"

namespace BenchSupport {

class IdleRenderObj final : public ZQ::IRenderObj {
public:
    explicit IdleRenderObj(VYK::GameObject* object = reinterpret_cast<VYK::GameObject*>(uintptr_t(64)))
        : m_object(object) {}
    void SetMaterial(ZQ::Material*) override {}
    bool AddToQueue(ZQ::IRenderQueue*) override { return false; }
    bool IsShadowExcluded() const override { return true; }
    bool CastsShadow() const override { return false; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override { std::fill(out, out + 4, 0.0f); }
    void GetLocalBox(float out[6]) const override { std::fill(out, out + 6, 0.0f); }
    uint32_t GetOpCount() const override { return 0; }
    ZQ::IRenderOp* GetOp(uint32_t) const override { return nullptr; }
    float GetVisibility() const override { return 1.0f; }
    bool IsZPassExcluded() const override { return true; }
    int32_t GetTypeId() const override { return 0; }
    VYK::GameObject* GetGameObject() const override { return m_object; }

private:
    VYK::GameObject* m_object;
};

}  // namespace BenchSupport
