// The shared count of meshes and animations, the mesh-resource lock and the file read of the
// file kinds.
#include "ZQ/Mesh/reMesh.h"

#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Scene/reDeviceQueues.h"

namespace ZQ {

int32_t CountedResource::Release() {
    const int32_t left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left != 0) return left;
    QAR::IRefCounted* self = this;
    // Without a device the object holds no device data; off the device thread it may.
    if (!HoldsDeviceData() || !RenderDevice::Get() || IsDeviceThread())
        delete self;
    else
        RunOrQueueDeviceStep([self] { delete self; });
    return 0;
}

QAR::CriticalSection& GetMeshResourceLock() {
    static QAR::CriticalSection lock(QAR::LockRank::ResourceCache, "mesh resource lock");
    return lock;
}

bool ReadResourceFile(const char* name, std::vector<uint8_t>& bytes) {
    if (!name || !*name || !QAR::FSExists(name)) return false;
    return QAR::FSReadWholeFile(name, bytes) == nullptr;
}

}  // namespace ZQ
