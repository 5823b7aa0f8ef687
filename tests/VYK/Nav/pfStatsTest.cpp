// The statistics pathfinder: distance buckets, forwarding, the report at destruction and
// persistence.
#include "VYK/Nav/pfStats.h"

#include <gtest/gtest.h>

#include "NavWorld.h"
#include "support/PersistStreams.h"

namespace {

using NavTest::P;
using QAR::Point;
using VYK::StatsPathfinder;

struct Counted {
    NavTest::ScriptedPathfinder* inner;
    std::unique_ptr<StatsPathfinder> stats;
};

Counted MakeStats() {
    auto inner = std::make_unique<NavTest::ScriptedPathfinder>(nullptr);
    NavTest::ScriptedPathfinder* raw = inner.get();
    return Counted{raw, std::make_unique<StatsPathfinder>(std::move(inner))};
}

TEST(StatsPathfinder, RequestsLandInDoublingBuckets) {
    Counted c = MakeStats();
    for (int32_t d : {5, 15, 25, 2000}) {
        const Point to = P(100 + d, 100);
        EXPECT_TRUE(c.stats->FindPath(P(100, 100), &to, &to + 1, 100, 100, 0, 0, 0, 0));
    }
    EXPECT_EQ(c.stats->GetHistogram(), (std::vector<int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(c.inner->requests, 4);
    // 3D when both ends have a height: 30-40-50.
    const Point up{130, 100, 40};
    (void)c.stats->FindPath(Point{100, 100, 0}, &up, &up + 1, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(c.stats->GetHistogram()[3], 1);
    // No destination: forwarded, not counted.
    (void)c.stats->FindPath(P(0, 0), &up, &up, 100, 100, 0, 0, 0, 0);
    EXPECT_EQ(c.inner->requests, 6);
    EXPECT_EQ(c.stats->GetHistogram().size(), 9u);
    // The other calls forward.
    c.stats->InvalidateBox(QAR::Box{});
    EXPECT_EQ(c.inner->invalidations, 1);
    for (uint32_t d : {0u, 9u, 10u, 19u, 20u, 39u, 40u, 0xFFFFFFFFu})
        EXPECT_EQ(StatsPathfinder::DistanceBucket(d), d < 10 ? 0 : 32 - __builtin_clz(d / 10)) << d;
}

TEST(StatsPathfinder, TheReportListsTheUsedBuckets) {
    ObjectTest::LogCapture log;
    {
        Counted c = MakeStats();
        for (int32_t d : {5, 15, 15, 2000}) {
            const Point to = P(d, 0);
            (void)c.stats->FindPath(P(0, 0), &to, &to + 1, 100, 100, 0, 0, 0, 0);
        }
    }
    { StatsPathfinder unused; }
    const std::string text = log.Text();
    const char* lines[] = {"1 pathfinding requests in range [0,10)", "2 pathfinding requests in range [10,20)",
                           "1 pathfinding requests in range [1280,2560)", "TOTAL pathfinding requests: 4"};
    size_t at = 0;
    for (const char* line : lines) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("[20,40)"), std::string::npos);
    // The unused pathfinder wrote nothing: one total line only.
    EXPECT_EQ(text.find("TOTAL", text.find("TOTAL") + 1), std::string::npos);
}

TEST(StatsPathfinder, RoundTripAndDamagedCounts) {
    StatsPathfinder stats;
    for (int32_t d : {5, 2000}) {
        const Point to = P(d, 0);
        (void)stats.FindPath(P(0, 0), &to, &to + 1, 100, 100, 0, 0, 0, 0);
    }
    const std::string bytes = TestSupport::WritePersisted([&](QAR::IPersistStream* s) { ASSERT_EQ(stats.Persist(s), nullptr); });
    StatsPathfinder back;
    ASSERT_EQ(back.Persist(TestSupport::ReadPersisted(bytes).Get()), nullptr);
    EXPECT_EQ(back.GetHistogram(), stats.GetHistogram());
    // A count far beyond the stream ends at the end of the stream, not in an allocation.
    std::string damaged = bytes;
    damaged[4] = damaged[5] = damaged[6] = damaged[7] = char(0xFF);
    StatsPathfinder broken;
    EXPECT_NE(broken.Persist(TestSupport::ReadPersisted(damaged).Get()), nullptr);
    EXPECT_EQ(broken.GetHistogram().size(), stats.GetHistogram().size());
}

}  // namespace

// A damaged stream may name, where the wrapped pathfinder belongs, the pathfinder itself, one that
// encloses it, or one another pathfinder owns already. Each is refused and owned once, so nothing is
// freed twice (the sanitizer build sees a double free).
TEST(StatsPathfinder, WrappedPathfinderHasOneOwner) {
    const uint32_t S = StatsPathfinder().GetClassID();
    const uint32_t Seen = QAR::PersistTag::PlainSeen, Null = QAR::PersistTag::Null;
    struct Case {
        const char* name;
        std::vector<uint32_t> words;  // top-level objects; the last one's read fails
        int objects;
    } cases[] = {
        {"itself", {S, Seen, 0, 0}, 1},
        {"an enclosing one", {S, S, Seen, 0, 0, 0}, 1},
        {"one owned elsewhere", {S, S, Null, 0, 0, S, Seen, 1, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
            for (uint32_t w : c.words) ASSERT_EQ(s->Persist(w), nullptr);
        });
        QAR::RCPtr<QAR::CStreamPSRead> in = TestSupport::ReadPersisted(bytes);
        std::vector<std::unique_ptr<QAR::IPersistent>> read;
        for (int i = 0; i < c.objects; ++i) {
            QAR::IPersistent* object = nullptr;
            const bool last = i + 1 == c.objects;
            EXPECT_EQ(in->PersistObject(object) != nullptr, last);
            ASSERT_NE(object, nullptr);
            read.emplace_back(object);
        }
    }
}
