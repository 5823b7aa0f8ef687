// What the game world asks of the object renderer about a game object: show its render record as if
// the object stood at a point, and forget what the texture manager keeps for it when its record is
// deleted. Until the object renderer lands a null object stands in; a test installs its own.
#pragma once

#include "QAR/crPoint.h"

namespace VYK {

class GameObject;

class IObjectRenderer {
public:
    virtual ~IObjectRenderer();
    virtual void UpdateRenderAt(GameObject* object, const QAR::Point& at) = 0;
    // Called for every object whose record is deleted.
    virtual void ForgetHiResObject(GameObject* object) = 0;
};

// The installed renderer, the null object when none is.
IObjectRenderer& GetObjectRenderer();
// Installs a renderer (null: the null object again); returns the one installed before, null when it
// was the null object.
IObjectRenderer* SetObjectRenderer(IObjectRenderer* renderer);

// Until the object renderer lands: updates do nothing and say so in the log once; forgetting is
// silent, as it runs for every object.
class NullObjectRenderer final : public IObjectRenderer {
public:
    void UpdateRenderAt(GameObject* object, const QAR::Point& at) override;
    void ForgetHiResObject(GameObject*) override {}
};

}  // namespace VYK
