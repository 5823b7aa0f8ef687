// Statistics senders: objects that can write one line of statistics (allocator use, script
// memory, renderer counters), registered in one process-wide list ordered by a key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QAR {

class StatsSender {
public:
    // Enters the sender before the first one with a greater key, so equal keys keep the order in
    // which their senders were constructed.
    explicit StatsSender(int32_t order);
    virtual ~StatsSender();
    StatsSender(const StatsSender&) = delete;
    StatsSender& operator=(const StatsSender&) = delete;

    virtual void Update() {}
    // Writes the sender's line into buffer (size bytes, terminated); gets the seconds since the
    // last report and a flag. Returns the characters written, or size when the line was cut.
    virtual int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) = 0;
    virtual bool HasDetails() const { return false; }
    virtual const char* GetName() const { return ""; }

    int32_t GetOrder() const { return m_order; }

    // The registered senders in list order (for tests; reports go through WriteReport).
    static std::vector<StatsSender*> ListSenders();
    // The statistics report: every sender's line in list order, each given the seconds since the
    // last report and the flag. Walked under the list's lock, so no sender goes while it writes.
    static std::string WriteReport(float secondsSinceLast, bool flag);

    struct Node {
        Node* next;
        Node* prev;
        int32_t order;
        StatsSender* sender;
    };

private:
    int32_t m_order;
    Node m_node;
};

}  // namespace QAR
