// Poses and skinning of the run-time meshes: the pose index that splits every animated object's
// world poses and skinning matrices between the device thread and the rest, the animation LOD
// error worked out at each frame set-up, the pool of world poses, the two shared local poses, the
// skinning matrices of one mesh binding, and the registry the "Granny skinning" thread walks.
#pragma once

#include <cstdint>

#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grPose.h"
#include "QAR/crSync.h"

namespace ZQ {

class GrannyRenderObj;

// ---- Device-thread rule ----
// The pose index (0 or 1), flipped once a frame by UpdateGrannyLodError; the device thread reads
// and writes the half it selects, every other thread the other half.
int32_t GetGrannyPoseIndex();
// The half the calling thread uses.
int32_t GrannyPoseHalf();
// The allowed error at distance 1 that the last frame set-up worked out.
float GetGrannyAllowedLodError();

// Device thread, once a frame (not while the frame is kept paused): flips the pose index, then
// asks the run-time for the error that covers zq.AnimLodPixelError / 100 pixels on the first
// render target at distance 1. The field of view is atan(tan(zq.FovAngle) x height / width); a
// target of no width (none yet) gives 0 and an error of 0 (sampling without LOD).
void UpdateGrannyLodError();
// The vertical field of view for a target size; 0 for a width or height of 0.
float GrannyVerticalFov(float fovDegrees, uint32_t width, uint32_t height);

// ---- Shared local poses ----
// The local pose of 512 bones for the calling thread kind (one for the device thread, one for all
// others), made on first use; freed at program exit or by DestroyGrannyLocalPoses.
Granny::LocalPose* GrannySharedLocalPose();
void DestroyGrannyLocalPoses();

// ---- World-pose pool ----
// A pooled pose of the bone count, or a new one (the pose bytes grow by bones x 64).
Granny::WorldPose* AcquireWorldPose(int32_t boneCount);
// Back to the pool; freed instead (the bytes shrink) when the pose bytes are above 131072 and the
// pool already holds a pose of its bone count. Nothing for null.
void ReleaseWorldPose(Granny::WorldPose* pose);
// Frees every pooled pose (program exit).
void DestroyWorldPosePool();
// Bytes of the poses made and not yet freed, and the poses the pool holds now.
int64_t GetWorldPoseBytes();
int32_t GetPooledWorldPoseCount();

// ---- Skinning matrices ----
// For every bone slot i of the binding with skeleton bone c = to-bone[i] (below boneCount):
// M = inverse-world(c) x world(c), stored at matrices[c x 12] as M's first three columns, four
// floats each (the transposed 3 x 4). Bones no slot names keep what they held.
void ComputeGrannySkinningMatrices(const Granny::MeshBinding* binding, const Granny::Skeleton* skeleton,
                                   const Granny::WorldPose* pose, int32_t boneCount, float* matrices);

// ---- Registry ----
// The objects the skinning thread brings up to date. Its lock also guards channel changes and the
// destruction of animated objects; it is taken before the pool's lock, never after.
namespace GrannySkinningRegistry {
QAR::CriticalSection& Lock();
void Add(GrannyRenderObj* object);
// Clears every entry of the object; the caller holds the lock.
void Remove(GrannyRenderObj* object);
// Entries (null ones included) now held.
uint32_t Size();
}  // namespace GrannySkinningRegistry

// The step of the "Granny skinning" thread: under the registry lock every object still registered
// updates its pose, then the registry is emptied.
void UpdateGrannySkinning();

}  // namespace ZQ
