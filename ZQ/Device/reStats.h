// The renderer's lines of the statistics report: a writer that cuts every step to the room left
// in the report's buffer, and the two record kinds that report timings (StatTimer) and counts
// (StatCounter) in the same style as the render device's own line.
#pragma once

#include <cstdint>
#include <string>

namespace ZQ {

// Appends formatted steps to a report buffer (always terminated); a step that does not fit is cut
// to the room left and marks the text cut.
class StatsText {
public:
    StatsText(char* buffer, int size);
    void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Blanks up to width characters after the mark (a length taken before the step).
    void PadFrom(int mark, int width);
    int Length() const { return m_length; }
    bool IsCut() const { return m_cut; }
    // What a statistics sender answers: the characters written, or the buffer's size when cut.
    int Result() const { return m_cut ? m_size : m_length; }

private:
    char* m_buffer;
    int m_size;
    int m_length = 0;
    bool m_cut = false;
};

// A timing record in 10-microsecond units: the extremes, the last value, the sum and count of
// the samples since the last report, and the total of every sample.
struct StatTimer {
    std::string name;
    uint32_t minimum = UINT32_MAX, maximum = 0, current = 0;
    uint64_t sum = 0;
    uint32_t samples = 0;
    uint64_t total = 0;

    // The line zq.MaxTimers asks for (bit 1 extremes and total, 2 current, 4 average, 8 sum);
    // nothing while it is 0. Samples, sum and current start again afterwards.
    int WriteStats(char* buffer, int size);
};

// A counting record, reported per frame, per second or as it stands.
struct StatCounter {
    std::string name;
    int32_t value = 0;
    uint8_t perFrame = 0, perSecond = 0;

    // Nothing unless zq.RCounters is on or the caller forces the line; a rate counter starts
    // again at 0 afterwards.
    int WriteStats(char* buffer, int size, float seconds, uint32_t frames, bool force);
};

// Walks the statistics senders once a period: ticked once per presented frame on the device
// thread, it writes the report into the renderer's log when a period has passed since the last
// one (the first tick starts the period). The render device's own line restarts its frame counts.
class StatsReporter {
public:
    static constexpr uint32_t kPeriodMs = 5000;
    // True when this tick wrote the report.
    bool Tick(uint32_t nowMs);

private:
    uint32_t m_start = 0;
    bool m_started = false;
};

}  // namespace ZQ
