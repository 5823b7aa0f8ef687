// The registration table of the engine's script libraries: every library in the fixed order boot
// registers them, then the global autorun script. A subsystem's script bindings join the game by
// filling in the registration function of their row in luaLibraries.cpp.
#pragma once

struct lua_State;

namespace VYK {

// Registers every script library in the fixed order, then runs the global autorun script.
void RegisterLuaLibraries();
// The names RegisterLuaLibraries registers, in order; a test may watch each registration (the
// observer runs just before the library is registered).
using LibraryObserver = void (*)(lua_State* L, const char* name);
void SetLibraryRegistrationObserver(LibraryObserver observer);
// Whether the last RegisterLuaLibraries ran the global autorun script to its end.
bool GlobalAutorunRan();

}  // namespace VYK
