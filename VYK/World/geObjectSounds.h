// What game objects ask of the sound side: a stopped sound queued for the channels, an object that
// goes away forgotten, and a sound name's type. The sound system and its manager live above the
// world and install themselves here when they are made; until then objects play silently.
#pragma once

#include "QAR/crStrID.h"

namespace VYK {

class GameObject;

class IObjectSounds {
public:
    // The object stopped its sound: its channel is let go on the manager's next update.
    virtual void QueueObjectStop(GameObject* object) = 0;
    // The object goes away: nothing of the manager may name it afterwards.
    virtual void ForgetObject(GameObject* object) = 0;
    // The type of a sound name: empty without a sound system, the null name for an unknown sound.
    virtual QAR::StrID SoundTypeOf(QAR::StrID sound) = 0;

protected:
    ~IObjectSounds() = default;
};

// Null: no sound side (stops and goodbyes are dropped, every type is empty).
IObjectSounds* GetObjectSounds();
void SetObjectSounds(IObjectSounds* sounds);

}  // namespace VYK
