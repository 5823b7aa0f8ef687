// The session and realm accessors of the game objects.
#include "VYK/World/geObjectWorld.h"

#include <atomic>

namespace VYK {

namespace {
// Publishes the clock and realm through unowned atomic pointers; release stores paired with
// acquire loads show readers a fully set-up object.
std::atomic<IObjectClock*> s_clock{nullptr};
std::atomic<IObjectRealm*> s_realm{nullptr};
}  // namespace

IObjectClock* GetObjectClock() { return s_clock.load(std::memory_order_acquire); }
void SetObjectClock(IObjectClock* clock) { s_clock.store(clock, std::memory_order_release); }

IObjectRealm* GetObjectRealm() { return s_realm.load(std::memory_order_acquire); }
void SetObjectRealm(IObjectRealm* realm) { s_realm.store(realm, std::memory_order_release); }

IMap* GetCurrentMap() {
    // Loaded once, so the null test and the call use the same realm.
    IObjectRealm* realm = GetObjectRealm();
    return realm ? realm->GetMap() : nullptr;
}

// Keeps the realm it suspended, so the destructor resumes that one even if another is installed
// meanwhile.
PassEditScope::PassEditScope() : m_realm(GetObjectRealm()) {
    if (m_realm) m_saved = m_realm->SuspendPassEdits();
}

PassEditScope::~PassEditScope() {
    // Scopes nest: an inner one saved true, so edits stay held until the outer one ends.
    if (m_realm) m_realm->ResumePassEdits(m_saved);
}

}  // namespace VYK
