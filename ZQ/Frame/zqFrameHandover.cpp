// The frame hand-over's steps that change more than one flag.
#include "ZQ/Frame/zqFrameHandover.h"

namespace ZQ {

void FrameHandover::DropFramesInFlight() {
    m_skipNextDraw.store(true);
    m_holdBuilding.store(true);
}

bool FrameHandover::HoldBuilder() {
    const bool held = m_holdBuilding.load();
    if (!m_skipNextDraw.load()) m_holdBuilding.store(false);
    return held;
}

void FrameHandover::SetQueuePaused(bool paused) {
    m_queuePaused.store(paused);
    if (!paused) m_pausedFrameBuilt.store(false);
}

}  // namespace ZQ
