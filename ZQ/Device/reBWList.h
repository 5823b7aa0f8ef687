// The range allocator ("Black-White list"): one run of units split into used and free ranges in
// address order, first fit, neighbours merged on release. Terrain, mesh packs and other layers
// manage sub-ranges of their own buffers and arrays with it; the units are the user's. Every
// operation takes the list's own lock, so one list may be shared by threads. Used and free ranges
// are kept in two ordered maps: a release finds its range without walking the list, and first fit
// looks at the free ranges only (no two of which are ever neighbours).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "QAR/crSync.h"

namespace ZQ {

class BWList {
public:
    struct Range {
        uint32_t start;
        uint32_t size;
        bool used;
        bool operator==(const Range&) const = default;
    };

    BWList() = default;
    // Destroy: leaks are reported.
    ~BWList();
    BWList(const BWList&) = delete;
    BWList& operator=(const BWList&) = delete;

    // Adds n free units at the end (to the last range when it is free). Refused (false, nothing
    // changed) when the total would pass 2^32 - 1.
    bool Grow(uint32_t n);
    // The first free range of at least n units, split to n; false (start -1) for n 0, or when no
    // free range is large enough.
    bool Allocate(uint32_t n, uint32_t& start);
    // Frees the used range starting exactly at start; an unknown start or a free range is logged
    // and ignored.
    void Release(uint32_t start);
    // Forgets every range without a report.
    void Clear();
    // Forgets every range, logging a leak report while "Debug" is on when any range was still used.
    void Destroy();

    uint32_t GetTotal() const { return m_total; }
    uint32_t GetFree() const { return m_freeUnits; }
    uint32_t GetUsedCount() const;
    // Every range in address order.
    std::vector<Range> GetRanges() const;

private:
    // Forgets every range; the numbers of used and free ranges forgotten.
    void Forget(uint32_t& usedRanges, uint32_t& freeRanges);

    std::map<uint32_t, uint32_t> m_used;  // start -> size
    std::map<uint32_t, uint32_t> m_free;  // start -> size
    uint32_t m_total = 0;
    uint32_t m_freeUnits = 0;
    mutable QAR::CriticalSection m_lock;
};

}  // namespace ZQ
