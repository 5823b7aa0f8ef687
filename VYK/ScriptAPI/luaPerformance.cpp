// The performance slots and the pause functions of the session clocks.
#include "VYK/ScriptAPI/luaPerformance.h"

#include <algorithm>
#include <cstdint>

#include "Platform/Sys/sysThread.h"
#include "QAR/crSystem.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Device/reRenderDevice.h"

namespace VYK {

namespace {

// The smallest value of a slot that was never measured: any measurement is below it.
constexpr uint64_t kNeverMeasured = 0xFFFFFFFFFFull;

struct Slot {
    uint64_t largest = 0;
    uint64_t smallest = kNeverMeasured;
    uint64_t total = 0;
};

// Only the logic thread calls these functions, under the game lock.
Slot g_slots[kPerformanceSlots];
uint64_t g_marker = 0;
uint64_t g_frequency = 1;
// Belongs to the run, not to the session: it is never saved.
int32_t g_pauseRefs = 0;

void ResetSlots() { std::fill(std::begin(g_slots), std::end(g_slots), Slot{}); }

// The longest pass that ended in each of the last ten seconds of the monotonic clock, a second's
// entry taken over by the second ten later.
constexpr uint64_t kSecondNs = 1000000000;
constexpr int kPassWindowSeconds = 10;
struct PassSecond {
    uint64_t second = 0;
    uint64_t longest = 0;
};
PassSecond g_passSeconds[kPassWindowSeconds];

// A slot number as scripts give it; anything that is not a number counts as slot 0.
Slot* SlotArg(lua_State* L, int index) {
    const lua_Integer n = lua_tointeger(L, index);
    return n >= 0 && n < kPerformanceSlots ? &g_slots[n] : nullptr;
}

void Measure(Slot* slot, uint64_t elapsed) {
    if (!slot) return;
    slot->largest = std::max(slot->largest, elapsed);
    slot->smallest = std::min(slot->smallest, elapsed);
    slot->total += elapsed;
}

// Counter units to whole milliseconds, in 64 bits; the script sees the low 32 bits.
int32_t ToMs(uint64_t ticks) {
    // ticks * 1000 overflows only past 2^54 ticks: split like the system clock does.
    const uint64_t ms = ticks / g_frequency * 1000 + ticks % g_frequency * 1000 / g_frequency;
    return int32_t(uint32_t(ms));
}

int SetPerformanceTimeMarker(lua_State*) {
    g_marker = QAR::ReadTimerCounter();
    return 0;
}

int PerformanceTimeAdd(lua_State* L) {
    const uint64_t elapsed = QAR::ReadTimerCounter() - g_marker;
    Measure(SlotArg(L, 1), elapsed);
    if (lua_gettop(L) >= 2) Measure(SlotArg(L, 2), elapsed);
    return 0;
}

int GetPerformanceTime(lua_State* L) {
    const Slot* slot = SlotArg(L, 1);
    return PushInteger(L, slot ? ToMs(slot->total) : 0);
}

int GetPerformanceTimesMinMax(lua_State* L) {
    const Slot* slot = SlotArg(L, 1);
    lua_pushinteger(L, slot ? ToMs(slot->smallest) : 0);
    lua_pushinteger(L, slot ? ToMs(slot->largest) : 0);
    return 2;
}

int ResetPerformanceTimes(lua_State*) {
    ResetSlots();
    return 0;
}

int QueryPerformanceCounterPrecise(lua_State* L) { return PushInteger(L, int32_t(QAR::GetTime10us())); }

int32_t Microseconds(uint64_t ns) { return int32_t(std::min<uint64_t>(ns / 1000, 0x7FFFFFFF)); }

// Microseconds, 0 while no pass ended in the last ten seconds.
int GetLongestLogicPass(lua_State* L) { return PushInteger(L, Microseconds(LongestLogicPassNs(Sys::MonotonicNs()))); }

// The render device's wall time per frame, in microseconds, averaged like GetRenderStatistics; 0
// without a device or before a timed frame.
int GetDeviceFrameTime(lua_State* L) {
    const ZQ::RenderDevice* device = ZQ::RenderDevice::Get();
    return PushInteger(L, device ? device->GetDeviceFrameMicroseconds() : 0);
}

GameSessionTime* SessionTime() {
    GameSession* session = GetGameSession();
    return session ? &session->Time() : nullptr;
}

int IsPaused(lua_State* L) {
    const GameSessionTime* time = SessionTime();
    return PushBoolean(L, time && time->paused);
}

int IsShuttingDown(lua_State* L) {
    const GameSession* session = GetGameSession();
    const Realm* realm = session ? session->GetRealm() : nullptr;
    return PushBoolean(L, realm && realm->IsShuttingDown());
}

// One pause flag of the session clocks set or cleared; nothing without a session.
template <bool GameSessionTime::*Flag, bool On>
int SetPauseFlag(lua_State*) {
    if (GameSessionTime* time = SessionTime()) time->*Flag = On;
    return 0;
}

// Nested pauses: the first of a run of PauseRef calls pauses, the last matching ResumeRef resumes.
// A surplus ResumeRef drives the count below 0, and the next PauseRef only evens it out. Without
// a session there is nothing to pause, and the count stays as it is.
int PauseRef(lua_State*) {
    if (GameSessionTime* time = SessionTime())
        if (g_pauseRefs++ >= 0) time->paused = true;
    return 0;
}

int ResumeRef(lua_State*) {
    if (GameSessionTime* time = SessionTime())
        if (g_pauseRefs-- <= 1) time->paused = false;
    return 0;
}

const luaL_Reg kPerformanceFunctions[] = {
    {"SetPerformanceTimeMarker", SetPerformanceTimeMarker},
    {"PerformanceTimeAdd", PerformanceTimeAdd},
    {"GetPerformanceTime", GetPerformanceTime},
    {"GetPerformanceTimesMinMax", GetPerformanceTimesMinMax},
    {"ResetPerformanceTimes", ResetPerformanceTimes},
    {"QueryPerformanceCounterPrecise", QueryPerformanceCounterPrecise},
    {"GetLongestLogicPass", GetLongestLogicPass},
    {"GetDeviceFrameTime", GetDeviceFrameTime},
    {"IsPaused", IsPaused},
    {"IsShuttingDown", IsShuttingDown},
    {"Pause", SetPauseFlag<&GameSessionTime::paused, true>},
    {"Resume", SetPauseFlag<&GameSessionTime::paused, false>},
    {"PauseLocal", SetPauseFlag<&GameSessionTime::localPaused, true>},
    {"ResumeLocal", SetPauseFlag<&GameSessionTime::localPaused, false>},
    {"PauseAnim", SetPauseFlag<&GameSessionTime::animPaused, true>},
    {"ResumeAnim", SetPauseFlag<&GameSessionTime::animPaused, false>},
    {"PauseRef", PauseRef},
    {"ResumeRef", ResumeRef},
};

}  // namespace

void NoteLogicPass(uint64_t startNs, uint64_t endNs) {
    const uint64_t second = endNs / kSecondNs;
    PassSecond& entry = g_passSeconds[second % kPassWindowSeconds];
    if (entry.second != second) entry = PassSecond{second, 0};
    entry.longest = std::max(entry.longest, endNs - startNs);
}

uint64_t LongestLogicPassNs(uint64_t nowNs) {
    const uint64_t now = nowNs / kSecondNs;
    uint64_t longest = 0;
    for (const PassSecond& entry : g_passSeconds)
        if (entry.second <= now && now - entry.second < kPassWindowSeconds) longest = std::max(longest, entry.longest);
    return longest;
}

void RegisterPerformanceFunctions(lua_State* L) {
    for (const luaL_Reg& f : kPerformanceFunctions) lua_register(L, f.name, f.func);
    const uint32_t frequency = QAR::GetTimerFrequency();
    g_frequency = frequency ? frequency : 1;
    g_marker = 0;
    g_pauseRefs = 0;
    ResetSlots();
    std::fill(std::begin(g_passSeconds), std::end(g_passSeconds), PassSecond{});
}

}  // namespace VYK
