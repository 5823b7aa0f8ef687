/*
 * Checks that an object dies exactly when its last reference goes, first with counts kept by hand
 * and then through RCPtr. Counted adds one to an outside counter in its destructor, so a deletion
 * can be seen without touching the dead object.
 */
#include "QAR/crRefCounted.h"

#include <gtest/gtest.h>

#include <utility>

using namespace QAR;

namespace {
class Counted : public CRefCounted {
public:
    explicit Counted(int* deaths) : m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }

private:
    int* m_deaths;
};
}  // namespace

TEST(RefCounted, ReleaseDeletesOnlyAtTheLastReference) {
    int deaths = 0;
    Counted* obj = new Counted(&deaths);
    EXPECT_EQ(obj->GetRefCount(), 0);
    EXPECT_EQ(obj->AddRef(), 1);
    EXPECT_EQ(obj->AddRef(), 2);
    EXPECT_EQ(obj->Release(), 1);  // at 2: lives on
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(obj->Release(), 0);  // at 1: deleted
    EXPECT_EQ(deaths, 1);
}

TEST(RefCounted, RCPtrHoldsOneReference) {
    int deaths = 0;
    {
        RCPtr<Counted> a(new Counted(&deaths));
        EXPECT_EQ(a->GetRefCount(), 1);
        a = a;  // self-assignment keeps the object alive
        // The raw pointer names the object already held at count 1, so releasing before adding the
        // new reference would delete it.
        a = a.Get();
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(a->GetRefCount(), 1);
        RCPtr<Counted> b = a;
        EXPECT_EQ(a->GetRefCount(), 2);
        RCPtr<Counted> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(c->GetRefCount(), 2);
        RCPtr<IRefCounted> base = c;
        EXPECT_EQ(c->GetRefCount(), 3);
        c.Reset();
        base = nullptr;
        EXPECT_EQ(a->GetRefCount(), 1);
        a = new Counted(&deaths);  // replacing drops the old object
        EXPECT_EQ(deaths, 1);
    }
    EXPECT_EQ(deaths, 2);
}
