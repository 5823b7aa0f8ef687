// The frame's hand-over between the threads: the building thread builds a frame when the device
// opens its turn, the device thread composes and presents it and counts it, and the logic thread
// reads the count and the pause. One object holds the protocol, so each thread calls the step it
// takes by name instead of setting shared flags by hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Sys/sysThread.h"

namespace ZQ {

class FrameHandover {
public:
    // ---- The building thread's turn (a manual-reset event: the particle thread steps on it too).
    // The device opens it once it has taken the built frame; the builder closes it as it starts.
    void OpenBuildTurn() { m_buildTurn.Set(); }
    void CloseBuildTurn() { m_buildTurn.Reset(); }
    bool IsBuildTurnOpen() { return m_buildTurn.IsSignalled(); }
    // False when the turn did not open within ms milliseconds.
    bool WaitForBuildTurn(uint32_t ms) { return m_buildTurn.Wait(ms); }

    // ---- Frames dropped in flight (a cleared scene, a shader-flag change): the device skips one
    // draw, and the builder holds until it has.
    void DropFramesInFlight();
    // On the device thread: true once for the skipped draw (which then releases the builder).
    bool TakeSkippedDraw() { return m_skipNextDraw.exchange(false); }
    // The device no longer owes a skipped draw (it dropped the frame itself).
    void CancelSkippedDraw() { m_skipNextDraw.store(false); }
    bool IsDrawSkipPending() const { return m_skipNextDraw.load(); }
    // On the building thread: true while it must hold; the hold ends once the skip is served.
    bool HoldBuilder();

    // ---- The frame clock: the game time stamped on the frame being built.
    void StampFrameClock(int32_t gameTime) { m_frameClock.store(gameTime, std::memory_order_relaxed); }
    int32_t FrameClock() const { return m_frameClock.load(std::memory_order_relaxed); }

    // ---- Presented scene and interface frames (the device's frame number where a device exists).
    void CountPresentedFrame() { m_presentedFrames.fetch_add(1, std::memory_order_acq_rel); }
    void SyncPresentedFrames(uint32_t frames) { m_presentedFrames.store(frames, std::memory_order_release); }
    uint32_t PresentedFrames() const { return m_presentedFrames.load(std::memory_order_acquire); }
    // Set by the device when it composed a frame, cleared as the main loop hands over the next.
    void MarkComposed(bool composed) { m_composedFrame.store(composed); }
    bool IsComposed() const { return m_composedFrame.load(); }

    // ---- The render queue's pause (zq.PauseRQ), mirrored by the device thread; a frame built
    // while paused is the last one until the pause ends, and the logic waits until it is built.
    void SetQueuePaused(bool paused);
    void MarkPausedFrameBuilt() { m_pausedFrameBuilt.store(true); }
    bool IsQueuePaused() const { return m_queuePaused.load(); }
    bool IsPausedFrameBuilt() const { return m_pausedFrameBuilt.load(); }
    // The picture on screen is the paused game's: paused, and its frame built.
    bool IsPausedFrameShown() const { return IsQueuePaused() && IsPausedFrameBuilt(); }

    // ---- The renderer's late initialisation (a world's first) is done.
    void MarkLateInitialised() { m_lateInitialised.store(true); }
    bool IsLateInitialised() const { return m_lateInitialised.load(); }

private:
    Sys::Event m_buildTurn{true, false};
    std::atomic<uint32_t> m_presentedFrames{0};
    std::atomic<int32_t> m_frameClock{0};
    std::atomic<bool> m_queuePaused{false};
    std::atomic<bool> m_pausedFrameBuilt{false};
    std::atomic<bool> m_skipNextDraw{false};
    std::atomic<bool> m_holdBuilding{false};
    std::atomic<bool> m_composedFrame{false};
    std::atomic<bool> m_lateInitialised{false};
};

}  // namespace ZQ
