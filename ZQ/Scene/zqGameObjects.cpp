// The installed game-object access.
#include "ZQ/Scene/zqGameObjects.h"

namespace ZQ {

namespace {
std::atomic<IGameObjects*> g_objects{nullptr};
}  // namespace

IGameObjects* GetGameObjects() { return g_objects.load(std::memory_order_acquire); }
void SetGameObjects(IGameObjects* objects) { g_objects.store(objects, std::memory_order_release); }

}  // namespace ZQ
