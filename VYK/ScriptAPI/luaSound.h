// The sound functions of the scripts: play sounds and samples, steer channel and type volumes, fade
// channels and keep the attached ambient loops, as thin calls into the sound system and the game
// sound manager. Rows "RegisterSoundFunctions" and "RegisterSoundTestFunctions" of luaLibraries.
#pragma once

struct lua_State;

namespace VYK {

// The 22 globals and const.SoundMaxVolume, const.MAX_SOUND_MOMENTS.
void RegisterSoundFunctions(lua_State* L);
// TestSound, IsSoundLooping and ReloadSounds.
void RegisterSoundTestFunctions(lua_State* L);

}  // namespace VYK
