// The realm the script functions test against, in a file of its own: a command-line tool that
// points it at a terrain-only realm links neither the locking pathfinder nor the world.
#include <atomic>

#include "VYK/Map/pfPathfinder.h"

namespace VYK {

namespace {
IPathfindRealm* g_realmOverride = nullptr;
std::atomic<SessionRealmQuery> g_sessionRealm{nullptr};
}  // namespace

void SetPathfindRealmOverride(IPathfindRealm* realm) { g_realmOverride = realm; }

void SetSessionRealmQuery(SessionRealmQuery query) { g_sessionRealm.store(query); }

IPathfindRealm* GetCurrentPathfindRealm() {
    if (g_realmOverride) return g_realmOverride;
    const SessionRealmQuery query = g_sessionRealm.load();
    return query ? query() : nullptr;
}

}  // namespace VYK
