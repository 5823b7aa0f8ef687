// The engine's locks and hand-overs: Event (manual reset, unnamed) and CriticalSection
// (recursive), thin wrappers over the platform layer, plus a scoped guard.
#pragma once

#include <cstdint>

#include "Platform/Sys/sysThread.h"

namespace QAR {

class Event {
public:
    Event() : m_event(true, false) {}
    void Set() { m_event.Set(); }
    void Reset() { m_event.Reset(); }
    // ms == -1 (0xFFFFFFFF) waits without limit; true when signalled within the time.
    bool Wait(uint32_t ms) { return m_event.Wait(ms); }
    void Close() { m_event.Reset(); }

private:
    Sys::Event m_event;
};

class CriticalSection {
public:
    void Init() {}
    void Enter() { m_lock.Enter(); }
    void Leave() { m_lock.Leave(); }
    bool TryEnter() { return m_lock.TryEnter(); }
    void Delete() {}
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    Sys::RecursiveLock m_lock;
};

// Holds a critical section for the lifetime of a scope.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~ScopedLock() { m_cs.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& m_cs;
};

}  // namespace QAR
