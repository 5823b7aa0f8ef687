// The renderer's statistics lines.
#include "ZQ/Device/reStats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "QAR/crDebug.h"
#include "QAR/crStats.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

// Formats the renderer's report lines into caller-owned buffers and decides once a period when the
// whole report is written. Each WriteStats builds a StatsText over the buffer it is given, which
// empties the buffer at once, so a line that is switched off still leaves a terminated string.
// Steps then append and pad in order, and Result turns the outcome into the sender's answer. A
// null buffer counts as size 0: nothing is written and Result is 0. Tick drives the reports from
// the clock it is passed.
StatsText::StatsText(char* buffer, int size) : m_buffer(buffer), m_size(buffer ? std::max(size, 0) : 0) {
    if (m_size > 0) m_buffer[0] = '\0';
}

void StatsText::Append(const char* format, ...) {
    const int room = m_size - m_length;
    // One character of room is kept for the terminator, so a room of 1 already means full.
    if (room <= 1) {
        if (m_size > 0) m_cut = true;
        return;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(m_buffer + m_length, size_t(room), format, args);
    va_end(args);
    // A formatting error drops the whole step: the terminator goes back to the old end, and the
    // text is not marked cut.
    if (n < 0) {
        m_buffer[m_length] = '\0';
        return;
    }
    // vsnprintf returns the length the step wanted, not what it wrote. With size 16 and length 10
    // the room is 6: a step of 5 fits and gives length 15, while a step of 6 writes 5, also ends
    // at 15, and is marked cut.
    if (n >= room) {
        m_length = m_size - 1;
        m_cut = true;
    } else {
        m_length += n;
    }
}

// Pads a column without ever shortening it: with mark 0, width 30 and length 12 it adds 18 blanks,
// while a step already past the column's end stays whole and shifts the columns after it.
void StatsText::PadFrom(int mark, int width) {
    const int target = std::min(mark + width, m_size - 1);
    if (target <= m_length) return;
    std::memset(m_buffer + m_length, ' ', size_t(target - m_length));
    m_length = target;
    m_buffer[m_length] = '\0';
    if (mark + width > m_size - 1) m_cut = true;
}

int StatTimer::WriteStats(char* buffer, int size) {
    StatsText text(buffer, size);
    const int32_t bits = Vars::zq_MaxTimers.Get();
    // Returns before the resets below, so samples gathered while the line is off are kept.
    if (bits == 0) return 0;
    minimum = std::min(minimum, current);
    maximum = std::max(maximum, current);
    int mark = text.Length();
    text.Append("%s ", name.c_str());
    text.PadFrom(mark, 30);
    if (bits & 1) {
        mark = text.Length();
        // Dividing 10-microsecond units by 100 gives milliseconds and by 100000 gives seconds:
        // 1234 prints as 12.340, a total of 250000 as 2.50 sec.
        text.Append(" max: %0.3f, min: %0.3f (%0.2f sec total)", maximum / 100.0, minimum / 100.0, double(total) / 100000.0);
        text.PadFrom(mark, 30);
    }
    if ((bits & 2) && samples > 0) {
        mark = text.Length();
        text.Append(" curr: %0.3f", current / 100.0);
        text.PadFrom(mark, 15);
    }
    // For example, a sum of 600 over 4 samples prints 1.50000 (4).
    if ((bits & 4) && samples > 1) {
        mark = text.Length();
        text.Append(" avg: %0.5f (%d)", double(sum) / samples / 100.0, int(samples));
        text.PadFrom(mark, 25);
    }
    if (bits & 8) {
        mark = text.Length();
        text.Append(" sum: %d", int(sum));
        text.PadFrom(mark, 15);
    }
    // A line that exactly fills the buffer goes without its newline, and leaving it out does not
    // mark the text cut.
    if (text.Length() < size - 1) text.Append("\n");
    samples = 0;
    sum = 0;
    current = 0;
    return text.Result();
}

int StatCounter::WriteStats(char* buffer, int size, float seconds, uint32_t frames, bool force) {
    StatsText text(buffer, size);
    if (Vars::zq_RCounters.Get() == 0 && !force) return 0;
    // perFrame wins when both flags are set. A value of 90 over 30 frames prints 3.00; zero frames
    // divide by 1 and zero seconds print 0.00, so neither divides by zero.
    if (perFrame) {
        text.Append("%s: %0.2f per frame\n", name.c_str(), double(value) / double(frames ? frames : 1));
    } else if (perSecond) {
        text.Append("%s: %0.2f per sec\n", name.c_str(), seconds != 0 ? double(value) / double(seconds) : 0.0);
    } else {
        text.Append("%s: %d\n", name.c_str(), int(value));
    }
    if (perFrame || perSecond) value = 0;
    return text.Result();
}

bool StatsReporter::Tick(uint32_t nowMs) {
    if (!m_started) {
        m_started = true;
        m_start = nowMs;
        return false;
    }
    const uint32_t elapsed = nowMs - m_start;  // wraps with the clock
    // Unsigned subtraction keeps the period right across a clock wrap: from 0xFFFFF000 to
    // 0x00000400 is 0x1400, or 5120 ms, and the report is due.
    if (elapsed < kPeriodMs) return false;
    // The next period starts at this tick, not at the due time, so a long stall yields one report
    // and no burst of late ones. The true elapsed time is passed on, which keeps per-second rates
    // right for a late tick.
    m_start = nowMs;
    const std::string report = QAR::StatsSender::WriteReport(float(elapsed) / 1000.0f, false);
    if (!report.empty()) QAR_LOG(QAR::Cat::ZQ, "%s", report.c_str());
    return true;
}

}  // namespace ZQ
