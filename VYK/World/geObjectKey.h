// The key that tells two placed permanent objects apart, by which the developers' and the editor's
// script functions find duplicated objects and remove them.
#pragma once

#include <cstdint>

#include "QAR/crStrID.h"

namespace VYK {

class GameObject;

// What makes a permanent object's placement: its position, class, scale, world axis and angle.
struct ObjectKey {
    int32_t x = 0, y = 0, z = 0;
    QAR::StrID classId;
    int32_t scale = 0;
    int32_t axisX = 0, axisY = 0, axisZ = 0;
    int32_t angle = 0;  // whole degrees
    GameObject* object = nullptr;
};

// The key of the object; axis and angle are its world orientation (its parent's composed one
// when it is attached).
ObjectKey MakeObjectKey(GameObject& object);

// Orders keys field by field, the greater value first: negative when a comes first, 0 when all
// nine fields are equal. Class ids compare by identity, as unsigned values.
int CompareObjectKeys(const ObjectKey& a, const ObjectKey& b);

}  // namespace VYK
