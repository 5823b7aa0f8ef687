// Keys of placed permanent objects.
#include "VYK/World/geObjectKey.h"

#include <functional>

#include "VYK/World/geObject.h"

namespace VYK {

// Captures an object's placement as plain values plus a pointer back to it, and orders such keys
// so that sorting brings equal placements together. The pointer takes no part in the comparison,
// so two different objects can compare as equal.
ObjectKey MakeObjectKey(GameObject& object) {
    ObjectKey key;
    key.x = object.m_ptPos.x;
    key.y = object.m_ptPos.y;
    key.z = object.m_ptPos.z;
    key.classId = object.GetClassName();
    key.scale = object.m_scale;
    QAR::Point axis;
    object.GetAxis(axis);
    key.axisX = axis.x;
    key.axisY = axis.y;
    key.axisZ = axis.z;
    key.angle = object.GetAngleDeg();
    key.object = &object;
    return key;
}

namespace {

// The greater value first.
int Descending(int32_t a, int32_t b) { return a > b ? -1 : (a < b ? 1 : 0); }

int DescendingId(QAR::StrID a, QAR::StrID b) {
    if (a == b) return 0;
    // Compares the addresses of the names, not their text. std::less gives unrelated pointers a
    // consistent order, which the built-in operator does not promise.
    return std::less<const char*>()(b.c_str(), a.c_str()) ? -1 : 1;
}

}  // namespace

int CompareObjectKeys(const ObjectKey& a, const ObjectKey& b) {
    if (int order = Descending(a.x, b.x)) return order;
    if (int order = Descending(a.y, b.y)) return order;
    if (int order = Descending(a.z, b.z)) return order;
    if (int order = DescendingId(a.classId, b.classId)) return order;
    if (int order = Descending(a.scale, b.scale)) return order;
    if (int order = Descending(a.axisX, b.axisX)) return order;
    if (int order = Descending(a.axisY, b.axisY)) return order;
    if (int order = Descending(a.axisZ, b.axisZ)) return order;
    return Descending(a.angle, b.angle);
}

}  // namespace VYK
