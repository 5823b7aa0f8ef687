// Boot: builds the virtual file system from the working folder and its packs, starts the
// asynchronous reader, creates the script state and registers every script library, writes the
// install's registry values, mounts the remaining packs and runs the preload operations (entity
// descriptions, packs, particle systems, the engine's script classes, mesh packs) on the reader.
#pragma once

#include <cstdint>
#include <string>

#include "QAR/crError.h"
#include "QAR/crRefCounted.h"

struct lua_State;

namespace QAR {
class IAsyncReader;
class IBlock;
class IRandomGenerator;
class IVersion;
}  // namespace QAR

namespace VYK {

// The two phases of boot, run on the main thread by GameAppMain. The folder is the working folder
// (null: the current folder, as the game runs; tests boot a folder of their own).
void bootInit(const char* folder = nullptr);
void boot_start();
// The file systems of bootInit over the working folder. On failure boot goes on with what was built.
QAR::ErrorCat bootInit_FileSystems(const char* folder = nullptr);
// Releases what boot built and holds (reader, packs, file systems); waiting operations end.
void DoneBoot();

// Mounts every "*.zpk" of a folder: read whole into memory or streamed, into the union or each at
// its own mount point. A pack that cannot be opened or loaded is logged and skipped; only a failed
// copy into memory is returned.
QAR::ErrorCat MountPackFolder(const char* folder, bool inMemory, bool atOwnPoint);
// Mounts one pack held in a block.
QAR::ErrorCat MountPack(const char* path, QAR::IBlock* block, bool addToPreloadList, bool atOwnPoint);

// Flags of a mount operation.
enum : uint32_t {
    kMountAtOwnPoint = 1,
    kMountInMemory = 2,
    kMountKeepMemory = 4,
    kMountFolder = 8,
    kMountPreloadFolder = 16,
};

// Polls a boot operation every millisecond until it is done (true) or failed (false).
bool WaitForBootOp(int32_t requestId);
// The final operation (mesh packs); the game waits for it before it stops its threads.
bool WaitForFinalBootOp();
// Queues the operation that mounts "Packs/dirs" (each pack at its own point) and the voice pack.
void QueueMountDirsOp();
// Drops the reader and the packs read for preloading, once the first world is up.
void FreePreloadPacks();

// Registers every script library in the fixed order, then runs the global autorun script.
void RegisterLuaLibraries();
// The names RegisterLuaLibraries registers, in order; a test may watch each registration (the
// observer runs just before the library is registered).
using LibraryObserver = void (*)(lua_State* L, const char* name);
void SetLibraryRegistrationObserver(LibraryObserver observer);
// The script table fs with Mount and Unmount.
void RegisterFsFunctions(lua_State* L);

// What boot made: the version read from "Version.txt", the process-wide random generator, the
// asynchronous reader (null outside boot and the first world).
const QAR::IVersion* GetVersion();
QAR::IRandomGenerator* GetRandomGenerator();
QAR::IAsyncReader* GetAsyncReader();
// Whether the renderer is up (set at the end of boot_start).
bool IsRendererReady();

}  // namespace VYK
