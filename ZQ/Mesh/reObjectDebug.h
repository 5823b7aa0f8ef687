// Per-object debug drawing: the surfaces of one kind, the collision spheres and the collision
// boxes of chosen game objects, drawn over the finished frame. Requests are queued into the half
// of a pair of lists being filled for the frame under construction and drained by the device
// thread one frame later.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VYK {
class GameObject;
}

namespace ZQ {

class GameRenderObj;

// One request.
struct ObjectDebugEntry {
    enum Kind : int32_t { Wireframe = 0, Filled = 1, RenderObject = 2 };
    int32_t kind = Wireframe;
    GameRenderObj* renderObj = nullptr;  // kind 2
    VYK::GameObject* object = nullptr;   // kinds 0 and 1
    int32_t surfaceKind = 0;             // kinds 0 and 1: 0 to 16
    bool depthTest = true;               // kind 1
};

// Any thread: appends to the list of the frame being built.
void QueueObjectDebugShape(const ObjectDebugEntry& entry);
// Device thread, once a frame: draws the list of the frame being drawn, in order, and empties it.
void FlushObjectDebugShapes();
// A game render object being deleted withdraws the requests that name it: a world change, a load
// or the end of a run deletes render objects while their requests still wait for a frame.
void ForgetObjectDebugShapes(const GameRenderObj* renderObj);
// Device thread: the object's surfaces of the kind, wireframe in the kind's colour or filled.
void DrawObjectDebugShapes(VYK::GameObject* object, int32_t surfaceKind, bool filled, bool depthTest);
// Device thread: red records of the render object's state's collision spheres and boxes, queued
// into the debug queue's half being drawn; the number queued.
size_t DrawCollisionSpheres(const GameRenderObj& renderObj);
size_t DrawCollisionBoxes(const GameRenderObj& renderObj);

// The wireframe colour of a surface kind (ARGB), whether its filled drawing keeps it, and the
// hashed colour of an object address (the low 32 bits).
uint32_t SurfaceKindColour(int32_t surfaceKind);
bool SurfaceKindFillsInOwnColour(int32_t surfaceKind);
uint32_t ObjectHashColour(const void* object);
// Requests waiting in the list being filled and in the list to be drawn.
size_t ObjectDebugPendingCount();
// What was drawn since the process started: requests drained, collision sphere and box records
// drawn into a frame.
struct ObjectDebugCounts {
    uint64_t requests = 0, spheres = 0, boxes = 0;
};
ObjectDebugCounts GetObjectDebugCounts();

}  // namespace ZQ
