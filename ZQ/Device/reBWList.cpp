// The range allocator.
#include "ZQ/Device/reBWList.h"

#include "QAR/crDebug.h"

namespace ZQ {

BWList::~BWList() { Destroy(); }

bool BWList::Grow(uint32_t n) {
    QAR::ScopedLock lock(m_lock);
    if (uint64_t(m_total) + n > UINT32_MAX) return false;
    m_total += n;
    m_free += n;
    if (m_tail && !m_tail->used) {
        m_tail->size += n;
        return true;
    }
    Node* node = new Node{n, nullptr, false};
    if (m_tail) {
        m_tail->next = node;
    } else {
        m_head = node;
    }
    m_tail = node;
    return true;
}

bool BWList::Allocate(uint32_t n, uint32_t& start) {
    QAR::ScopedLock lock(m_lock);
    start = UINT32_MAX;
    if (n == 0 || m_free < n) return false;
    uint32_t at = 0;
    for (Node* node = m_head; node; at += node->size, node = node->next) {
        if (node->used || node->size < n) continue;
        if (node->size > n) {
            node->next = new Node{node->size - n, node->next, false};
            node->size = n;
            if (m_tail == node) m_tail = node->next;
        }
        node->used = true;
        m_free -= n;
        ++m_usedCount;
        start = at;
        return true;
    }
    return false;
}

void BWList::Release(uint32_t start) {
    QAR::ScopedLock lock(m_lock);
    Node* prev = nullptr;
    Node* node = m_head;
    uint32_t at = 0;
    while (node && at < start) {
        at += node->size;
        prev = node;
        node = node->next;
    }
    if (!node || at != start) {
        if (QAR::Cat::Debug.IsEnabled())
            QAR::Cat::Debug.Error("BWList: can not find the item with start=%u to release!", start);
        return;
    }
    if (!node->used) {
        if (QAR::Cat::Debug.IsEnabled())
            QAR::Cat::Debug.Error("BWList: trying to release item that is not allocated (start=%u)!", start);
        return;
    }
    m_free += node->size;
    node->used = false;
    if (prev && !prev->used) {
        prev->size += node->size;
        prev->next = node->next;
        delete node;
        node = prev;
    }
    if (Node* next = node->next; next && !next->used) {
        node->size += next->size;
        node->next = next->next;
        delete next;
    }
    if (!node->next) m_tail = node;
    --m_usedCount;
}

void BWList::DeleteNodes(uint32_t& usedNodes, uint32_t& freeNodes) {
    usedNodes = freeNodes = 0;
    for (Node* node = m_head; node;) {
        Node* next = node->next;
        ++(node->used ? usedNodes : freeNodes);
        delete node;
        node = next;
    }
    m_head = m_tail = nullptr;
}

void BWList::Clear() {
    QAR::ScopedLock lock(m_lock);
    uint32_t usedNodes, freeNodes;
    DeleteNodes(usedNodes, freeNodes);
    m_total = m_free = m_usedCount = 0;
}

void BWList::Destroy() {
    QAR::ScopedLock lock(m_lock);
    uint32_t usedNodes, freeNodes;
    const uint64_t total = m_total, free = m_free;
    DeleteNodes(usedNodes, freeNodes);
    m_total = m_free = m_usedCount = 0;
    if ((free < total || usedNodes > 0) && QAR::Cat::Debug.IsEnabled()) {
        // In 64 bits: free x 100 passes 32 bits for lists above 42 million units.
        const uint64_t usedPercent = total ? 100 - free * 100 / total : 0;
        QAR::Cat::Debug.Printf(
            "BWList: there are items leaked in the Black-White list - (%d used, %d free, %d total, %d%% used space)!\r\n",
            int(usedNodes), int(freeNodes), int(usedNodes + freeNodes), int(usedPercent));
    }
}

std::vector<BWList::Range> BWList::GetRanges() const {
    QAR::ScopedLock lock(m_lock);
    std::vector<Range> out;
    uint32_t at = 0;
    for (const Node* node = m_head; node; at += node->size, node = node->next) out.push_back({at, node->size, node->used});
    return out;
}

}  // namespace ZQ
