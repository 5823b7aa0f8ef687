// Visible object collection: while a scene view is filled, the terrain's object walk hands each
// game object of its visible cells to CollectVisibleObjects, which tests it against the view,
// fades it by distance, descends into its attachments, gives it a render object, updates that for
// the frame and passes it to Engine::CullAndQueueObject, which sets the view's render flags and
// queues its operations. Both run on the building thread under the frame lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "QAR/crPoint.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class Engine;
class TerrainService;
struct SceneView;
struct SubmittedObject;

// Bits of the walk's in-flags and mode.
namespace CollectFlag {
constexpr uint32_t InsideFrustum = 0x40;  // in-flags: no sphere test
constexpr uint32_t ViewKindMask = 0x3;     // mode: 0 main, 1 reflection, 2 shadow
constexpr uint32_t DebugShapes = 0x4;      // mode: an object debug switch is on (main view)
constexpr uint32_t ShadowCasters = 0x8;    // mode: collect casters for the shadow map
constexpr uint32_t ZPass = 0x10;           // mode: also queue into the Z pre-pass
}  // namespace CollectFlag

// What the walk reads of a game object, at the clock the engine gives (the frame's game time, or
// the real-time clock for objects with flag 0x20). Every visit reads the first group; the position
// group and the opacity are read only when the walk needs them (IVisibleObjectSource).
struct VisibleObjectFacts {
    QAR::Point pos;            // centimetres; z NoZ: on the ground
    uint32_t flags = 0;        // object flags
    int32_t scalePercent = 100;
    int32_t clock = 0;
    bool hasEntity = false;
    uint32_t entityFlags = 0;
    uint8_t extensionKind = 0;    // 3: never queued
    bool hasAttachments = false;
    bool takesRenderState = false;  // the entity draws the object's state
    // The position group.
    QAR::Point visualPos;      // at the clock
    QAR::Point renderPos;      // where the render object stands
    int32_t worldScale = 100;  // percent, with the parents' and spots'
    int32_t entityRadius = 0;  // centimetres
    // The opacity.
    int32_t visualOpacity = 100;  // percent
};

// The object's opacity at its clock (0..1), faded out between near and far (metres, scaled by the
// view's level-of-detail scale); far <= 0 means no fade.
float ObjectFadeOpacity(const SceneView& view, const VisibleObjectFacts& object, float fadeFar, float fadeNear);

// True when the object was queued into the engine's view in fill.
bool CollectVisibleObjects(Engine& engine, VYK::GameObject* object, uint32_t inFlags, int32_t cullStamp,
                           float fadeNear, float fadeFar, uint32_t mode);

// The objects of a list (a visible block's) handed over at once, each with its fade range: the
// same as CollectVisibleObjects for each in turn, with the facts read for the list as a whole and
// only for the objects whose render object's sphere does not already put them outside the view.
// Answers how many were queued.
int32_t CollectVisibleList(Engine& engine, const SubmittedObject* objects, size_t count, uint32_t inFlags,
                           int32_t cullStamp, uint32_t mode);

// The terrain renderer whose walk feeds this engine's culling: the objects of its visible cells go
// to CollectVisibleObjects under the engine's current view stamp, the render objects filed in them
// to Engine::CullAndQueueObject, and its shadow pass takes the terrain's entry of the shadow biases.
// The game engine hands over what the walk reads of the world: const.FadeCullRadius in metres and
// the session's real time in ms.
std::unique_ptr<TerrainService> MakeTerrainService(Engine& engine, std::function<int32_t()> fadeCullRadius,
                                                   std::function<int64_t()> now);

}  // namespace ZQ
