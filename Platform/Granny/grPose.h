// Poses and sampling: a local pose (one transform per bone) is filled by blending the instance's
// controls, bones without a track keeping the skeleton's own; the world pose (one 4 x 4 matrix per
// bone) composes each bone with its parent's, the offset standing in as the roots' parent.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Granny/grTypes.h"

namespace Granny {

struct ModelInstance;

struct LocalPose {
    std::vector<Transform> bones;
};

struct WorldPose {
    std::vector<float> matrices;  // 16 floats a bone
    int32_t boneCount = 0;
};

LocalPose* GrannyNewLocalPose(int32_t boneCount);
void GrannyFreeLocalPose(LocalPose* pose);
WorldPose* GrannyNewWorldPoseNoComposite(int32_t boneCount);
int32_t GrannyGetWorldPoseBoneCount(const WorldPose* pose);
void GrannyFreeWorldPose(WorldPose* pose);

// Samples the first boneCount bones (never more than the instance, the local pose or the world
// pose holds) at the instance's model clock. The offset (16 floats, null: identity) is the roots'
// parent.
void GrannySampleModelAnimationsAccelerated(const ModelInstance* instance, int32_t boneCount, const float* offset4x4,
                                            LocalPose* localPose, WorldPose* worldPose);
// The same pose: every track is sampled whatever the allowed error.
void GrannySampleModelAnimationsAcceleratedLOD(const ModelInstance* instance, int32_t boneCount,
                                               const float* offset4x4, LocalPose* localPose, WorldPose* worldPose,
                                               float allowedError);

// 16 floats of one bone, null when out of range; all bones one after another.
const float* GrannyGetWorldPose4x4(const WorldPose* pose, int32_t boneIndex);
const float* GrannyGetWorldPose4x4Array(const WorldPose* pose);

// The error in world units that covers `pixels` on screen at `distance`: pixels x distance x
// 2 tan(fov / 2) / height (0 for a viewport without height).
float GrannyFindAllowedLODError(float pixels, int32_t viewportHeight, float verticalFovRadians, float distance);

}  // namespace Granny
