// The slot of the sound side game objects call through.
#include "VYK/World/geObjectSounds.h"

#include <atomic>

namespace VYK {

namespace {
std::atomic<IObjectSounds*> g_objectSounds{nullptr};
}  // namespace

IObjectSounds* GetObjectSounds() { return g_objectSounds.load(std::memory_order_acquire); }
void SetObjectSounds(IObjectSounds* sounds) { g_objectSounds.store(sounds, std::memory_order_release); }

}  // namespace VYK
