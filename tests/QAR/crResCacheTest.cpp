// The cache of counted resources by name: loads once, shares, gives back by identity.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "QAR/crResCache.h"
#include "support/LogCapture.h"

using QAR::RCPtr;

namespace {

struct Thing : QAR::CRefCounted {
    explicit Thing(std::string n) : name(std::move(n)) {}
    std::string name;
};

// Loads "a thing" for every name not listed as failing, and counts the loads per name.
class ThingCache final : public QAR::ResCache<Thing> {
public:
    std::map<std::string, int> loads;
    std::map<std::string, bool> failing;

protected:
    // The count goes up before the failure check, so failed attempts are counted too. A name never
    // marked as failing gets a false entry from operator[] and therefore loads. On failure out is
    // left as it came, which the failed-load test depends on.
    bool Load(const char* key, RCPtr<Thing>& out, int32_t, int32_t) override {
        ++loads[key];
        if (failing[key]) return false;
        out = new Thing(key);
        return true;
    }
};

class ResCacheTest : public testing::Test {
protected:
    ThingCache cache;
};

TEST_F(ResCacheTest, TwoGetsLoadOnceAndShareTheObject) {
    RCPtr<Thing> a, b;
    ASSERT_TRUE(cache.Get("house.smsh", a));
    ASSERT_TRUE(cache.Get("house.smsh", b));
    EXPECT_EQ(cache.loads["house.smsh"], 1);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a->GetRefCount(), 3);  // the cache and two holders
    EXPECT_EQ(cache.added(), 1);
    RCPtr<Thing> looked = QAR::Lookup(cache, "house.smsh");
    EXPECT_EQ(looked.Get(), a.Get());
}

TEST_F(ResCacheTest, ReleaseKeepsTheEntryUntilTheLastOutsideHolder) {
    RCPtr<Thing> a, b;
    ASSERT_TRUE(cache.Get("tree.smsh", a));
    ASSERT_TRUE(cache.Get("tree.smsh", b));
    // Three holders at this point: the cache, a and b. This call empties a and leaves two, so the
    // entry stays. Releasing b then leaves the cache as the sole holder, and the entry goes.
    cache.Release(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(cache.Contains("tree.smsh"));
    EXPECT_EQ(b->GetRefCount(), 2);
    cache.Release(b);
    EXPECT_FALSE(b);
    EXPECT_FALSE(cache.Contains("tree.smsh"));
    EXPECT_EQ(cache.Size(), 0u);
    ASSERT_TRUE(cache.Get("tree.smsh", a));  // loaded again
    EXPECT_EQ(cache.loads["tree.smsh"], 2);
    EXPECT_EQ(cache.added(), 2);  // never goes down
}

TEST_F(ResCacheTest, AnObjectTheCacheDoesNotHoldIsLeftAlone) {
    RCPtr<Thing> cached;
    ASSERT_TRUE(cache.Get("same-name", cached));
    // Built outside the cache, so its one reference is this pointer. A release that matched by
    // name would drop the entry that cached still shares.
    RCPtr<Thing> stranger(new Thing("same-name"));  // same name, other object: identity decides
    cache.Release(stranger);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->GetRefCount(), 1);
    EXPECT_EQ(cached->GetRefCount(), 2);
    EXPECT_TRUE(cache.Contains("same-name"));
}

TEST_F(ResCacheTest, NamesAreCaseSensitive) {
    RCPtr<Thing> lower, upper;
    ASSERT_TRUE(cache.Get("worker.smsh", lower));
    ASSERT_TRUE(cache.Get("Worker.smsh", upper));
    EXPECT_NE(lower.Get(), upper.Get());
    EXPECT_EQ(cache.Size(), 2u);
}

TEST_F(ResCacheTest, AFailedLoadIsNotRememberedAndIsTriedAgain) {
    cache.failing["missing"] = true;
    // Starts out non-null so that a failed Get which cleared or replaced the pointer would show.
    RCPtr<Thing> out(new Thing("kept"));
    Thing* before = out.Get();
    EXPECT_FALSE(cache.Get("missing", out));
    EXPECT_EQ(out.Get(), before);  // untouched
    EXPECT_FALSE(QAR::Lookup(cache, "missing"));
    EXPECT_FALSE(cache.Contains("missing"));
    cache.failing["missing"] = false;
    EXPECT_TRUE(cache.Get("missing", out));
    // Three attempts: the failed Get, the Lookup, which also tries to load, and the Get that
    // succeeds. Contains only looks, so it adds none.
    EXPECT_EQ(cache.loads["missing"], 3);
    EXPECT_FALSE(cache.Get(nullptr, out));
}

TEST_F(ResCacheTest, AddKeepsTheFirstObject) {
    RCPtr<Thing> first(new Thing("1")), second(new Thing("2"));
    EXPECT_TRUE(cache.Add("k", first));
    // The key is taken, so the second object is refused: added() stays at 1 and the cache keeps no
    // reference to it, which leaves its count at 1.
    EXPECT_FALSE(cache.Add("k", second));
    EXPECT_EQ(cache.added(), 1);
    RCPtr<Thing> got;
    ASSERT_TRUE(cache.Get("k", got));
    EXPECT_EQ(got.Get(), first.Get());
    EXPECT_EQ(second->GetRefCount(), 1);
}

// The log capture and the two outer pointers are declared before the inner scope so that they
// outlive the cache. Its destructor gives up its own references and logs an entry only if someone
// else still holds the object.
TEST(ResCacheDestructor, HeldObjectsSurviveWithOneLinePerEntry) {
    TestSupport::LogCapture log;
    RCPtr<Thing> held, other;
    {
        ThingCache cache;
        ASSERT_TRUE(cache.Get("held", held));
        ASSERT_TRUE(cache.Get("other", other));
        // Declared after the cache, so it is destroyed first. Its entry is then held by the cache
        // alone and gets no line, which leaves two lines, for held and other.
        RCPtr<Thing> dropped;
        ASSERT_TRUE(cache.Get("dropped", dropped));
    }
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_EQ(held->name, "held");
    const std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find("ResCache: object with ref count > 1"); at != std::string::npos;
         at = text.find("ResCache: object with ref count > 1", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << text;
}

}  // namespace
