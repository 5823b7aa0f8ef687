// The range allocator ("Black-White list"): one run of units split into used and free ranges in
// address order, first fit, neighbours merged on release. Terrain, mesh packs and other layers
// manage sub-ranges of their own buffers and arrays with it; the units are the user's. Every
// operation takes the list's own lock, so one list may be shared by threads.
#pragma once

#include <cstdint>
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

    // Adds n free units at the end. Refused (false, nothing changed) when the total would pass
    // 2^32 - 1.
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
    uint32_t GetFree() const { return m_free; }
    uint32_t GetUsedCount() const { return m_usedCount; }
    // Every range in address order.
    std::vector<Range> GetRanges() const;

private:
    struct Node {
        uint32_t size;
        Node* next;
        bool used;
    };
    // Deletes every node; the counts of used and free nodes deleted.
    void DeleteNodes(uint32_t& usedNodes, uint32_t& freeNodes);

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    uint32_t m_total = 0;
    uint32_t m_free = 0;
    uint32_t m_usedCount = 0;
    mutable QAR::CriticalSection m_lock;
};

}  // namespace ZQ
