// A render queue that keeps the ops it is given, for tests of what render objects queue.
#pragma once

#include <cstdint>
#include <vector>

#include "ZQ/Scene/reRenderQueue.h"

namespace ZQTest {

class RecordingQueue final : public ZQ::IRenderQueue {
public:
    void SetPass(int32_t) override {}
    int32_t GetPass() const override { return 0; }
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
};

}  // namespace ZQTest
