// The boot operations: work queued on the asynchronous reader's workers during boot (entity
// descriptions, packs, particle systems, the engine's script classes, mesh packs), each started
// once the operation it waits for has finished, and waited for by the main thread.
#pragma once

#include <cstdint>

namespace QAR {
class IAsyncReader;
}

namespace VYK {

// Flags of a mount operation.
enum : uint32_t {
    kMountAtOwnPoint = 1,
    kMountInMemory = 2,
    kMountKeepMemory = 4,
    kMountFolder = 8,
    kMountPreloadFolder = 16,
};

// A new boot: nothing is stopping and the renderer is not up.
void ResetBootOps();
// Starts the reader the operations run on (replacing any left from an earlier boot).
void StartBootReader();
// Queues the preload operations of boot_start.
void QueueBootPreloadOps();
// While the engine's script classes compile, the main thread keeps drawing loading frames.
void WaitForLuaAutorunOp();
// Marks the renderer as up and starts the operations that waited for it (the final operation).
void SetRendererReady();
// Drops the operations not yet started and the reader; one in progress ends early where it can.
void StopBootOps();
// Drops the reader: queued operations are dropped, the one in progress finishes first.
void DropBootReader();

// Polls a boot operation every millisecond until it is done (true) or failed (false).
bool WaitForBootOp(int32_t requestId);
// The final operation (mesh packs); the game waits for it before it stops its threads.
bool WaitForFinalBootOp();
// Queues the operation that mounts "Packs/dirs" (each pack at its own point) and the voice pack.
void QueueMountDirsOp();
// Whether the final operation is still to finish (queued or running), and the same for the dirs
// operation; WaitForDirsOp polls it until it is done.
bool FinalBootOpRunning();
bool DirsOpRunning();
bool WaitForDirsOp();

// The asynchronous reader (null outside boot and the first world).
QAR::IAsyncReader* GetAsyncReader();
// Whether the renderer is up (set at the end of boot_start).
bool IsRendererReady();
// Whether the engine's autorun script ran to its end in this boot.
bool EngineAutorunRan();

}  // namespace VYK
