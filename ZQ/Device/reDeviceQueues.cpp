// The material and flags queues of the device thread. Appends come from the logic thread, the
// scene builder and loaders at any time, so a half is appended to and taken for serving under
// one lock; the device thread serves what it took outside the lock, so a render object that
// queues again while being served lands in the next frame's half.
#include "ZQ/Device/reDeviceQueues.h"

#include <utility>
#include <vector>

#include "QAR/crSync.h"
#include "ZQ/Device/reRenderObj.h"

namespace ZQ {

namespace {

struct MaterialRequest {
    IRenderObj* renderObj;
    Material* material;
};

struct FlagsRequest {
    IRenderObj* renderObj;
    uint32_t flags;
};

struct DeviceQueues {
    QAR::CriticalSection lock;
    int32_t index = 0;  // the half appended to
    std::vector<MaterialRequest> material[2];
    std::vector<FlagsRequest> flags[2];
};

DeviceQueues& Queues() {
    static DeviceQueues queues;
    return queues;
}

}  // namespace

void QueueRenderOpShaderResolve(IRenderObj* renderObj, Material* material) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    q.material[q.index].push_back({renderObj, material});
}

void QueueRenderObjFlagsUpdate(IRenderObj* renderObj, uint32_t flags) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    q.flags[q.index].push_back({renderObj, flags});
}

bool HasQueuedDeviceWork() {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    return !q.material[q.index].empty() || !q.flags[q.index].empty();
}

void ProcessDeviceQueues() {
    DeviceQueues& q = Queues();
    std::vector<MaterialRequest> materials;
    std::vector<FlagsRequest> flags;
    {
        QAR::ScopedLock hold(q.lock);
        q.index = 1 - q.index;
        materials.swap(q.material[1 - q.index]);
        flags.swap(q.flags[1 - q.index]);
    }
    for (const MaterialRequest& r : materials) r.renderObj->SetMaterial(r.material);
    for (const FlagsRequest& r : flags) r.renderObj->SetFlags(r.flags);
}

void ClearDeviceQueues() {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    for (int half = 0; half < 2; ++half) {
        q.material[half].clear();
        q.flags[half].clear();
    }
}

}  // namespace ZQ
