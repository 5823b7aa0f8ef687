// Timing pieces of engine code on the 10-microsecond clock: a ScopedTimer logs the duration of one
// run of a block; a ProfileScope adds the outermost runs of a site to a named TimingHook, which
// ReportTimingHook reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace QAR {

// A named timing record in one process-wide list: elapsed time in 10 microsecond units (wrapping
// at 32 bits) and the number of runs.
struct TimingHook {
    std::atomic<uint32_t> elapsed{0};
    std::atomic<uint32_t> calls{0};
    const char* name = nullptr;
    TimingHook* next = nullptr;
};

// The list head (the last registered first) and a search by exact name.
TimingHook* FirstTimingHook();
TimingHook* FindTimingHook(const char* name);

// Writes the totals of the hook "Shader :: CompileEffect" through the "Debug" category.
void ReportTimingHook();

// The clock of both scopes, in 10 microsecond units, wrapping at 32 bits. Tests install their own.
using Time10usFn = uint32_t (*)();
uint32_t ProfileTime10us();
void SetProfileClock(Time10usFn clock);  // null restores the system clock

// Logs "<name>: <milliseconds> ms" through the "Debug" category when the block ends, if that
// category is enabled. The name must outlive the timer (a literal of the call site).
class ScopedTimer {
public:
    explicit ScopedTimer(const char* name) : m_start(ProfileTime10us()), m_name(name) {}
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    uint32_t m_start;
    const char* m_name;
};

// One measured site: a static object of the call site, linked into the hook list on first use.
class ProfileSite {
public:
    explicit ProfileSite(const char* name);
    ProfileSite(const ProfileSite&) = delete;
    ProfileSite& operator=(const ProfileSite&) = delete;
    const TimingHook& Hook() const { return m_hook; }

private:
    friend class ProfileScope;
    TimingHook m_hook;
    std::atomic<int32_t> m_nesting{0};
};

// Adds the duration of the outermost run of its site to the site's hook: nested (recursive) runs
// of the same site are neither timed twice nor counted.
class ProfileScope {
public:
    explicit ProfileScope(ProfileSite& site);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    uint32_t m_start;
    ProfileSite& m_site;
};

}  // namespace QAR

#define QAR_PROFILE_CONCAT2(a, b) a##b
#define QAR_PROFILE_CONCAT(a, b) QAR_PROFILE_CONCAT2(a, b)
// Profiles the rest of the enclosing block under a site name.
#define QAR_PROFILE_SCOPE(name)                                                        \
    static ::QAR::ProfileSite QAR_PROFILE_CONCAT(qarProfileSite_, __LINE__)(name);     \
    ::QAR::ProfileScope QAR_PROFILE_CONCAT(qarProfileScope_, __LINE__)(QAR_PROFILE_CONCAT(qarProfileSite_, __LINE__))
