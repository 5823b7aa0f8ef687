// Sky sprites: keys, removal and clearing, the sprite at a time, its segments and vertices, and a
// list changed by one thread while another draws it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "ZQ/Sky/reSkybox.h"
#include "ZQ/Sky/reSkySprites.h"
#include "tests/ZQ/Device/DeviceFixture.h"

namespace {

using namespace ZQ;

QAR::Box Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return QAR::Box{QAR::Point{x0, y0, QAR::NoZ}, QAR::Point{x1, y1, QAR::NoZ}};
}

// The sprite list outlives a single test, and so does its key counter, which clearing leaves
// alone. The list is therefore emptied on both sides of a test, and the tests compare keys with
// the first one they were given, not with fixed numbers.
class SkySpriteList : public testing::Test {
protected:
    void SetUp() override { ClearSkySprites(); }
    void TearDown() override { ClearSkySprites(); }
    // The from and to boxes are the same, so such a sprite stays in place whatever its start and
    // end.
    int32_t Add(int32_t start = 0, int32_t end = 0) {
        return InsertSkySprite("", Rect(0, 0, 100, 100), Rect(0, 0, 100, 100), 0, 0, start, end, 0);
    }
    std::vector<int32_t> Keys() {
        std::vector<int32_t> keys;
        VisitSkySprites([&](const SkySprite& s) { keys.push_back(s.key); });
        return keys;
    }
};

TEST_F(SkySpriteList, KeysCountOnAndRemovalKeepsTheOrder) {
    const int32_t first = Add();
    EXPECT_EQ(Add(), first + 1);
    EXPECT_EQ(Add(), first + 2);
    EXPECT_FALSE(EraseSkySprite(first + 100)) << "a key never given out changes nothing";
    EXPECT_EQ(Keys(), (std::vector<int32_t>{first, first + 1, first + 2}));
    EXPECT_TRUE(EraseSkySprite(first + 1));
    EXPECT_EQ(Keys(), (std::vector<int32_t>{first, first + 2}));
    EXPECT_FALSE(EraseSkySprite(first + 1));
    ClearSkySprites();
    EXPECT_EQ(SkySpriteCount(), 0u);
    // The three adds used first to first + 2. Neither the erasures nor the clearing hand a key
    // back, so an old key cannot come to name a new sprite.
    EXPECT_EQ(Add(), first + 3) << "clearing does not restart the keys";
}

TEST(SkySpriteFrames, TheSpanMovesCornersAndColours) {
    SkySprite s;
    s.from = Rect(0, 0, 100, 200);
    s.to = Rect(1000, 100, 2000, 300);
    s.fromColour = 0x00FF0000;  // transparent red
    s.toColour = 0xFF0000FF;    // opaque blue
    s.start = 1000;
    s.end = 2000;
    struct Case {
        int32_t now;
        int32_t x0, y0, x1, y1;
        float red, blue, alpha;
    };
    // The share of the span is (now - start) / (end - start), applied to each corner and colour
    // channel. At 1500 it is 0.5, so x1 is 100 + 0.5 * 1900 = 1050. At 1333 it is 0.333, so x1 is
    // 732.7 and is cut to 732.
    const Case cases[] = {
        {0, 0, 0, 100, 200, 1, 0, 0},            // not started: the from box and colour
        {1000, 0, 0, 100, 200, 1, 0, 0},
        {1500, 500, 50, 1050, 250, 0.5f, 0.5f, 0.5f},
        {1333, 333, 33, 732, 233, 0.667f, 0.333f, 0.333f},  // corners truncate
        {2000, 1000, 100, 2000, 300, 0, 1, 1},
        {99999, 1000, 100, 2000, 300, 0, 1, 1},  // over: the to box and colour
    };
    for (const Case& c : cases) {
        const SkySpriteFrame f = SkySpriteAt(s, c.now);
        EXPECT_EQ(f.x0, c.x0) << c.now;
        EXPECT_EQ(f.y0, c.y0) << c.now;
        EXPECT_EQ(f.x1, c.x1) << c.now;
        EXPECT_EQ(f.y1, c.y1) << c.now;
        // The packed colour is ARGB, while the frame holds red, green, blue and alpha as floats
        // from 0 to 1. The tolerance covers the three digits written in the table.
        EXPECT_NEAR(f.colour[0], c.red, 0.002f) << c.now;
        EXPECT_NEAR(f.colour[2], c.blue, 0.002f) << c.now;
        EXPECT_NEAR(f.colour[3], c.alpha, 0.002f) << c.now;
    }
    // A span of no length shows its end (f = 1) whatever the time.
    s.end = s.start;
    // Time 0 lies before the start at 1000 and still has to give the to box, so the empty span
    // takes precedence over the rule for a sprite that has not started.
    for (int32_t now : {0, 1000, 5000}) {
        const SkySpriteFrame f = SkySpriteAt(s, now);
        EXPECT_EQ(f.x1, 2000) << now;
        EXPECT_NEAR(f.colour[2], 1.0f, 1e-6f) << now;
    }
}

TEST(SkySpriteFrames, SegmentsOfAtMostNineDegreesUpToOneTurn) {
    struct Case {
        int32_t width, segments;
    };
    // A full turn is 4096 units, so nine degrees are 102.4. A width of 102 fits in one segment and
    // 103 needs a second; 1024 gives 10. From 4096 on the count stays at 40, and a zero or
    // negative width gives none.
    const Case cases[] = {{1024, 10}, {100, 1}, {102, 1}, {103, 2}, {0, 0}, {-50, 0}, {4096, 40}, {1000000000, 40}};
    for (const Case& c : cases) EXPECT_EQ(SkySpriteSegments(c.width), c.segments) << c.width;
}

TEST(SkySpriteFrames, AQuarterTurnOnTheBand) {
    SkySpriteFrame f;
    f.x0 = 1024, f.x1 = 2048, f.y0 = 0, f.y1 = 512;  // 90 to 180 degrees, the whole band
    // The same vector goes through all three builds, so the builder has to replace its contents:
    // appending would break the later size checks.
    std::vector<SkyVertex> v;
    BuildSkySpriteVertices(f, v);
    // Ten segments of nine degrees, each of two triangles with their own three vertices: 10 * 6 =
    // 60.
    ASSERT_EQ(v.size(), 60u);
    const auto angle = [](const SkyVertex& p) { return std::atan2(p.y, p.x) * 180.0 / std::numbers::pi; };
    EXPECT_NEAR(angle(v[0]), 90.0, 1e-3);
    // On the negative x axis a rounding error in y decides whether atan2 gives 180 or -180, so the
    // sign is dropped.
    EXPECT_NEAR(std::fabs(angle(v[59])), 180.0, 1e-3);
    // The band lies on a cylinder of radius 20, from 10 degrees below the horizon to 30 above.
    // Vertex 0 is on the lower edge, where v is 1, and vertex 1 on the upper edge, where v is 0.
    EXPECT_NEAR(v[0].z, 20.0f * std::tan(-10.0f * float(std::numbers::pi) / 180.0f), 1e-4f);
    EXPECT_NEAR(v[1].z, 20.0f * std::tan(30.0f * float(std::numbers::pi) / 180.0f), 1e-4f);
    EXPECT_FLOAT_EQ(v[0].v, 1.0f);
    EXPECT_FLOAT_EQ(v[1].v, 0.0f);
    EXPECT_FLOAT_EQ(v[59].u, 1.0f);
    // A script width of 10^9 draws one turn, no more.
    f.x1 = 1000000000;
    BuildSkySpriteVertices(f, v);
    EXPECT_EQ(v.size(), size_t(kSkySpriteMaxSegments) * 6);
    f.x1 = f.x0 - 10;
    BuildSkySpriteVertices(f, v);
    EXPECT_TRUE(v.empty());
}

TEST(SkySpriteFrames, TheRotationIsClampedToOneTurn) {
    struct Case {
        int32_t set, used;
    };
    for (const Case& c : {Case{400, 360}, Case{-5, 0}, Case{90, 90}, Case{360, 360}}) {
        ZQTest::IntVarScope angle(Vars::zq_SkyRotationAngle, c.set);
        EXPECT_EQ(SkyRotationDegrees(), c.used) << c.set;
    }
}

// Scripts add and remove sprites while the device thread walks the list: the walk must never see a
// list being reallocated under it.
TEST_F(SkySpriteList, SpritesChangedWhileTheListIsDrawn) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> seen{0};
    std::thread drawer([&] {
        while (!stop.load()) {
            // The last key starts afresh for each walk, because ascending order holds within one
            // walk and not from one walk to the next.
            int32_t last = -1;
            VisitSkySprites([&](const SkySprite& s) {
                EXPECT_GT(s.key, last) << "list order is key order";
                last = s.key;
                seen.fetch_add(1);
            });
        }
    });
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < 2000; ++i) {
        keys.push_back(Add(i, i + 10));
        if (i % 3 == 2) {
            // The index i / 2 runs 1, 2, 4, 5, 7 and so on without a repeat, so every erase finds
            // a sprite still in the list. It happens for i = 2, 5, up to 1997, which is 666 times.
            EXPECT_TRUE(EraseSkySprite(keys[size_t(i) / 2]));
        }
    }
    // The drawer uses locals of this test by reference, and destroying a thread that was not
    // joined ends the program, so it is stopped and joined before the test returns.
    stop = true;
    drawer.join();
    EXPECT_EQ(SkySpriteCount(), 2000u - 666u);
}

}  // namespace
