// How a game object gets a path: the walking parameters come from the object (its visual
// position at its animation clock, its class's pass class, its radius, the step length and
// duration of its animation state), and a path already walking the same request is kept.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {

class GameObject;
class IPathfinder;

// The step length and time the object walks with: its state's step length times its scale / 100
// (120 below 1) and its state's animation duration (500 below 1).
void GetObjectStepParams(const GameObject& object, int32_t& stepLength, int32_t& stepTime);

// Gives the object a path from where it stands to the nearest destination; true when it has one
// afterwards. An object whose destruction has begun keeps no new path.
bool FindPathForObject(GameObject* object, IPathfinder* pathfinder, const QAR::Point* first, const QAR::Point* last,
                       int32_t approachRadius, int32_t fleeRadius);

}  // namespace VYK
