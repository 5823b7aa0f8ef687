// What the renderer reads of a game object: its render-object link and the few facts that decide
// whether and how a render object is made for it. The game engine fills it in at start; tests
// install a fake. Without one no render object is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "QAR/crPoint.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class GameRenderObj;
struct VisibleObjectFacts;

// Visual kinds of a game object's class.
namespace VisualKind {
constexpr int32_t EntityStates = 0, Particles = 1, None = 2, CodeRenderable = 3, Road = 4, Decal = 5;
}

struct RenderObjFacts {
    int32_t visualKind = VisualKind::None;
    QAR::Point visualPos;     // at the object's animation clock, centimetres
    int32_t animTime = 0;     // the object's animation clock
    bool hasEntity = false;
    int32_t entityRadius = 0;  // centimetres
    int32_t worldScale = 100;  // percent
    bool alwaysVisible = false;  // class flag bit 4, or object flags 0x10008
    const char* particleSystem = nullptr;  // the class's particle-system name (kind 1)
};

class IGameObjects {
public:
    // The object's render-object link: set only by a compare-exchange from null, cleared only by
    // a compare-exchange from the value read.
    virtual std::atomic<GameRenderObj*>& RenderObjLink(VYK::GameObject* object) = 0;
    virtual bool IsParticleObject(VYK::GameObject* object) = 0;
    virtual void Describe(VYK::GameObject* object, RenderObjFacts& out) = 0;

    // The visible-object walk (zqVisibleObjects.h). Visit stamps the object and answers false when
    // it carried the stamp already (met twice in one view fill).
    virtual bool Visit(VYK::GameObject* /*object*/, int32_t /*stamp*/) { return false; }
    // The object's facts at its clock: the frame's game time, or the real-time clock for objects
    // that run on it.
    virtual void DescribeVisible(VYK::GameObject* /*object*/, int32_t /*gameTime*/, VisibleObjectFacts& /*out*/) {}
    // The attached objects with their 16-bit fade words.
    virtual void GetAttachments(VYK::GameObject* /*object*/,
                                std::vector<std::pair<VYK::GameObject*, uint16_t>>& /*out*/) {}

protected:
    ~IGameObjects() = default;
};

IGameObjects* GetGameObjects();
void SetGameObjects(IGameObjects* objects);

}  // namespace ZQ
