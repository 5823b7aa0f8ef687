// The scripts' particle and diplomacy globals: particle-system objects and free particle-system
// instances, the particle detail level, and the relations between the players of the current
// realm. Registered with the engine exports.
#pragma once

struct lua_State;

namespace VYK {

void RegisterParticleFunctions(lua_State* L);

}  // namespace VYK
