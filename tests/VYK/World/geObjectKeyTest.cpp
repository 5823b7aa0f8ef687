// Keys of placed permanent objects: the order of their nine fields, greater values first, class ids
// by identity.
#include "VYK/World/geObjectKey.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using VYK::ObjectKey;

// Every number sits where a step of one makes it greater, so a case can raise a single field and
// leave the other fields equal.
ObjectKey Key() {
    ObjectKey k;
    k.x = 100;
    k.y = 200;
    k.z = 300;
    k.classId = QAR::StrID("Tree");
    k.scale = 100;
    k.axisX = 0;
    k.axisY = 0;
    k.axisZ = 4096;
    k.angle = 90;
    return k;
}

TEST(CompareObjectKeys, FieldsInOrderGreaterFirst) {
    struct Case {
        const char* what;
        void (*change)(ObjectKey&);  // makes the field greater
    } cases[] = {
        {"x", [](ObjectKey& k) { k.x = 101; }},
        {"y", [](ObjectKey& k) { k.y = 201; }},
        {"z", [](ObjectKey& k) { k.z = 301; }},
        {"scale", [](ObjectKey& k) { k.scale = 101; }},
        {"axis x", [](ObjectKey& k) { k.axisX = 1; }},
        {"axis y", [](ObjectKey& k) { k.axisY = 1; }},
        {"axis z", [](ObjectKey& k) { k.axisZ = 4097; }},
        {"angle", [](ObjectKey& k) { k.angle = 91; }},
    };
    const ObjectKey base = Key();
    EXPECT_EQ(VYK::CompareObjectKeys(base, base), 0);
    ObjectKey other = base;
    // The address is a mere marker that is not dereferenced here. It gives the two keys different
    // objects while their nine fields stay equal.
    other.object = reinterpret_cast<VYK::GameObject*>(&other);
    EXPECT_EQ(VYK::CompareObjectKeys(base, other), 0) << "the object is no part of the key";
    for (const Case& c : cases) {
        ObjectKey greater = base;
        c.change(greater);
        EXPECT_LT(VYK::CompareObjectKeys(greater, base), 0) << c.what;
        EXPECT_GT(VYK::CompareObjectKeys(base, greater), 0) << c.what;
        // An earlier field decides before this one.
        ObjectKey earlier = base;
        // With x at 99 against 100 the key must sort after the base, although the changed field is
        // greater. The case for x itself overwrites the 99 with 101, so the check below skips it.
        earlier.x = 99;
        c.change(earlier);
        if (earlier.x == 99) {
            EXPECT_GT(VYK::CompareObjectKeys(earlier, base), 0) << c.what;
        }
    }
    // Signed fields: -1 sorts after 0.
    ObjectKey negative = base;
    // Compared as unsigned, -1 would be the greatest angle and sort first.
    negative.angle = -1;
    ObjectKey zero = base;
    zero.angle = 0;
    EXPECT_LT(VYK::CompareObjectKeys(zero, negative), 0);
}

TEST(CompareObjectKeys, ClassIdsByIdentityAfterThePosition) {
    ObjectKey tree = Key(), bush = Key();
    bush.classId = QAR::StrID("Bush");
    // Built-in < leaves the order of pointers into unrelated strings unspecified, while std::less
    // gives a total order. Which address is higher can differ between runs, so the expectation is
    // computed instead of written down.
    const bool treeHigher = std::less<const char*>()(bush.classId.c_str(), tree.classId.c_str());
    EXPECT_EQ(VYK::CompareObjectKeys(tree, bush) < 0, treeHigher);
    EXPECT_EQ(VYK::CompareObjectKeys(bush, tree) < 0, !treeHigher);
    // The class decides before the scale, the position before the class.
    bush.scale = treeHigher ? 500 : 1;
    // The scale is chosen to pull against the class: 500 beats the tree's 100 when the tree should
    // win, and 1 loses to it otherwise. Comparing the scale first would flip the result.
    EXPECT_EQ(VYK::CompareObjectKeys(tree, bush) < 0, treeHigher);
    bush.z = 301;
    EXPECT_GT(VYK::CompareObjectKeys(tree, bush), 0);
}

}  // namespace
