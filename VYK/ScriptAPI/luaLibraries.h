// The registration table of the engine's script libraries: every library in the fixed order boot
// registers them, then the global autorun script. A subsystem's script bindings join the game by
// filling in the registration function of their row in luaLibraries.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"

struct lua_State;

namespace QAR {
class IFileSystem;
}  // namespace QAR

namespace VYK {

// Registers every script library in the fixed order, then runs the global autorun script.
void RegisterLuaLibraries();
// What script functions ask of the application, which sits above the script bindings: quit sets
// the quit flag, SetupDirectories mounts the user folders, the fs table adds packs to and removes
// them from the union boot searches, InitRenderEngine makes the renderer, GetWorld reads the game
// state's world folder (false without a game state) and a drag selection turns with the RTS camera
// (its eye and look-at in metres; false for any other camera). The application installs it before
// it registers the libraries (null: none); without it quit does nothing, SetupDirectories answers
// false, fs.Mount fails, no renderer is made, there is no game state and no RTS camera.
struct ShellServices {
    void (*quit)() = nullptr;
    bool (*mountUserFolders)(bool portable) = nullptr;
    QAR::ErrorCat (*addPack)(QAR::IFileSystem* pack) = nullptr;
    QAR::ErrorCat (*removePack)(QAR::IFileSystem* pack) = nullptr;
    bool (*initRenderEngine)(int32_t minWidth, int32_t minHeight, int32_t defaultWidth, int32_t defaultHeight) = nullptr;
    bool (*worldFolder)(std::string& out) = nullptr;
    bool (*rtsCameraView)(float eye[3], float lookAt[3]) = nullptr;
};
void SetShellServices(const ShellServices* services);
const ShellServices* GetShellServices();
// The names RegisterLuaLibraries registers, in order; a test may watch each registration (the
// observer runs just before the library is registered).
using LibraryObserver = void (*)(lua_State* L, const char* name);
void SetLibraryRegistrationObserver(LibraryObserver observer);
// Whether the last RegisterLuaLibraries ran the global autorun script to its end.
bool GlobalAutorunRan();

}  // namespace VYK
