// The scripts' scene-parameter functions of the current realm: fog, sun, sky and environment
// colours, far distance, shadow darkness, the post-processing values and predicates, and the reverb
// the sound system applies at the listener (SetReverbParameters(table of key -> number, duration),
// GetReverbParameters()). Setters start a transition in game time, getters read it now, both under
// the scene parameters' lock; without a realm setters do nothing and getters answer defaults.
#pragma once

struct lua_State;

namespace VYK {

// The fifteen reverb keys in the order the scene parameters keep them.
extern const char* const kReverbKeys[15];

void RegisterSceneParamFunctions(lua_State* L);

}  // namespace VYK
