// The session clocks move only when a script commits time: Advance offers a target to
// "AdvanceRealTime" and "AdvanceGameTime" with a setter each, and the clocks take what the script
// stored through the setter.
#include "VYK/World/geSession.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "QAR/crPersist.h"
#include "QAR/crProfile.h"
#include "QAR/crRandom.h"
#include "Platform/Sys/sysThread.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geRealm.h"

namespace VYK {

namespace {

std::unique_ptr<QAR::IRandomGenerator> g_random;

// The record Advance is advancing; null outside Advance, so a setter a script kept and calls later
// changes nothing.
std::atomic<GameSessionTime*> g_setterTarget{nullptr};

int SetRealTimeFromScript(lua_State* L) {
    if (GameSessionTime* time = g_setterTarget.load(std::memory_order_relaxed))
        time->realTime.store(lua_tonumber(L, 1), std::memory_order_relaxed);
    return 0;
}

int SetGameTimeFromScript(lua_State* L) {
    if (GameSessionTime* time = g_setterTarget.load(std::memory_order_relaxed))
        time->gameTime.store(lua_tonumber(L, 1), std::memory_order_relaxed);
    return 0;
}

using PostLine = void (*)(const char*);

// The setter's function object, made once per state and kept in the registry under the address of
// its C function: Advance runs on every pass and should not allocate.
void PushSetter(lua_State* L, lua_CFunction setter) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(setter));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isfunction(L, -1)) return;
    lua_pop(L, 1);
    lua_pushcfunction(L, setter);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(setter));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Calls the script global `name` with the offered time and the setter; a failure goes to the
// console. An error value with no text still says what it was.
void OfferTime(lua_State* L, const char* name, int32_t offered, lua_CFunction setter, PostLine post) {
    lua_getglobal(L, name);
    lua_pushnumber(L, offered);
    PushSetter(L, setter);
    if (lua_pcall(L, 2, 0, 0) == 0) return;
    if (lua_isstring(L, -1)) {
        post(lua_tostring(L, -1));
    } else {
        std::string text = "(error object is a ";
        text += luaL_typename(L, -1);
        text += " value)";
        post(text.c_str());
    }
    lua_pop(L, 1);
}

// The script's "RealTime"; 0 when it is missing, fails or gives no number.
int32_t ReadScriptRealTime() {
    lua_State* L = GetMainLuaState();
    if (!L) return 0;
    lua_getglobal(L, "RealTime");
    int32_t value = 0;
    if (lua_pcall(L, 0, 1, 0) == 0) value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

int32_t ClampTimeFactor(int32_t factor) { return std::clamp(factor, kMinTimeFactor, kMaxTimeFactor); }

}  // namespace

GameSession::GameSession() : m_random(QAR::CreateRandomGenerator()) {
    m_time.lastTick = Sys::TickCountMs();
    SetSessionRealmQuery([]() -> IPathfindRealm* {
        GameSession* session = GetGameSession();
        return session ? session->GetRealm() : nullptr;
    });
}

// Objects outlive nothing of a session that is gone: its clocks go with it.
GameSession::~GameSession() {
    if (GetObjectClock() == &m_objectClock) SetObjectClock(nullptr);
    delete m_random;
}

void GameSession::InstallObjectClock() { SetObjectClock(&m_objectClock); }

namespace {

// The game objects see a realm until it is gone: the objects its map deletes may still ask it.
void DeleteRealm(Realm* realm) {
    if (!realm) return;
    IObjectRealm* view = realm->ObjectRealm();
    delete realm;
    if (GetObjectRealm() == view) SetObjectRealm(nullptr);
}

}  // namespace

bool GameSession::Init() { return true; }

bool GameSession::Done() { return DoneRealm(); }

bool GameSession::SetRealm(Realm* realm) {
    QAR::ScopedTimer timer("InitRealm");
    if (!realm) return true;
    ResetGameTime();
    ResetLocalTime();
    ResetAnimTime();
    m_time.realTime.store(ReadScriptRealTime(), std::memory_order_relaxed);
    m_time.lastTick = Sys::TickCountMs();
    m_time.gameTime.store(0, std::memory_order_relaxed);
    m_time.animTime.store(0, std::memory_order_relaxed);
    m_time.localTime = 0;
    m_time.timeFactor = 1000;
    m_time.gameTimeRemainder = 0;
    m_time.animTimeRemainder = 0;
    m_time.animTimeFactor = 10000;
    m_time.paused = false;
    m_realm = realm;
    SetObjectRealm(realm->ObjectRealm());
    InstallObjectClock();
    return true;
}

bool GameSession::DoneRealm() {
    // The realm stays current while it is destroyed, so that scripts run meanwhile (an object's
    // removal) see IsShuttingDown answer true.
    DeleteRealm(m_realm);
    m_realm = nullptr;
    return true;
}

void GameSession::Advance(uint32_t targetTick) {
    lua_State* L = GetMainLuaState();
    if (!L) return;
    // Clock arithmetic wraps as 32-bit values; the products are taken in 64 bits because the
    // factors times a second's step overflow 32 bits.
    int32_t step = int32_t(targetTick - m_time.lastTick);
    step = std::min(step, Vars::const_MaxGameTimeDelta.Get());
    const int32_t r0 = m_time.realTime.load(std::memory_order_relaxed);
    const int top = lua_gettop(L);
    g_setterTarget.store(&m_time, std::memory_order_relaxed);
    OfferTime(L, "AdvanceRealTime", r0 + step, SetRealTimeFromScript, PostConsoleText);
    const int32_t delta = m_time.realTime.load(std::memory_order_relaxed) - r0;
    if (!m_time.paused) {
        const int64_t m = int64_t(m_time.timeFactor) * delta + m_time.gameTimeRemainder;
        m_time.gameTimeRemainder = int32_t(m % 1000);
        const int32_t offered = m_time.gameTime.load(std::memory_order_relaxed) + int32_t(m / 1000);
        OfferTime(L, "AdvanceGameTime", offered, SetGameTimeFromScript, PostConsoleError);
    }
    g_setterTarget.store(nullptr, std::memory_order_relaxed);
    lua_settop(L, top);
    if (!m_time.localPaused) m_time.localTime += delta;
    if (!m_time.animPaused) {
        const int64_t a = int64_t(m_time.animTimeFactor) * delta + m_time.animTimeRemainder;
        m_time.animTime.store(m_time.animTime.load(std::memory_order_relaxed) + int32_t(a / 10000),
                              std::memory_order_relaxed);
        m_time.animTimeRemainder = int32_t(a % 10000);
    }
    m_time.lastTick += uint32_t(delta);
}

void GameSession::SetLastTick(uint32_t tick) { m_time.lastTick = tick; }

void GameSession::GameSpeedUp() {
    m_time.timeFactor = ClampTimeFactor(int32_t(int64_t(m_time.timeFactor) * 1200 / 1000));
}

void GameSession::GameSpeedDown() {
    m_time.timeFactor = ClampTimeFactor(int32_t(int64_t(m_time.timeFactor) * 800 / 1000));
}

void GameSession::ToggleHighSpeed() { m_time.timeFactor = m_time.timeFactor <= 1000 ? 10000 : 1000; }

void GameSession::ToggleSpeed() { m_time.timeFactor = m_time.timeFactor == 1000 ? 3000 : 1000; }

void GameSession::ResetGameTime() { m_time.gameTime.store(0, std::memory_order_relaxed); }
void GameSession::ResetLocalTime() { m_time.localTime = 0; }
void GameSession::ResetAnimTime() { m_time.animTime.store(0, std::memory_order_relaxed); }

void GameSession::SetTimeFactor(int32_t factor) { m_time.timeFactor = ClampTimeFactor(factor); }

void GameSession::SetAnimTimeFactor(int32_t factor) {
    m_time.animTimeFactor = std::clamp(factor, kMinAnimTimeFactor, kMaxAnimTimeFactor);
}

QAR::ErrorCat GameSession::Persist(QAR::IPersistStream* stream) {
    // The objects read below take their born times and clocks from this session.
    if (!stream->IsWriting()) InstallObjectClock();
    // Stored as unsigned words; the bits are the same signed clocks.
    uint32_t gameTime = uint32_t(m_time.gameTime.load(std::memory_order_relaxed));
    uint32_t timeFactor = uint32_t(m_time.timeFactor);
    bool paused = m_time.paused;
    uint32_t localTime = uint32_t(m_time.localTime);
    uint32_t animTime = uint32_t(m_time.animTime.load(std::memory_order_relaxed));
    uint32_t animTimeFactor = uint32_t(m_time.animTimeFactor);
    if (QAR::ErrorCat e = stream->Persist(gameTime)) return e;
    if (QAR::ErrorCat e = stream->Persist(timeFactor)) return e;
    if (QAR::ErrorCat e = stream->Persist(paused)) return e;
    if (QAR::ErrorCat e = stream->Persist(localTime)) return e;
    if (QAR::ErrorCat e = stream->Persist(animTime)) return e;
    if (QAR::ErrorCat e = stream->Persist(animTimeFactor)) return e;
    if (!stream->IsWriting()) {
        // A stored factor outside its range (a damaged file) is brought back into it, so the
        // products of Advance keep their bounds.
        m_time.gameTime.store(int32_t(gameTime), std::memory_order_relaxed);
        m_time.timeFactor = ClampTimeFactor(int32_t(timeFactor));
        m_time.paused = paused;
        m_time.localTime = int32_t(localTime);
        m_time.animTime.store(int32_t(animTime), std::memory_order_relaxed);
        m_time.animTimeFactor = std::clamp(int32_t(animTimeFactor), kMinAnimTimeFactor, kMaxAnimTimeFactor);
    }
    if (QAR::ErrorCat e = m_random->Persist(stream)) return e;
    // The application's persist hook writes nothing.
    const QAR::ErrorCat err = PersistRealm(stream);
    if (err) QAR::AppendErrorDetail(", in the realm");  // a savegame's failure names its section
    return err;
}

QAR::ErrorCat GameSession::PersistRealm(QAR::IPersistStream* stream) {
    Realm* realm = m_realm;
    const QAR::ErrorCat err = QAR::PersistObjectAs(stream, realm);
    // A realm read even in part becomes current, so that DoneRealm after the failed load releases
    // it; one that was current before belongs to the session and goes.
    if (!stream->IsWriting() && realm && realm != m_realm) {
        DeleteRealm(m_realm);
        m_realm = realm;
        SetObjectRealm(realm->ObjectRealm());
    }
    return err;
}


std::string GetCurrentRealmFolder() {
    GameSession* session = GetGameSession();
    if (!session || !session->GetRealm()) return "";
    return session->GetRealm()->GetFolder();
}

bool GetSessionRealmFolder(std::string& folder) {
    if (!GetGameSession()) return false;
    folder = GetCurrentRealmFolder();
    return true;
}

void SeedSync(uint32_t seed) {
    if (GameSession* session = GetGameSession()) session->GetRandom()->Seed(seed);
}

int32_t RangeSync(int32_t lo, int32_t hi) {
    GameSession* session = GetGameSession();
    return session ? session->GetRandom()->Range(lo, hi) : 0;
}

int32_t BelowSync(int32_t n) {
    GameSession* session = GetGameSession();
    return session ? session->GetRandom()->Below(n) : 0;
}

QAR::IRandomGenerator* GetRandomGenerator() { return g_random.get(); }
void DestroyRandomGenerator() { g_random.reset(); }

void CreateProcessRandomGenerator(uint32_t seed) {
    g_random.reset(QAR::CreateRandomGenerator());
    g_random->Seed(seed);
}

void SeedAsync(uint32_t seed) {
    if (g_random) g_random->Seed(seed);
}

int32_t RangeAsync(int32_t lo, int32_t hi) { return g_random ? g_random->Range(lo, hi) : 0; }
int32_t BelowAsync(int32_t n) { return g_random ? g_random->Below(n) : 0; }
int32_t NextAsync() { return g_random ? g_random->Next() : 0; }

}  // namespace VYK
