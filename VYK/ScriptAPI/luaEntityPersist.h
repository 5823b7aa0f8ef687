// The scripts' entity persist function: PersistEntitiesToFile(path) writes the entity persist file
// (World/geEntityPersist).
#pragma once

struct lua_State;

namespace VYK {

// The global PersistEntitiesToFile(path).
void RegisterEntityPersistFunction(lua_State* L);

}  // namespace VYK
