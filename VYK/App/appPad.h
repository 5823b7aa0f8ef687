// The game-pad reader: a poll thread reads up to four pads from a pad source, applies the dead
// zones and keeps per pad the current state and an accumulated one, so that nothing that happened
// between two snapshots of the game is lost (a press and release between two frames still shows).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/Pad/padSource.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crPoint.h"

namespace VYK {

class CXInput {
public:
    // Takes the source; without one the reader stays unloaded and answers as without pads.
    explicit CXInput(Pad::IPadSource* source);
    ~CXInput();
    CXInput(const CXInput&) = delete;
    CXInput& operator=(const CXInput&) = delete;

    // Loaded when there is a source; starts the poll thread then.
    void Init();
    // Loaded without the poll thread: its owner polls by hand (tests do).
    bool Load();
    // Ends the poll thread and lets the source go.
    void Shutdown();

    int GetMaxControllers() const;
    bool IsConnected(int pad);
    void SetPadEnabled(int pad, bool enabled);
    bool IsPadEnabled(int pad) const;
    // Only while config.Vibration is on.
    void SetRumble(int pad, uint16_t left, uint16_t right);
    void TakeSnapshot(int pad);

    bool IsButtonDown(int pad, uint16_t mask) const;
    bool WasButtonDown(int pad, uint16_t mask) const;
    uint8_t GetLeftTrigger(int pad) const;
    uint8_t GetSnapshotLeftTrigger(int pad) const;
    uint8_t GetRightTrigger(int pad) const;
    uint8_t GetSnapshotRightTrigger(int pad) const;
    QAR::Point GetLeftStick(int pad) const;
    QAR::Point GetSnapshotLeftStick(int pad) const;
    QAR::Point GetRightStick(int pad) const;
    QAR::Point GetSnapshotRightStick(int pad) const;
    // Copies of the states, taken under the pad lock; false (nothing written) for a pad out of
    // range or while unloaded.
    bool GetSnapshotState(int pad, Pad::PadState& out) const;
    bool GetCurrentState(int pad, Pad::PadState& out) const;

    uint8_t GetTriggerThreshold() const { return m_triggerThreshold; }
    uint16_t GetLeftDeadZone() const { return m_leftDeadZone; }
    uint16_t GetRightDeadZone() const { return m_rightDeadZone; }

    // One reading of a pad, as the poll thread makes it each period.
    void PollPad(int pad);

private:
    bool Valid(int pad) const;
    void PollLoop();
    // The state of a pad under the lock: the snapshot or the current one.
    Pad::PadState Read(int pad, bool snapshot) const;

    std::unique_ptr<Pad::IPadSource> m_source;
    mutable Sys::RecursiveLock m_lock;  // the pad lock
    Pad::PadState m_current[Pad::kMaxPads];
    Pad::PadState m_snapshot[Pad::kMaxPads];
    Pad::PadState m_accumulated[Pad::kMaxPads];
    std::atomic<bool> m_enabled[Pad::kMaxPads];
    bool m_resetPending[Pad::kMaxPads] = {};
    const uint8_t m_triggerThreshold = 30;
    const uint16_t m_leftDeadZone = 7849;
    const uint16_t m_rightDeadZone = 8689;
    std::atomic<bool> m_loaded{false};
    Sys::Event m_quit{true, false};
    Sys::Thread m_thread;
    static constexpr uint32_t kPollPeriodMs = 16;
};

// The game's pad reader, made at boot when config.XInput is on (over SDL2's game controllers);
// null otherwise.
CXInput* GetXInput();
void CreateXInput();
// Installs a reader (the old one is shut down and deleted); null removes it.
void SetXInput(CXInput* input);
// Shuts the reader down and deletes it.
void ReleaseXInput();

// The game's reader as the pads' script table reaches it: as without pads while there is none.
// LatchXInputPad takes a snapshot of the pad, then copies the snapshot and the current state;
// false (nothing copied) for a pad the reader has no record of.
bool HasXInput();
int XInputSlots();
bool IsXInputPadConnected(int pad);
void SetXInputRumble(int pad, uint16_t left, uint16_t right);
bool LatchXInputPad(int pad, Pad::PadState& latched, Pad::PadState& live);

}  // namespace VYK
