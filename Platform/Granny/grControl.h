// Controls: one animation's track group playing on one model instance, with its own clock, speed,
// weight and looping. A builder describes the control before it is made.
//
// Local time = raw local clock + (model clock - control clock) x speed. It wraps by the duration
// while the control loops (loop count 0: for ever), and is clamped to the animation once the loop
// count is reached, or at once when clamping is forced.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Granny/grTypes.h"

namespace Granny {

struct ModelInstance;

struct ControlledAnimationBuilder {
    const Animation* animation = nullptr;
    float startTime = 0;
    int32_t trackGroupIndex = -1;
    ModelInstance* target = nullptr;
};

struct Control {
    const Animation* animation = nullptr;
    const TrackGroup* trackGroup = nullptr;
    ModelInstance* instance = nullptr;   // null once the instance is gone
    std::vector<int32_t> boneTracks;     // per skeleton bone: its track in the group, -1 none
    float clock = 0;                     // the control clock, seconds
    float rawLocalClock = 0;
    float speed = 1;
    float weight = 1;
    int32_t loopCount = 1;
    bool forceClampedLooping = false;
};

// Null without an animation.
ControlledAnimationBuilder* GrannyBeginControlledAnimation(float startTime, const Animation* animation);
// The track group named like the model (case ignored).
bool GrannyFindTrackGroupForModel(const Animation* animation, const char* modelName, int32_t* index);
void GrannySetTrackGroupTarget(ControlledAnimationBuilder* builder, int32_t index, ModelInstance* instance);
// Track-group level of detail and retargeting change nothing in this run-time.
void GrannySetTrackGroupLOD(ControlledAnimationBuilder* builder, int32_t index, bool copyValues, float scale);
void GrannySetTrackGroupBasisTransform(ControlledAnimationBuilder* builder, int32_t index, const Model* from,
                                       const Model* to);
// Makes the control and frees the builder; the control plays on the target (bones matched to
// tracks by name), or moves nothing without one.
Control* GrannyEndControlledAnimation(ControlledAnimationBuilder* builder);

void GrannySetControlLoopCount(Control* control, int32_t count);
// Advances the raw local clock by the time passed at the control's speed.
void GrannySetControlClock(Control* control, float seconds);
void GrannySetControlRawLocalClock(Control* control, float seconds);
void GrannySetControlForceClampedLooping(Control* control, bool clamped);
void GrannySetControlSpeed(Control* control, float speed);
void GrannySetControlWeight(Control* control, float weight);
void GrannyFreeControl(Control* control);

// The time inside the animation the control shows now (0 .. duration).
float ControlSampleTime(const Control* control);
// Lets go of the control's instance (the instance is being freed).
void DetachControl(Control* control);

}  // namespace Granny
