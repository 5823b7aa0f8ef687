// The device thread's queues: only the device thread may make shaders, so work that needs them
// and meets another thread is handed over here and served once per frame at the start of the
// device's frame set-up. Each queue has two halves: other threads append to the current one, the
// device thread toggles the index and serves the half filled during the last frame.
#pragma once

#include <cstdint>

namespace ZQ {

class IRenderObj;
class Material;

// The pair waits for the device thread, which calls renderObj->SetMaterial(material).
void QueueRenderOpShaderResolve(IRenderObj* renderObj, Material* material);
// The device thread calls renderObj->SetFlags(flags).
void QueueRenderObjFlagsUpdate(IRenderObj* renderObj, uint32_t flags);

// True when the current half of a queue holds an entry.
bool HasQueuedDeviceWork();
// Device thread: toggles the queue index and serves the other half, material pairs first, then
// flags, each in the order they came.
void ProcessDeviceQueues();
// Empties both halves (the frame data is dropped; the render objects may be going).
void ClearDeviceQueues();

}  // namespace ZQ
