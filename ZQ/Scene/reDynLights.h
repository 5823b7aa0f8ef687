// Point lights of game objects: one process-wide array of light records, a slot per render object
// of a light-source object, refreshed from the object and given its animated colour once per
// built frame; object, grass and terrain rendering ask for the strongest lights reaching an area.
// A version tells consumers when their cached choice may be stale. Lights work in metres.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"
#include "ZQ/Scene/reGameObjects.h"

namespace ZQ {

class IRenderObj;

// Light modes: constant, ramp, flicker, following the realm's first or second environment colour.
namespace LightMode {
constexpr int32_t Constant = 0, Ramp = 1, Flicker = 2, FirstEnvColour = 3, SecondEnvColour = 4;
}

struct DynamicLight {
    static constexpr int32_t kInUse = 0x7FFFFFFF;

    int32_t off = 1;             // 1: gives no light this frame
    float outerRange = 0.0001f;  // 0.0001 while hidden and after release
    float position[4] = {};      // metres; w 0
    float innerRange = 0;
    float falloff = 100.0f;
    QAR::Point lastPos{0, 0, QAR::NoZ};
    float color1[3] = {};
    float color2[3] = {};  // the difference to the first colour while a window is valid
    float current[3] = {};
    IRenderObj* owner = nullptr;
    int32_t startTime = -1, endTime = -1;
    float windowRecip = 0;
    float boost = 1.0f;
    int32_t releaseStamp = kInUse;  // the version at release
    int32_t mode = LightMode::Constant;
    int32_t gameClock = 1;  // 0: animates on the real-time clock
    int32_t moved = 0;
    // A slot is reused by this flag: a stamp compared with the version stops working once the
    // version nears the top of its range.
    bool released = false;
    // The last refresh found the object visible and no template: only then may a mode that follows
    // an environment colour light it.
    bool shown = false;

    bool HasWindow() const { return startTime != -1 && endTime != -1 && startTime != endTime; }
};

// An environment colour scaled for lights (channels x 2 / 255).
struct LightEnvColour {
    float rgb[3] = {};
};

// 128 values in [0, 1) from a seeded generator and their differences, made once at the engine's
// late initialisation.
void BuildLightFlickerTable();
const float* GetLightFlickerTable();

// The slot used: the first released one, else a new one; refreshed at once (the owner's object is
// read at the session's current clocks). Version +100.
int32_t AllocDynamicLight(IRenderObj* owner);
// Off, range 0.0001, stamped with the version; version +100. An index outside the array or of a
// released slot is ignored.
void ReleaseDynamicLight(int32_t index);
// Refreshes the light from its object; 1 when its on/off state changed. Nothing for a released
// slot or an index outside the array.
int32_t UpdateLightFromObject(int32_t index, const SessionClocks& clocks);
// The light's current colour at its clock (game clock a or real-time clock b); a missing
// environment colour is null.
void EvalLightColor(int32_t a, const LightEnvColour* s1, DynamicLight& light, const LightEnvColour* s2, int32_t b);
// Every light refreshed and evaluated; the number whose on/off state changed.
int32_t UpdateDynamicLights(int32_t gameClock, int32_t realClock);
// The frame's update: version +1, then +100 more when a light went on or off. The count.
int32_t RefreshDynamicLights(int32_t gameClock, int32_t realClock);

// Shader constants: position (x, y, z, outer x falloff), colour (r, g, b, -falloff). False (both
// zero) for an index outside the array.
bool GetLightShaderConstants(int32_t index, D3D9::Vec4& colour, D3D9::Vec4& position);
// The strongest lit lights reaching the square of half width h around (cx, cy) in metres, at most
// max of them, strongest first; the result is how many of those moved at their last refresh.
int32_t CollectLightsInArea(float cx, float cy, int32_t max, std::vector<int32_t>& out, float h);
// The same for a box in game units (heights unused); the centre's halves rounded toward zero.
int32_t CollectLightsInBox(const QAR::Box& box, int32_t max, std::vector<int32_t>& out);

int32_t GetDynamicLightCount();
// A copy of the record; false for an index outside the array.
bool GetDynamicLight(int32_t index, DynamicLight& out);
uint32_t GetLightVersion();
void AdvanceLightVersion(uint32_t amount);
// Empties the array and sets the version (tests, and the process's end).
void ResetDynamicLights(uint32_t version = 0);

}  // namespace ZQ
