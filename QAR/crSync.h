// The engine's locks and hand-overs: Event (manual reset, unnamed) and CriticalSection
// (recursive), thin wrappers over the platform layer, plus a scoped guard.
#pragma once

#include <cstdint>

#include "Platform/Sys/sysThread.h"
#include "QAR/crLockRank.h"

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
    CriticalSection() = default;
    // A section of the engine's lock order, checked in test builds (crLockRank.h).
    CriticalSection(LockRank rank, const char* name) : m_name(name), m_rank(rank) {}
    void Init() {}
    void Enter() {
        if (kLockRankChecked && m_name) LockRankWait(this, m_rank, m_name);
        m_lock.Enter();
        if (kLockRankChecked && m_name) LockRankTaken(this, m_rank, m_name);
    }
    void Leave() {
        m_lock.Leave();
        if (kLockRankChecked && m_name) LockRankLeft(this);
    }
    bool TryEnter() {
        if (!m_lock.TryEnter()) return false;
        if (kLockRankChecked && m_name) LockRankTaken(this, m_rank, m_name);
        return true;
    }
    void Delete() {}
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    Sys::RecursiveLock m_lock;
    const char* m_name = nullptr;
    LockRank m_rank = LockRank::Log;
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
