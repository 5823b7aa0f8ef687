// The run-time's small maths: quaternions, transforms made into 4 x 4 matrices and products of
// those, all in row-vector form (p' = p x M, translation in the last row).
#pragma once

#include "Platform/Granny/grTypes.h"

namespace Granny {

// Scales a quaternion to unit length; a zero (or not finite) one becomes the identity.
void NormalizeOrIdentity(float q[4]);

// The 4 x 4 matrix of a transform: scale-shear, then rotation, then translation.
void GrannyBuildCompositeTransform4x4(const Transform* transform, float out[16]);

// out = a x b (row vectors: a applies first). out may alias neither input.
void Multiply4x4(const float a[16], const float b[16], float out[16]);

// The inverse of an affine matrix (last column 0, 0, 0, 1); the identity when it has none.
void InvertAffine4x4(const float m[16], float out[16]);

// Fills each bone's inverse world matrix from the bones' local transforms (the rest pose). Bones
// must come after their parents.
void BuildInverseWorldMatrices(Bone* bones, int32_t boneCount);

}  // namespace Granny
