// The range allocator.
#include "ZQ/Device/reBWList.h"

#include <iterator>

#include "QAR/crDebug.h"

namespace ZQ {

// Hands out and takes back ranges of units by moving entries between a map of used and a map of
// free ranges, both keyed by start. Grow adds units at the end, Allocate cuts from the first free
// range that fits, and Release returns a range and joins it to its free neighbours. The free total
// changes together with the maps under the same lock, so the two agree between operations.
BWList::~BWList() { Destroy(); }

uint32_t BWList::GetUsedCount() const {
    QAR::ScopedLock lock(m_lock);
    return uint32_t(m_used.size());
}

bool BWList::Grow(uint32_t n) {
    QAR::ScopedLock lock(m_lock);
    // Added in 64 bits, because a 32-bit sum would wrap and pass the test.
    if (uint64_t(m_total) + n > UINT32_MAX) return false;
    if (n == 0) return true;
    if (!m_free.empty() && std::prev(m_free.end())->first + std::prev(m_free.end())->second == m_total) {
        std::prev(m_free.end())->second += n;  // the last range is free: it grows
    } else {
        m_free.emplace(m_total, n);
    }
    m_total += n;
    m_freeUnits += n;
    return true;
}

bool BWList::Allocate(uint32_t n, uint32_t& start) {
    QAR::ScopedLock lock(m_lock);
    start = UINT32_MAX;
    if (n == 0 || m_freeUnits < n) return false;
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        if (it->second < n) continue;
        start = it->first;
        // The rest stays free behind the allocated part: 10 units from a range of 30 at 100 leave
        // 20 at 110. It is inserted before the erase, while the iterator is still valid.
        if (it->second > n) m_free.emplace_hint(std::next(it), start + n, it->second - n);
        m_free.erase(it);
        m_used.emplace(start, n);
        m_freeUnits -= n;
        return true;
    }
    return false;  // enough units, but not in one range
}

void BWList::Release(uint32_t start) {
    QAR::ScopedLock lock(m_lock);
    const auto used = m_used.find(start);
    if (used == m_used.end()) {
        if (!QAR::Cat::Debug.IsEnabled()) return;
        if (m_free.count(start)) {
            QAR::Cat::Debug.Error("BWList: trying to release item that is not allocated (start=%u)!", start);
        } else {
            QAR::Cat::Debug.Error("BWList: can not find the item with start=%u to release!", start);
        }
        return;
    }
    uint32_t size = used->second;
    m_used.erase(used);
    m_freeUnits += size;
    // Merge with the free ranges on either side.
    auto next = m_free.lower_bound(start);
    // With free ranges of 20 at 0 and 5 at 30, releasing 10 units at 20 first takes in the later
    // range, making 15, then adds them to the earlier one: a single range of 35 at 0.
    if (next != m_free.end() && next->first == start + size) {
        size += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        const auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += size;
            return;
        }
    }
    m_free.emplace_hint(next, start, size);
}

// Takes no lock itself; Clear and Destroy already hold it.
void BWList::Forget(uint32_t& usedRanges, uint32_t& freeRanges) {
    usedRanges = uint32_t(m_used.size());
    freeRanges = uint32_t(m_free.size());
    m_used.clear();
    m_free.clear();
    m_total = m_freeUnits = 0;
}

void BWList::Clear() {
    QAR::ScopedLock lock(m_lock);
    uint32_t usedRanges, freeRanges;
    Forget(usedRanges, freeRanges);
}

void BWList::Destroy() {
    QAR::ScopedLock lock(m_lock);
    // Read first, because Forget sets both to 0.
    const uint64_t total = m_total, free = m_freeUnits;
    uint32_t usedRanges, freeRanges;
    Forget(usedRanges, freeRanges);
    if ((free < total || usedRanges > 0) && QAR::Cat::Debug.IsEnabled()) {
        // In 64 bits: free x 100 passes 32 bits for lists above 42 million units.
        const uint64_t usedPercent = total ? 100 - free * 100 / total : 0;
        QAR::Cat::Debug.Printf(
            "BWList: there are items leaked in the Black-White list - (%d used, %d free, %d total, %d%% used space)!\r\n",
            int(usedRanges), int(freeRanges), int(usedRanges + freeRanges), int(usedPercent));
    }
}

std::vector<BWList::Range> BWList::GetRanges() const {
    QAR::ScopedLock lock(m_lock);
    std::vector<Range> out;
    out.reserve(m_used.size() + m_free.size());
    auto u = m_used.begin();
    auto f = m_free.begin();
    while (u != m_used.end() || f != m_free.end()) {
        // Both maps are sorted by start, so taking the lower front entry each time yields address
        // order.
        const bool takeUsed = f == m_free.end() || (u != m_used.end() && u->first < f->first);
        const auto& range = takeUsed ? *u++ : *f++;
        out.push_back({range.first, range.second, takeUsed});
    }
    return out;
}

}  // namespace ZQ
