// Scoped timers, profiling sites and the timing-hook list.
#include "QAR/crProfile.h"

#include <cstring>
#include <mutex>

#include "QAR/crDebug.h"
#include "QAR/crSystem.h"

namespace QAR {

namespace {

std::atomic<TimingHook*> s_firstHook{nullptr};
std::atomic<Time10usFn> s_clock{nullptr};

}  // namespace

uint32_t ProfileTime10us() {
    const Time10usFn clock = s_clock.load(std::memory_order_relaxed);
    return clock ? clock() : GetTime10us();
}

void SetProfileClock(Time10usFn clock) { s_clock.store(clock, std::memory_order_relaxed); }

TimingHook* FirstTimingHook() { return s_firstHook.load(std::memory_order_acquire); }

TimingHook* FindTimingHook(const char* name) {
    for (TimingHook* hook = FirstTimingHook(); hook; hook = hook->next)
        if (std::strcmp(hook->name, name) == 0) return hook;
    return nullptr;
}

void ReportTimingHook() {
    const char* name = "Shader :: CompileEffect";
    const TimingHook* hook = FindTimingHook(name);
    if (!Cat::Debug.IsEnabled()) return;
    if (!hook) {
        Cat::Debug.Printf("Hook '%s' not found!\n", name);
        return;
    }
    const uint32_t calls = hook->calls.load();
    const double ms = hook->elapsed.load() * 0.01;
    Cat::Debug.Printf("%s: %0.5f ms in %d calls, %0.5f per call\n", name, ms, static_cast<int>(calls),
                      calls ? ms / calls : 0.0);
}

ScopedTimer::~ScopedTimer() {
    // The unsigned difference stays right across one wrap of the clock.
    const uint32_t elapsed = ProfileTime10us() - m_start;
    if (IsVerboseOutput() && Cat::Debug.IsEnabled()) Cat::Debug.Printf("%s: %0.5f ms\n", m_name, static_cast<double>(elapsed * 0.01f));
}

ProfileSite::ProfileSite(const char* name) {
    m_hook.name = name;
    // Sites are made on first use, possibly on several threads at once: push under a lock so that
    // readers of the list always see whole records.
    static std::mutex listLock;
    std::lock_guard<std::mutex> guard(listLock);
    m_hook.next = s_firstHook.load(std::memory_order_relaxed);
    s_firstHook.store(&m_hook, std::memory_order_release);
}

ProfileScope::ProfileScope(ProfileSite& site) : m_start(ProfileTime10us()), m_site(site) {
    m_site.m_nesting.fetch_add(1, std::memory_order_relaxed);
}

ProfileScope::~ProfileScope() {
    const uint32_t now = ProfileTime10us();
    if (m_site.m_nesting.fetch_sub(1, std::memory_order_relaxed) != 1) return;
    m_site.m_hook.elapsed.fetch_add(now - m_start, std::memory_order_relaxed);
    m_site.m_hook.calls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace QAR
