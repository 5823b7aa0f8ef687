/*
 * Checks that a stats sender joins a shared list when constructed and leaves it when destroyed,
 * and that the list is kept in order of the key. The report is built by walking that list. Since
 * the list outlives a single test, each test must let its senders go, and the report test counts
 * on finding it empty.
 */
#include "QAR/crStats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace QAR;

namespace {
class CountSender : public StatsSender {
public:
    CountSender(int32_t order, int id) : StatsSender(order), m_id(id) {}
    int WriteStats(char* buffer, int size, float, bool) override {
        // snprintf returns the length the whole text would need, so a cut line is reported as the
        // buffer size instead.
        const int n = std::snprintf(buffer, static_cast<size_t>(size), "sender %d", m_id);
        return n >= size ? size : n;
    }
    int Id() const { return m_id; }

private:
    int m_id;
};

std::vector<int> Ids() {
    std::vector<int> ids;
    // The cast holds only while the list contains nothing but CountSender objects, so this helper
    // must not be called while another kind of sender is alive.
    for (StatsSender* s : StatsSender::ListSenders()) ids.push_back(static_cast<CountSender*>(s)->Id());
    return ids;
}
}  // namespace

TEST(StatsSenders, OrderedByKeyWithTiesInConstructionOrder) {
    auto a = std::make_unique<CountSender>(5, 1);
    auto b = std::make_unique<CountSender>(1, 2);
    auto c = std::make_unique<CountSender>(5, 3);
    EXPECT_EQ(Ids(), (std::vector<int>{2, 1, 3}));
    auto d = std::make_unique<CountSender>(-7, 4);
    auto e = std::make_unique<CountSender>(9, 5);
    EXPECT_EQ(Ids(), (std::vector<int>{4, 2, 1, 3, 5}));
    a.reset();
    d.reset();
    e.reset();
    EXPECT_EQ(Ids(), (std::vector<int>{2, 3}));
    // Ties with sender 2 on key 1 and is younger, so it lands behind it but ahead of key 5.
    auto f = std::make_unique<CountSender>(1, 6);
    EXPECT_EQ(Ids(), (std::vector<int>{2, 6, 3}));
    b.reset();
    c.reset();
    f.reset();
    EXPECT_TRUE(Ids().empty());
}

TEST(StatsSenders, DefaultsAndACutLine) {
    CountSender s(0, 12345);
    EXPECT_FALSE(s.HasDetails());
    EXPECT_STREQ(s.GetName(), "");
    s.Update();
    char small[6];
    // "sender 12345" needs 12 characters. Six bytes hold five of them and the terminator, and the
    // result is clamped from 12 to 6.
    EXPECT_EQ(s.WriteStats(small, sizeof small, 1.0f, false), 6);
    EXPECT_STREQ(small, "sende");
}

// The report walks the list in order, each line given the seconds since the last report.
TEST(StatsSenders, TheReportHoldsEveryLineInListOrder) {
    class Seconds final : public StatsSender {
    public:
        Seconds() : StatsSender(3) {}
        int WriteStats(char* buffer, int size, float seconds, bool flag) override {
            const int n = std::snprintf(buffer, static_cast<size_t>(size), " %.1f s%s\n", seconds, flag ? " flag" : "");
            return n >= size ? size : n;
        }
    };
    EXPECT_EQ(StatsSender::WriteReport(1.0f, false), "");
    // Constructed against the key order, so the expected text proves sorting: keys 1, 3, 5. The
    // report adds no separators; the space and newline come from the middle sender.
    CountSender second(5, 2), first(1, 1);
    Seconds seconds;
    EXPECT_EQ(StatsSender::WriteReport(2.5f, true), "sender 1 2.5 s flag\nsender 2");
}
