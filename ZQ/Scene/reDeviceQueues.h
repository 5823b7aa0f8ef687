// The device thread's queues: only the device thread may make shaders, lock device buffers or
// make render objects that need the device, so work that meets another thread is handed over here
// and served once per frame at the start of the device's frame set-up. Six queues have two halves:
// other threads append to the current one, the device thread toggles the index and serves the
// half filled during the last frame. The refresh queue is one list of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ZQ/Device/reVertexBuffer.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class GameRenderObj;
class IRenderObj;
class Material;

// The engine's side of serving the create, rebuild and refresh queues; tests install a fake.
class IRenderObjMaker {
public:
    // A new render object for the object (already handed to the collector), or null.
    virtual GameRenderObj* CreateRenderObjIfVisible(VYK::GameObject* object) = 0;
    virtual void UpdateObjectRenderObj(VYK::GameObject* object, bool stopEffect, bool moved) = 0;
    // A render object made for an object that another thread linked one to first: it lets go of
    // the object, and the collector deletes it once it sees that.
    virtual void ForgetRenderObj(GameRenderObj* made) = 0;

protected:
    ~IRenderObjMaker() = default;
};
IRenderObjMaker* GetRenderObjMaker();
void SetRenderObjMaker(IRenderObjMaker* maker);

// Gives the object a render object now when this thread may make it (the device thread, or any
// kind but particles) and stores it in the link unless another thread stored one first; a
// particle object met off the device thread goes to the create queue. True when the link holds a
// render object afterwards.
bool MakeRenderObjNowOrQueue(VYK::GameObject* object);

void QueueRenderObjCreate(VYK::GameObject* object);
void QueueRenderObjRebuild(VYK::GameObject* object);
// The pair waits for the device thread, which calls renderObj->SetMaterial(material).
void QueueRenderOpShaderResolve(IRenderObj* renderObj, Material* material);
// The device thread calls renderObj->SetFlags(flags).
void QueueRenderObjFlagsUpdate(IRenderObj* renderObj, uint32_t flags);
// The device thread brings the render object's world bounds up to date with its transform.
void QueueRenderObjUpdate(IRenderObj* renderObj);
// Any thread: the device thread refreshes the object's render object (UpdateObjectRenderObj).
void QueueRenderObjRefresh(VYK::GameObject* object);

// A fill of the buffer's range from element 0. With immediate (the caller is the device thread)
// it runs at once and a copy is not needed; otherwise it waits in the current half. False when
// the fill could not be made (a copy that does not fit in memory).
bool QueueVertexBufferFill(VertexBuffer* buffer, uint32_t count, const void* data, FillOwnership ownership,
                           bool immediate);
bool QueueIndexBufferFill(IndexBuffer* buffer, uint32_t count, const void* data, FillOwnership ownership,
                          bool immediate);
// The fills waiting in the current half: a loader reads the count before it queues one object's
// fills and releases from there when it fails part-way (a start past the count does nothing).
uint32_t GetQueuedBufferFillCount();
void ReleaseQueuedBufferFills(uint32_t start);

// A resource's device step: a loader reads, checks and packs on its own thread and hands the part
// that touches the device (taking buffer ranges and filling them, or deleting what holds them)
// here. On the device thread the step runs at once; elsewhere it waits in the current half and
// runs at the next frame set-up, before the buffer fills. The step holds what it needs alive.
void RunOrQueueDeviceStep(std::function<void()> step);
// Steps waiting in both halves (a test's and the teardown's view).
uint32_t GetQueuedDeviceStepCount();
// Device thread: runs the waiting steps, of the half not appended to or of both; a step queued
// while they run waits for the next call. Nothing happens on another thread.
void ProcessDeviceSteps(bool allHalves);

// True when the object waits in the current half of the rebuild queue.
bool IsObjectInFrameList(VYK::GameObject* object);
// True when the current half of a two-half queue holds an entry (the refresh queue does not count).
bool HasQueuedDeviceWork();
// Device thread: toggles the queue index and serves the other half: refreshes, creates (each
// object once), rebuilds, materials, flags, updates, the device steps, then the buffer fills.
void ProcessDeviceQueues();
// Runs the waiting fills (up to ten passes, then once more, then the half is emptied): the half
// not appended to, or both halves.
void ProcessBufferFills(bool allHalves);
// The frame data is dropped: every queue but the rebuild queue is emptied and the fills of both
// halves run. Device steps are not frame data: on the device thread those of both halves run,
// elsewhere they keep waiting.
void ClearDeviceQueues();

}  // namespace ZQ
