// Savegame files: a block pool holding a pack file system, mounted at "AppData/Save" while it is
// read or written, with "savegame.ini" and four "info/" texts describing it. A new savegame is
// written beside its target as "<name>.part" and replaces the target only when the save commits,
// so a failed save never costs the savegame it was meant to replace.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "QAR/crPersist.h"
#include "QAR/crStrID.h"
#include "VYK/Script/luaSavegame.h"  // SaveErr

namespace QAR {
class IBlock;
class IPersistent;
}

namespace VYK {

constexpr char kSaveMountPoint[] = "AppData/Save";
constexpr char kSaveGameIni[] = "AppData/Save/savegame.ini";
constexpr char kSaveGameRlm[] = "AppData/Save/savegame.rlm";
constexpr char kSaveCameraFile[] = "AppData/Save/camera.bin";
constexpr char kSavePartSuffix[] = ".part";
// A file this small cannot hold a pool with a pack in it.
constexpr uint32_t kMinSaveGameSize = 1024;


// What a savegame is, for listing and checking it before loading.
struct SaveGameInfo {
    QAR::StrID game;         // [Control] "game"
    std::string version;     // [Control] "version"
    int32_t sgVersion = 0;   // [Control] "sg_version"
    QAR::StrID type;         // [Game] "type"
    QAR::StrID realm;        // [Game] "realm": id in the realms list
    std::string world;       // [Game] "world": folder of the realms list
    int32_t gtime = 0;       // [Info] "gtime"
    std::string user;        // [Info] "user"
    std::string realmText, mission, description, comment;  // the "info/" texts
    int32_t autosave = 0;    // [Game] "autosave": written, never read back
};

// Unmounts any savegame, then opens the file and mounts its pack at "AppData/Save". With create
// the pack is new and lives in "<path>.part" until UnmountSaveGame commits it; without, a file of
// 1024 bytes or less is refused as "Corrupted savegame" ("Invalid Format").
[[nodiscard]] QAR::ErrorCat MountSaveGame(const char* path, bool create);
// The same for a savegame held in a block of memory: with create the block is emptied and the new
// pack goes into it when UnmountSaveGame commits; nothing touches the disk.
[[nodiscard]] QAR::ErrorCat MountSaveGameBlock(QAR::IBlock* block, bool create);

// Unmounts the open savegame, if any. A created file replaces its target when commit is set (the
// pack is flushed first; a failure leaves the part file and is returned) and is deleted otherwise;
// a created block holds the savegame once committed.
// Unmounting a savegame that was opened for reading always succeeds.
[[nodiscard]] QAR::ErrorCat UnmountSaveGame(bool commit = false);

// Whether a savegame is mounted.
bool IsSaveGameMounted();

[[nodiscard]] QAR::ErrorCat WriteSaveGameIni(const SaveGameInfo& info);
// A savegame without "savegame.ini" reads as an empty description; a missing "info/" text fails.
[[nodiscard]] QAR::ErrorCat ReadSaveGameIni(SaveGameInfo& info);

// Reads a compressed file of the mounted savegame ("savegame.rlm") through every page to its end
// without keeping it: a truncated file or a damaged compressed page fails here, before a load ends
// the running game for it. (A page stored uncompressed carries no checksum: damage there shows
// only when the load reads it.)
// decodedSize, when given, receives the size of the decoded state.
[[nodiscard]] QAR::ErrorCat CheckCompressedSaveFile(const char* path, uint32_t* decodedSize = nullptr);

// The folder text followed by "save%04d.sav": one past the greatest number among the folder's
// names of exactly that form (any letter case), "save0000.sav" when there is none. Past 9999 the
// lowest free number; when every number is taken the call fails.
[[nodiscard]] QAR::ErrorCat GetNextSaveGameName(const char* folder, std::string& out);

// The camera record as "camera.bin" keeps it: a 3x3 orientation, the eye at kCameraEye, a scale.
constexpr int kCameraValues = 13;
constexpr int kCameraEye = 9;

// Writes "camera.bin" at the path: the 13 values of the camera record, then the active frame
// controller as a plain object reference (null without one).
[[nodiscard]] QAR::ErrorCat SaveCamera(const char* path, const float (&record)[kCameraValues], QAR::IPersistent* controller);
// Reads them back into the record, with the eye reset to (NaN, 0, 0): not placed, so the
// controller places the camera when it is activated. The controller read (null when the file holds
// none) is the caller's, to make the active one; an object isController refuses is an error. On
// an error neither the record nor the controller is given.
[[nodiscard]] QAR::ErrorCat LoadCamera(const char* path, float (&record)[kCameraValues], QAR::IPersistent*& controller,
                                      QAR::CStreamPSRead::ObjectFilter isController);

}  // namespace VYK
