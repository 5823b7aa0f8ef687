// What the run-time holds right now: its allocations and the model instances with their bones,
// for the renderer's statistics line.
#pragma once

#include <cstdint>

namespace Granny {

struct Stats {
    int32_t allocationCount = 0;
    int64_t allocatedBytes = 0;
    int32_t instanceCount = 0;
    int32_t maxInstancesPerModel = 0;
    int32_t boneCount = 0;          // bones of every live instance
    int32_t maxBonesPerModel = 0;   // the largest skeleton among instanced models
};

// A snapshot; frames is accepted for the callers' sake and not used. Free it with GrannyFreeStats.
Stats* GrannyCaptureCurrentStats(int32_t frames);
void GrannyFreeStats(Stats* stats);

// ---- Bookkeeping of the run-time's own modules ----
void NoteRuntimeAlloc(int64_t bytes, int32_t count);
void NoteRuntimeFree(int64_t bytes, int32_t count);
void NoteInstance(const void* model, int32_t bones, bool created);

}  // namespace Granny
