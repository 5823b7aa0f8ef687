// The registration table of the engine's script libraries: every library in the fixed order boot
// registers them, then the global autorun script. A subsystem's script bindings join the game by
// filling in the registration function of their row in luaLibraries.cpp.
#pragma once

struct lua_State;

namespace VYK {

// Registers every script library in the fixed order, then runs the global autorun script.
void RegisterLuaLibraries();
// What the shell's own global functions ask of the application, which sits above the script
// bindings: quit sets the quit flag, SetupDirectories mounts the user folders. The application
// installs it before it registers the libraries (null: none); without it quit does nothing and
// SetupDirectories answers false.
struct ShellServices {
    void (*quit)();
    bool (*mountUserFolders)(bool portable);
};
void SetShellServices(const ShellServices* services);
// The names RegisterLuaLibraries registers, in order; a test may watch each registration (the
// observer runs just before the library is registered).
using LibraryObserver = void (*)(lua_State* L, const char* name);
void SetLibraryRegistrationObserver(LibraryObserver observer);
// Whether the last RegisterLuaLibraries ran the global autorun script to its end.
bool GlobalAutorunRan();

}  // namespace VYK
