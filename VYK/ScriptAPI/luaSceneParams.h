// The scripts' scene-parameter functions of the current realm: the reverb the sound system applies
// at the listener, SetReverbParameters(table of key -> number, duration) and
// GetReverbParameters(), fading in game time under the scene parameters' lock.
#pragma once

struct lua_State;

namespace VYK {

// The fifteen reverb keys in the order the scene parameters keep them.
extern const char* const kReverbKeys[15];

void RegisterSceneParamFunctions(lua_State* L);

}  // namespace VYK
