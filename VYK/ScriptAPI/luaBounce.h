// The script type of bouncing projectiles (World/geBounce): scripts create a controller for a game
// object, step it and persist it through its text.
#pragma once

struct lua_State;

namespace VYK {

// CreateBounceController, UnpersistBounceController, GetBounceControllerMeta and the metatable
// "VYK.BounceController" with Simulate, GetVelocity, GetPersistInfo and __gc.
void RegisterBounceControllerType(lua_State* L);

}  // namespace VYK
