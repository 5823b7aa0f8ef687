// The running game session, in a file of its own: code that only asks whether a session runs (the
// script tables a command-line tool registers) links this slot, not the session and the world.
#include <atomic>

#include "VYK/World/geSession.h"

namespace VYK {

namespace {
std::atomic<GameSession*> g_pGameSession{nullptr};
}  // namespace

GameSession* GetGameSession() { return g_pGameSession.load(std::memory_order_acquire); }
void SetGameSession(GameSession* session) { g_pGameSession.store(session, std::memory_order_release); }

}  // namespace VYK
