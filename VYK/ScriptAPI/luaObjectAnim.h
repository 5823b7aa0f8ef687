// Object states, animation channels, animation moments and step vectors for scripts, and the
// entity functions that ask the same of entities. Script channel 1 is the base channel, 2..8 the
// extra channels; the game world counts them from 0. Rows of the object registration table
// (luaObject).
#pragma once

struct lua_State;

namespace VYK {

// Object globals.
int ObjIsEntityAnimLooping(lua_State* L);
int ObjGetEntityStepVector(lua_State* L);
// Object methods: state and channels.
int ObjSetState(lua_State* L);
int ObjGetState(lua_State* L);
int ObjSetStaticFrame(lua_State* L);
int ObjSetAnim(lua_State* L);
int ObjClearAnim(lua_State* L);
int ObjGetAnim(lua_State* L);
int ObjGetAnimFlags(lua_State* L);
int ObjGetAnimPhase(lua_State* L);
int ObjGetAnimStartTime(lua_State* L);
int ObjGetAnimSpeed(lua_State* L);
int ObjGetAnimWeight(lua_State* L);
int ObjIsAnimLooping(lua_State* L);
int ObjSetAnimPhase(lua_State* L);
int ObjSetAnimSpeed(lua_State* L);
int ObjSetAnimWeight(lua_State* L);
int ObjFindAnimChannel(lua_State* L);
int ObjHasAnim(lua_State* L);
int ObjGetAnimSpeedModifier(lua_State* L);
int ObjSetAnimSpeedModifier(lua_State* L);
int ObjTimeToAnimEnd(lua_State* L);
int ObjTimeFromAnimStart(lua_State* L);
// Object methods: moments and steps.
int ObjTimeToMoment(lua_State* L);
int ObjTypeOfMoment(lua_State* L);
int ObjTimeOfActionMoment(lua_State* L);
int ObjTimeToActionMoment(lua_State* L);
int ObjGetStepVector(lua_State* L);
int ObjGetStepLength(lua_State* L);
// Entity functions (globals and methods).
int ObjHasState(lua_State* L);
int ObjGetNumStates(lua_State* L);
int ObjEnumValidStates(lua_State* L);
int ObjGetStates(lua_State* L);
int ObjIsStaticAnim(lua_State* L);
int ObjGetAnimDuration(lua_State* L);
int ObjGetAnimMoment(lua_State* L);
int ObjGetAnimMomentsCount(lua_State* L);
int ObjGetStateMoments(lua_State* L);
int ObjReloadStateMoments(lua_State* L);

}  // namespace VYK
