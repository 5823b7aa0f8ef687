// The frame's step times and their report line.
#include "ZQ/Frame/zqFrameSteps.h"

#include "QAR/crDebug.h"
#include "ZQ/Device/reStats.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

namespace {

// After the render device's own line (order 0) and the renderer's other senders.
constexpr int32_t kFrameStepsOrder = 2000;

// A side with no counted frames yields 0.0 rather than a division by zero, so a report asked for
// during the warm-up still prints plain numbers.
double PerFrame(uint64_t value, uint64_t frames) { return frames ? double(value) / double(frames) : 0.0; }

}  // namespace

FrameStepTimes::FrameStepTimes(uint32_t warmUpFrames) : QAR::StatsSender(kFrameStepsOrder), m_warmUp(warmUpFrames) {}

void FrameStepTimes::AddBuilt(uint64_t collect, uint64_t cull) {
    // fetch_add returns the count before this call: with a warm-up of 10, calls one to ten see 0
    // to 9 and leave, and the eleventh is the first one summed.
    if (m_seenBuilt.fetch_add(1, std::memory_order_relaxed) < m_warmUp) return;
    // Relaxed order is enough for sums that publish no other data, but a reader on another thread
    // may see this frame's time before its count, or the reverse.
    m_nanoseconds[size_t(FrameStep::Collect)].fetch_add(collect, std::memory_order_relaxed);
    m_nanoseconds[size_t(FrameStep::Cull)].fetch_add(cull, std::memory_order_relaxed);
    m_built.fetch_add(1, std::memory_order_relaxed);
}

void FrameStepTimes::AddDrawn(uint64_t collect, uint64_t queues, uint64_t submit, uint32_t draws, uint32_t triangles) {
    // The drawn side has its own warm-up count, since building and drawing need not advance
    // together.
    if (m_seenDrawn.fetch_add(1, std::memory_order_relaxed) < m_warmUp) return;
    // The collector's pass belongs to the collect step, averaged over the built frames.
    m_nanoseconds[size_t(FrameStep::Collect)].fetch_add(collect, std::memory_order_relaxed);
    m_nanoseconds[size_t(FrameStep::Queues)].fetch_add(queues, std::memory_order_relaxed);
    m_nanoseconds[size_t(FrameStep::Submit)].fetch_add(submit, std::memory_order_relaxed);
    m_draws.fetch_add(draws, std::memory_order_relaxed);
    m_triangles.fetch_add(triangles, std::memory_order_relaxed);
    m_drawn.fetch_add(1, std::memory_order_relaxed);
}

// The counters are read one by one, not as a snapshot, so a frame added meanwhile can shift an
// average slightly.
FrameStepAverages FrameStepTimes::Averages() const {
    FrameStepAverages out;
    out.builtFrames = m_built.load(std::memory_order_relaxed);
    out.drawnFrames = m_drawn.load(std::memory_order_relaxed);
    for (int32_t step = 0; step < kFrameStepCount; ++step) {
        const bool built = step == int32_t(FrameStep::Collect) || step == int32_t(FrameStep::Cull);
        // Nanoseconds per frame, then microseconds: 3,000,000 ns over 200 frames is 15,000 ns,
        // reported as 15.0.
        out.microseconds[size_t(step)] =
            PerFrame(m_nanoseconds[size_t(step)].load(std::memory_order_relaxed), built ? out.builtFrames : out.drawnFrames) /
            1000.0;
    }
    out.draws = PerFrame(m_draws.load(std::memory_order_relaxed), out.drawnFrames);
    out.triangles = PerFrame(m_triangles.load(std::memory_order_relaxed), out.drawnFrames);
    return out;
}

int FrameStepTimes::WriteStats(char* buffer, int size, float, bool) {
    StatsText text(buffer, size);
    // The 0 also keeps LogSummary silent, as it logs only a positive result.
    if (Vars::zq_MaxTimers.Get() == 0) return 0;
    const FrameStepAverages a = Averages();
    // The microseconds indices 0 to 3 follow the order of FrameStep; reordering the enum would
    // mislabel the figures.
    text.Append("Frame steps: %llu built, %llu drawn after the first %u; processor us per frame: collect %0.1f, cull %0.1f, queues %0.1f, "
                "submit %0.1f; %0.1f draws, %0.0f triangles per frame\n",
                static_cast<unsigned long long>(a.builtFrames), static_cast<unsigned long long>(a.drawnFrames), m_warmUp,
                a.microseconds[0], a.microseconds[1], a.microseconds[2], a.microseconds[3], a.draws, a.triangles);
    return text.Result();
}

void FrameStepTimes::LogSummary() {
    char line[512];
    if (WriteStats(line, int(sizeof line), 0.0f, false) > 0) QAR_LOG(QAR::Cat::ZQ, "%s", line);
}

}  // namespace ZQ
