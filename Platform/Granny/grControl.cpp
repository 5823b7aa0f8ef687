// Builders and controls.
#include "Platform/Granny/grControl.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grStats.h"

namespace Granny {

// Turns an animation into a control through a short-lived builder, then keeps the control's clock
// and works out which moment of the animation it shows. The builder collects a start time, a track
// group and a target instance; ending it binds tracks to bones, lists the control on the instance
// and deletes the builder. The control and its instance point at each other, so freeing the
// control unlinks it from the instance's list, and detaching clears the control's side.
ControlledAnimationBuilder* GrannyBeginControlledAnimation(float startTime, const Animation* animation) {
    if (!animation) return nullptr;
    ControlledAnimationBuilder* builder = new (std::nothrow) ControlledAnimationBuilder();
    if (!builder) return nullptr;
    builder->animation = animation;
    builder->startTime = startTime;
    return builder;
}

bool GrannyFindTrackGroupForModel(const Animation* animation, const char* modelName, int32_t* index) {
    if (!animation) return false;
    for (int32_t i = 0; i < animation->trackGroupCount; ++i) {
        if (NameEqualNoCase(animation->trackGroups[i]->name, modelName)) {
            if (index) *index = i;
            return true;
        }
    }
    return false;
}

void GrannySetTrackGroupTarget(ControlledAnimationBuilder* builder, int32_t index, ModelInstance* instance) {
    if (!builder || index < 0 || index >= builder->animation->trackGroupCount) return;
    builder->trackGroupIndex = index;
    builder->target = instance;
}

void GrannySetTrackGroupLOD(ControlledAnimationBuilder*, int32_t, bool, float) {}

void GrannySetTrackGroupBasisTransform(ControlledAnimationBuilder*, int32_t, const Model*, const Model*) {}

namespace {

// Each skeleton bone's track in the group, by bone name.
void BindTracks(Control& c) {
    const Skeleton& s = *c.instance->skeleton;
    c.boneTracks.assign(size_t(s.boneCount), -1);
    // The first track with a matching name wins; a bone that matches none keeps -1.
    for (int32_t b = 0; b < s.boneCount; ++b)
        for (int32_t t = 0; t < c.trackGroup->transformTrackCount && c.boneTracks[size_t(b)] < 0; ++t)
            if (NameEqualNoCase(c.trackGroup->transformTracks[t].name, s.bones[b].name)) c.boneTracks[size_t(b)] = t;
}

}  // namespace

Control* GrannyEndControlledAnimation(ControlledAnimationBuilder* builder) {
    if (!builder) return nullptr;
    Control* c = new (std::nothrow) Control();
    if (c) {
        c->animation = builder->animation;
        c->clock = builder->startTime;
        if (builder->target && builder->trackGroupIndex >= 0) {
            c->trackGroup = builder->animation->trackGroups[builder->trackGroupIndex];
            c->instance = builder->target;
            BindTracks(*c);
            c->instance->controls.push_back(c);
        }
        NoteRuntimeAlloc(int64_t(sizeof(Control)), 1);
    }
    // The builder goes even when the control could not be allocated, so the caller must not use it
    // again.
    delete builder;
    return c;
}

void GrannySetControlLoopCount(Control* c, int32_t count) {
    if (c) c->loopCount = count < 0 ? 0 : count;
}

void GrannySetControlClock(Control* c, float seconds) {
    if (!c) return;
    // Banks the elapsed time at the current speed, so with an instance the local time stays the
    // same: raw 0, clock 10, model clock 12, speed 1 gives 2 before, and 2 + 0 after setting the
    // clock to 12.
    c->rawLocalClock += (seconds - c->clock) * c->speed;
    c->clock = seconds;
}

void GrannySetControlRawLocalClock(Control* c, float seconds) {
    if (c) c->rawLocalClock = seconds;
}

void GrannySetControlForceClampedLooping(Control* c, bool clamped) {
    if (c) c->forceClampedLooping = clamped;
}

void GrannySetControlSpeed(Control* c, float speed) {
    // The new speed also applies to time since the control clock; set the clock first to avoid a
    // jump.
    if (c) c->speed = speed;
}

void GrannySetControlWeight(Control* c, float weight) {
    if (c) c->weight = weight;
}

void DetachControl(Control* c) {
    c->instance = nullptr;
    c->trackGroup = nullptr;
    c->boneTracks.clear();
}

void GrannyFreeControl(Control* c) {
    if (!c) return;
    if (c->instance) {
        std::vector<Control*>& list = c->instance->controls;
        list.erase(std::remove(list.begin(), list.end(), c), list.end());
    }
    NoteRuntimeFree(int64_t(sizeof(Control)), 1);
    delete c;
}

float ControlSampleTime(const Control* c) {
    const float duration = c->animation->duration;
    // Without an instance the clock difference is zero, leaving just the raw local clock.
    const float modelClock = c->instance ? c->instance->modelClock : c->clock;
    const double local = double(c->rawLocalClock) + (double(modelClock) - c->clock) * c->speed;
    // Written as a negation so that a NaN duration also yields 0.
    if (!(duration > 0) || !std::isfinite(local)) return 0;
    const double end = double(c->loopCount) * duration;
    if (c->forceClampedLooping) return float(std::clamp(local, 0.0, double(duration)));
    // Tested before wrapping, so a finished control holds the last frame: duration 2, three loops,
    // local 6 gives 2, not 0.
    if (c->loopCount > 0 && local >= end) return duration;
    if (c->loopCount > 0 && local < 0) return 0;
    // Floor also wraps negative times upwards: duration 2, local -0.5 gives 1.5.
    const double wrapped = local - std::floor(local / duration) * duration;
    return float(std::clamp(wrapped, 0.0, double(duration)));
}

}  // namespace Granny
