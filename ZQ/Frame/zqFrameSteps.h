// What the frame's steps cost the processor, for the benchmarks and the statistics report: the
// building thread's collect (views, lights, the visible patches) and cull (the views' walks that
// fill the queues), the device thread's queues (sorting and instancing) and submit (everything
// else the device thread does for a frame, up to the present), with the draws and triangles the
// device counted. The engine owns one; its line joins the report while zq.MaxTimers is on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "QAR/crStats.h"

namespace ZQ {

enum class FrameStep : int32_t { Collect, Cull, Queues, Submit };
constexpr int32_t kFrameStepCount = 4;

// Per-frame averages since the warm-up: the collect and cull steps per built frame, the others per
// drawn frame; 0 while no frame of that side was counted.
struct FrameStepAverages {
    uint64_t builtFrames = 0, drawnFrames = 0;
    std::array<double, kFrameStepCount> microseconds{};
    double draws = 0, triangles = 0;
};

class FrameStepTimes final : public QAR::StatsSender {
public:
    // The first frames of each side compile shaders and fill caches: that many are left out.
    static constexpr uint32_t kWarmUpFrames = 10;
    explicit FrameStepTimes(uint32_t warmUpFrames = kWarmUpFrames);

    // The building thread built a frame; processor nanoseconds of its steps on that thread.
    void AddBuilt(uint64_t collect, uint64_t cull);
    // The device thread drew a frame: its steps' processor nanoseconds (collect: the collector's
    // pass over the world's render objects), the draws and triangles the device counted.
    void AddDrawn(uint64_t collect, uint64_t queues, uint64_t submit, uint32_t draws, uint32_t triangles);
    FrameStepAverages Averages() const;

    // "Frame steps: ..." with the averages since the warm-up (never restarted, so the last report
    // covers the whole run); nothing while zq.MaxTimers is 0.
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;
    const char* GetName() const override { return "Frame steps"; }
    // The line into the renderer's log, at the end of a run (the last periodic report may be
    // seconds old).
    void LogSummary();

private:
    uint32_t m_warmUp;
    std::array<std::atomic<uint64_t>, kFrameStepCount> m_nanoseconds{};
    std::atomic<uint64_t> m_seenBuilt{0}, m_seenDrawn{0};
    std::atomic<uint64_t> m_built{0}, m_drawn{0}, m_draws{0}, m_triangles{0};
};

}  // namespace ZQ
