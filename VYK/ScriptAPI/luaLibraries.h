// The registration table of the engine's script libraries: every library in the fixed order boot
// registers them, then the global autorun script. A subsystem's script bindings join the game by
// filling in the registration function of their row in luaLibraries.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"

struct lua_State;

namespace Pad {
struct PadState;
}  // namespace Pad

namespace QAR {
class IBlock;
class IFileSystem;
class IVersion;
}  // namespace QAR

namespace VYK {

struct TerrainCursor;

// Registers every script library in the fixed order, then runs the global autorun script.
void RegisterLuaLibraries();
// What the frame pipeline tells scripts: the presented-frame number, the renderer's frame mark and
// its presentation settings; all 0 and false without a renderer.
struct FrameFacts {
    uint32_t frameNumber = 0;
    uint32_t frameMark = 0;
    bool vsync = false;
    bool fullScreen = false;
};

// A new empty realm terrain the map editor asks for: its sides and initial height in metres, the
// terrain type filling it, the world folder and realm name it belongs to, and the name and folder
// the realm is saved under once it is built.
struct NewRealmTerrainArgs {
    int32_t widthMetres = 0, heightMetres = 0;
    int32_t initialHeight = 0;  // metres
    int32_t type = 0;
    const char* folder = "";
    const char* realm = "";
    const char* saveName = "";
    const char* saveFolder = "";
};
// What script functions ask of the application, which sits above the script bindings: quit sets
// the quit flag, SetupDirectories mounts the user folders, the fs table adds packs to and removes
// them from the union boot searches, InitRenderEngine makes the renderer, GetWorld reads the game
// state's world folder (false without a game state), a drag selection turns with the RTS camera
// (its eye and look-at in metres; false for any other camera), and the application functions reach
// the quit flag, the render mode, frames on demand, the renderer's facts, the application's name
// and the version boot read. The application installs it before it registers the libraries (null:
// none); without it quit does nothing, SetupDirectories mounts nothing, fs.Mount fails, no renderer
// is made, there is no game state and no RTS camera, and the application functions answer as
// without a renderer; without requestNewRealmTerrain no new terrain is made.
struct ShellServices {
    void (*quit)() = nullptr;
    // The process's exit code, handed to quit by the scripts.
    void (*setExitCode)(int code) = nullptr;
    bool (*mountUserFolders)(bool portable) = nullptr;
    QAR::ErrorCat (*addPack)(QAR::IFileSystem* pack) = nullptr;
    QAR::ErrorCat (*removePack)(QAR::IFileSystem* pack) = nullptr;
    // Makes and initialises the renderer; false when its initialisation failed (already reported).
    bool (*initRenderEngine)(int32_t minWidth, int32_t minHeight, int32_t defaultWidth, int32_t defaultHeight) = nullptr;
    bool (*worldFolder)(std::string& out) = nullptr;
    bool (*rtsCameraView)(float eye[3], float lookAt[3]) = nullptr;
    bool (*isQuitting)() = nullptr;
    // "scene", "ui" or "movie" in any letter case; false (nothing changes) for another name.
    bool (*setRenderMode)(const char* name) = nullptr;
    // Renders one movie frame and waits, bounded, until the main thread has presented a frame.
    void (*renderFrame)() = nullptr;
    FrameFacts (*frameFacts)() = nullptr;
    // The name the application was started with; the version boot read (null before boot).
    std::string (*appName)() = nullptr;
    const QAR::IVersion* (*version)() = nullptr;
    // Savegames and world changes, carried out by the application: a save or load request runs
    // once after the next rendered frame; the last one's category (null after a success);
    // ChangeWorld ends the running world and starts a folder's realm (returns with the game lock
    // held); whether a script asked for a new realm terrain.
    void (*requestSave)(const char* path) = nullptr;
    void (*requestLoad)(const char* path) = nullptr;
    bool (*isSavePending)() = nullptr;
    bool (*isLoadPending)() = nullptr;
    QAR::ErrorCat (*lastSaveError)() = nullptr;
    void (*changeWorld)(const char* folder, const char* realmName) = nullptr;
    bool (*isNewRealmRequested)() = nullptr;
    // Hands terrain.SetNewRealmTerrain's request to the main thread.
    void (*requestNewRealmTerrain)(const NewRealmTerrainArgs& request) = nullptr;
    // The application's game-pad reader (a reader may be absent: then the XInput table answers as
    // without pads): whether there is one, its pad slots, whether a pad is connected, rumble (the
    // reader applies it only while vibration is on), and a pad latched, then its latched and live
    // states (false, nothing written, for a pad the reader has no record of).
    bool (*hasPadReader)() = nullptr;
    int (*padSlots)() = nullptr;
    bool (*isPadConnected)(int pad) = nullptr;
    void (*setPadRumble)(int pad, uint16_t left, uint16_t right) = nullptr;
    bool (*latchPad)(int pad, Pad::PadState& latched, Pad::PadState& live) = nullptr;
    // The one HTTP download and the one bug report the application runs for scripts: starting one
    // ends an earlier one; startDownload is false when no worker starts (it then reads failed),
    // startBugReport false when the form is too large to send (nothing is sent); the ends stop the
    // worker and let the transfer go. Without them nothing is sent and every transfer fails.
    bool (*startDownload)(const char* url, uint32_t maxSize, const char* userAgent, QAR::IBlock* target) = nullptr;
    void (*downloadState)(bool& running, bool& failed, uint32_t& bytes) = nullptr;
    void (*endDownload)() = nullptr;
    bool (*startBugReport)(const char* url, const char* summary, const char* description,
                           const char* filePath) = nullptr;
    void (*bugReportState)(bool& running, bool& failed) = nullptr;
    void (*endBugReport)() = nullptr;
    // The game lock around taking the renderer's frame locks, which come first: the caller lets go
    // of every level of the game lock it holds and later takes the same number back. Without them
    // the game lock is not touched.
    int32_t (*leaveGameLock)() = nullptr;
    void (*enterGameLockAgain)(int32_t depth) = nullptr;
    // The application's choice of mouse cursor: its busy flag, one of its three files, and the
    // file the choice shows now. Without them nothing changes and the current file is empty.
    enum class CursorFile { Wait, Override, Default };
    void (*setCursorBusy)(bool busy) = nullptr;
    void (*setCursorFile)(CursorFile which, const char* file) = nullptr;
    std::string (*currentCursor)() = nullptr;
    // The Game's terrain cursor, which the render hook updates each frame; null without a Game.
    TerrainCursor* (*terrainCursor)() = nullptr;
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
