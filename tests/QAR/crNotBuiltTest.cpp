// What a stand-in for a subsystem not built yet says, and the slot through which callers reach the
// subsystem once it is installed and its null object until then.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "QAR/crNotBuilt.h"
#include "support/LogCapture.h"

namespace {

class ICounter {
public:
    virtual ~ICounter() = default;
    virtual int Count() = 0;
};

class NullCounter final : public ICounter {
public:
    int Count() override { return 0; }
};

class Counter final : public ICounter {
public:
    int Count() override { return ++m_count; }

private:
    int m_count = 0;
};

TEST(SubsystemSlot, CallersReachTheInstalledSubsystemElseTheNullObject) {
    QAR::SubsystemSlot<ICounter, NullCounter> slot;
    ICounter& null = slot.Get();
    EXPECT_EQ(null.Count(), 0);
    Counter real;
    EXPECT_EQ(slot.Set(&real), nullptr) << "the null object is reported as none";
    EXPECT_EQ(slot.Get().Count(), 1);
    EXPECT_EQ(slot.Get().Count(), 2);
    EXPECT_EQ(slot.Set(nullptr), &real);
    EXPECT_EQ(&slot.Get(), &null);
    EXPECT_EQ(slot.Get().Count(), 0);
}

size_t Occurrences(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

TEST(NotBuilt, AStandInSaysSoOnceInTheLog) {
    // The named form remembers its names for the whole process: a name of this run's own.
    static std::atomic<int> runs{0};
    const std::string loader = "Test loader " + std::to_string(++runs);
    std::atomic_flag told;
    TestSupport::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        QAR::LogNotBuilt(loader.c_str());
        QAR::LogNotBuiltOnce(told, "Test frame step");
    }
    const std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, loader + ": not built yet, nothing done"), 1u) << text;
    EXPECT_EQ(Occurrences(text, "Test frame step: not built yet, nothing done"), 1u) << text;
}

}  // namespace
