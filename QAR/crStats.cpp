// The ordered list of statistics senders.
#include "QAR/crStats.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace QAR {

namespace {

// Constant-initialised, so it stands before any static constructor runs; its destructor marks it
// gone, and a sender destroyed after that (by a later exit handler) leaves it alone.
struct SenderList {
    constexpr SenderList() = default;
    ~SenderList() { alive = false; }
    std::mutex lock;
    StatsSender::Node* head = nullptr;
    bool alive = true;
};

constinit SenderList g_senders;

}  // namespace

StatsSender::StatsSender(int32_t order) : m_order(order), m_node{nullptr, nullptr, order, this} {
    if (!g_senders.alive) return;
    std::lock_guard<std::mutex> guard(g_senders.lock);
    Node* prev = nullptr;
    Node* at = g_senders.head;
    while (at && at->order <= order) {
        prev = at;
        at = at->next;
    }
    m_node.prev = prev;
    m_node.next = at;
    if (at) at->prev = &m_node;
    if (prev)
        prev->next = &m_node;
    else
        g_senders.head = &m_node;
}

StatsSender::~StatsSender() {
    if (!g_senders.alive) return;
    std::lock_guard<std::mutex> guard(g_senders.lock);
    // A sender made after the list was gone was never entered.
    if (!m_node.prev && g_senders.head != &m_node) return;
    if (m_node.prev) m_node.prev->next = m_node.next;
    else g_senders.head = m_node.next;
    if (m_node.next) m_node.next->prev = m_node.prev;
}

std::vector<StatsSender*> StatsSender::ListSenders() {
    std::vector<StatsSender*> out;
    if (!g_senders.alive) return out;
    std::lock_guard<std::mutex> guard(g_senders.lock);
    for (Node* n = g_senders.head; n; n = n->next) out.push_back(n->sender);
    return out;
}

std::string StatsSender::WriteReport(float secondsSinceLast, bool flag) {
    std::string report;
    if (!g_senders.alive) return report;
    std::lock_guard<std::mutex> guard(g_senders.lock);
    constexpr int kLineRoom = 4096;
    char line[kLineRoom];
    for (Node* n = g_senders.head; n; n = n->next) {
        line[0] = '\0';
        const int written = n->sender->WriteStats(line, kLineRoom, secondsSinceLast, flag);
        // A cut line answers the whole room; what stands in the buffer is terminated either way.
        if (written > 0) report.append(line, std::min<size_t>(size_t(written), std::strlen(line)));
    }
    return report;
}

}  // namespace QAR
