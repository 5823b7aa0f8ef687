// A render queue that keeps the ops it is given and the pass it is set to, for tests of what render
// objects queue.
#pragma once

#include <cstdint>
#include <vector>

#include "ZQ/Scene/reRenderQueue.h"

namespace ZQTest {

class RecordingQueue final : public ZQ::IRenderQueue {
public:
    void SetPass(int32_t pass) override { m_pass = pass; }
    int32_t GetPass() const override { return m_pass; }
    void Clear() override { ops.clear(); }
    bool Add(ZQ::IRenderOp* op, bool) override {
        ops.push_back(op);
        return true;
    }
    void Render() override {}
    void RenderZList() override {}
    void RenderTranslucent() override {}
    int32_t GetOpCount() const override { return int32_t(ops.size()); }
    void SetStateHook(ZQ::IQueueStateHook*) override {}
    void Prepare() override {}
    std::vector<ZQ::IRenderOp*> ops;

private:
    int32_t m_pass = 0;
};

}  // namespace ZQTest
