// The road system published while a realm is read.
#include "VYK/World/geRoadSystem.h"

#include <atomic>

namespace VYK {

namespace {
std::atomic<IRoadSystem*> s_published{nullptr};
}

IRoadSystem* GetPublishedRoadSystem() { return s_published.load(std::memory_order_acquire); }
void SetPublishedRoadSystem(IRoadSystem* roads) { s_published.store(roads, std::memory_order_release); }

}  // namespace VYK
