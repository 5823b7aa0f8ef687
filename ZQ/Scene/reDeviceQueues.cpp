// The queues of the device thread. Appends come from the logic thread, the scene builder and
// loaders at any time, so appends and the toggle share one lock; the device thread serves the half
// it took outside the lock, so work queued while it serves lands in the next frame's half.
#include "ZQ/Scene/reDeviceQueues.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "QAR/crSync.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reGameObjects.h"

namespace ZQ {

namespace {

constexpr int kFillPasses = 10;

struct MaterialRequest {
    IRenderObj* renderObj;
    Material* material;
};

struct FlagsRequest {
    IRenderObj* renderObj;
    uint32_t flags;
};

struct Half {
    std::vector<VYK::GameObject*> create, rebuild;
    std::vector<MaterialRequest> material;
    std::vector<FlagsRequest> flags;
    std::vector<IRenderObj*> update;
    std::vector<BufferFill> fills;
    std::vector<std::function<void()>> steps;

    bool HasWork() const {
        return !create.empty() || !rebuild.empty() || !material.empty() || !flags.empty() || !update.empty() ||
               !fills.empty() || !steps.empty();
    }
};

struct DeviceQueues {
    QAR::CriticalSection lock;
    int32_t index = 0;  // the half appended to
    Half halves[2];
    QAR::CriticalSection refreshLock;
    std::vector<VYK::GameObject*> refresh;
};

DeviceQueues& Queues() {
    static DeviceQueues queues;
    return queues;
}

std::atomic<IRenderObjMaker*> g_maker{nullptr};

template <typename Fn>
void Append(Fn&& fn) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    fn(q.halves[q.index]);
}

// A handle that dies takes its waiting fills with it: their data is freed and they never run.
template <typename Buffer>
void CancelFills(Buffer* buffer, Buffer* BufferFill::*member) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    for (Half& half : q.halves) {
        auto dead = std::remove_if(half.fills.begin(), half.fills.end(), [&](BufferFill& fill) {
            if (fill.*member != buffer) return false;
            DiscardBufferFill(fill);
            return true;
        });
        half.fills.erase(dead, half.fills.end());
    }
}

void CancelVertexFills(VertexBuffer* buffer) { CancelFills(buffer, &BufferFill::vertexBuffer); }
void CancelIndexFills(IndexBuffer* buffer) { CancelFills(buffer, &BufferFill::indexBuffer); }

// The cancel hooks are in place whenever a fill waits.
void InstallCancelHooks() {
    GetBufferFillHooks().cancelVertex = CancelVertexFills;
    GetBufferFillHooks().cancelIndex = CancelIndexFills;
}

bool QueueFill(BufferFill& fill, bool made, bool immediate) {
    if (!made) return false;
    if (immediate) return ExecuteBufferFill(fill);
    InstallCancelHooks();
    Append([&](Half& h) { h.fills.push_back(fill); });
    return true;
}

// Up to ten passes over the fills; one reporting done is replaced by the last and the same place
// is run again. What is left runs once more, and the half is emptied whatever the results.
void RunFills(std::vector<BufferFill>& fills) {
    for (int pass = 0; pass < kFillPasses && !fills.empty(); ++pass) {
        bool allDone = true;
        for (size_t i = 0; i < fills.size();) {
            if (ExecuteBufferFill(fills[i])) {
                fills[i] = fills.back();
                fills.pop_back();
            } else {
                allDone = false;
                ++i;
            }
        }
        if (allDone) break;
    }
    for (BufferFill& fill : fills) (void)ExecuteBufferFill(fill);  // the last try; dropped after it
    fills.clear();
}

void SortUnique(std::vector<VYK::GameObject*>& objects) {
    std::sort(objects.begin(), objects.end());
    objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
}

void ServeCreates(std::vector<VYK::GameObject*>& objects) {
    SortUnique(objects);
    IRenderObjLinks* access = GetRenderObjLinks();
    for (VYK::GameObject* object : objects)
        if (access && !access->RenderObjLink(object).load(std::memory_order_acquire)) (void)MakeRenderObjNowOrQueue(object);
}

// The old render object stays with the collector, which owns it since it was made.
void ServeRebuilds(std::vector<VYK::GameObject*>& objects) {
    SortUnique(objects);
    IRenderObjLinks* access = GetRenderObjLinks();
    if (!access) return;
    for (VYK::GameObject* object : objects) {
        std::atomic<GameRenderObj*>& link = access->RenderObjLink(object);
        GameRenderObj* old = link.load(std::memory_order_acquire);
        if (old) (void)link.compare_exchange_strong(old, nullptr, std::memory_order_acq_rel);  // lost: kept
        if (!link.load(std::memory_order_acquire)) (void)MakeRenderObjNowOrQueue(object);
    }
}

void ServeRefreshes(IRenderObjMaker* maker) {
    DeviceQueues& q = Queues();
    std::vector<VYK::GameObject*> refresh;
    {
        QAR::ScopedLock hold(q.refreshLock);
        if (q.refresh.empty()) return;
        refresh.swap(q.refresh);
    }
    if (maker)
        for (VYK::GameObject* object : refresh) maker->UpdateObjectRenderObj(object, false, false);
}

}  // namespace

IRenderObjMaker* GetRenderObjMaker() { return g_maker.load(std::memory_order_acquire); }
void SetRenderObjMaker(IRenderObjMaker* maker) { g_maker.store(maker, std::memory_order_release); }

bool MakeRenderObjNowOrQueue(VYK::GameObject* object) {
    IRenderObjLinks* access = GetRenderObjLinks();
    IRenderObjMaker* maker = GetRenderObjMaker();
    if (!access || !maker) return false;
    std::atomic<GameRenderObj*>& link = access->RenderObjLink(object);
    if (link.load(std::memory_order_acquire)) return true;
    if (!IsDeviceThread() && access->IsParticleObject(object)) {
        QueueRenderObjCreate(object);
        return false;
    }
    GameRenderObj* made = maker->CreateRenderObjIfVisible(object);
    if (!made) return false;
    GameRenderObj* expected = nullptr;
    // Another thread linked one meanwhile: it wins, and the collector deletes this one once it
    // sees that the record has no object.
    if (!link.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) maker->ForgetRenderObj(made);
    return true;
}

void QueueRenderObjCreate(VYK::GameObject* object) {
    Append([&](Half& h) { h.create.push_back(object); });
}

void QueueRenderObjRebuild(VYK::GameObject* object) {
    Append([&](Half& h) { h.rebuild.push_back(object); });
}

void QueueRenderOpShaderResolve(IRenderObj* renderObj, Material* material) {
    Append([&](Half& h) { h.material.push_back({renderObj, material}); });
}

void QueueRenderObjFlagsUpdate(IRenderObj* renderObj, uint32_t flags) {
    Append([&](Half& h) { h.flags.push_back({renderObj, flags}); });
}

void QueueRenderObjUpdate(IRenderObj* renderObj) {
    Append([&](Half& h) { h.update.push_back(renderObj); });
}

void QueueRenderObjRefresh(VYK::GameObject* object) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.refreshLock);
    q.refresh.push_back(object);
}

bool QueueVertexBufferFill(VertexBuffer* buffer, uint32_t count, const void* data, FillOwnership ownership,
                           bool immediate) {
    // The device thread runs the fill before it returns: the caller's data lives that long.
    if (immediate && ownership == FillOwnership::Copy) ownership = FillOwnership::Caller;
    BufferFill fill;
    const bool made = MakeVertexBufferFill(fill, buffer, count, data, ownership);
    return QueueFill(fill, made, immediate);
}

bool QueueIndexBufferFill(IndexBuffer* buffer, uint32_t count, const void* data, FillOwnership ownership,
                          bool immediate) {
    if (immediate && ownership == FillOwnership::Copy) ownership = FillOwnership::Caller;
    BufferFill fill;
    const bool made = MakeIndexBufferFill(fill, buffer, count, data, ownership);
    return QueueFill(fill, made, immediate);
}

void RunOrQueueDeviceStep(std::function<void()> step) {
    if (!step) return;
    if (IsDeviceThread()) {
        step();
        return;
    }
    Append([&](Half& h) { h.steps.push_back(std::move(step)); });
}

uint32_t GetQueuedDeviceStepCount() {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    return uint32_t(q.halves[0].steps.size() + q.halves[1].steps.size());
}

// The steps run outside the queue lock: a step may queue fills or further steps, and a step that
// drops the last reference of a resource deletes it here, on the device thread.
void ProcessDeviceSteps(bool allHalves) {
    if (!IsDeviceThread()) return;
    DeviceQueues& q = Queues();
    std::vector<std::function<void()>> served;
    {
        QAR::ScopedLock hold(q.lock);
        for (int half = 0; half < 2; ++half) {
            if (!allHalves && half == q.index) continue;
            std::vector<std::function<void()>>& steps = q.halves[half].steps;
            for (auto& step : steps) served.push_back(std::move(step));
            steps.clear();
        }
    }
    for (auto& step : served) {
        step();
        step = nullptr;  // what the step held goes now, still on the device thread
    }
}

uint32_t GetQueuedBufferFillCount() {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    return uint32_t(q.halves[q.index].fills.size());
}

void ReleaseQueuedBufferFills(uint32_t start) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    std::vector<BufferFill>& fills = q.halves[q.index].fills;
    if (start >= fills.size()) return;
    for (size_t i = start; i < fills.size(); ++i) DiscardBufferFill(fills[i]);
    fills.resize(start);
}

bool IsObjectInFrameList(VYK::GameObject* object) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    const std::vector<VYK::GameObject*>& rebuild = q.halves[q.index].rebuild;
    return std::find(rebuild.begin(), rebuild.end(), object) != rebuild.end();
}

bool HasQueuedDeviceWork() {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    return q.halves[q.index].HasWork();
}

namespace {

// The served arrays go back empty but with their memory to the half they came from, which takes
// the appends after the next toggle: a steady stream of entries then allocates nothing per frame.
void ReturnServedArrays(DeviceQueues& q, Half& served) {
    served.create.clear();
    served.rebuild.clear();
    served.material.clear();
    served.flags.clear();
    served.update.clear();
    QAR::ScopedLock hold(q.lock);
    Half& half = q.halves[1 - q.index];
    const auto giveBack = [](auto& to, auto& from) {
        if (to.empty() && to.capacity() < from.capacity()) std::swap(to, from);
    };
    giveBack(half.create, served.create);
    giveBack(half.rebuild, served.rebuild);
    giveBack(half.material, served.material);
    giveBack(half.flags, served.flags);
    giveBack(half.update, served.update);
}

}  // namespace

void ProcessDeviceQueues() {
    DeviceQueues& q = Queues();
    Half served;
    {
        QAR::ScopedLock hold(q.lock);
        q.index = 1 - q.index;
        Half& half = q.halves[1 - q.index];
        std::swap(served.create, half.create);
        std::swap(served.rebuild, half.rebuild);
        std::swap(served.material, half.material);
        std::swap(served.flags, half.flags);
        std::swap(served.update, half.update);
    }
    ServeRefreshes(GetRenderObjMaker());
    ServeCreates(served.create);
    ServeRebuilds(served.rebuild);
    for (const MaterialRequest& r : served.material) r.renderObj->SetMaterial(r.material);
    for (const FlagsRequest& r : served.flags) r.renderObj->SetFlags(r.flags);
    for (IRenderObj* r : served.update) r->UpdateWorldBounds();
    ReturnServedArrays(q, served);
    ProcessDeviceSteps(false);
    ProcessBufferFills(false);
}

// The fills run under the queue lock: a handle dying on another thread cancels its fills under
// the same lock, so no fill runs on a handle that has gone.
void ProcessBufferFills(bool allHalves) {
    DeviceQueues& q = Queues();
    QAR::ScopedLock hold(q.lock);
    for (int half = 0; half < 2; ++half)
        if (allHalves || half != q.index) RunFills(q.halves[half].fills);
}

void ClearDeviceQueues() {
    DeviceQueues& q = Queues();
    {
        QAR::ScopedLock hold(q.lock);
        for (Half& half : q.halves) {
            half.create.clear();
            half.material.clear();
            half.flags.clear();
            half.update.clear();
        }
    }
    {
        QAR::ScopedLock hold(q.refreshLock);
        q.refresh.clear();
    }
    ProcessDeviceSteps(true);
    ProcessBufferFills(true);
}

}  // namespace ZQ
