// The run-time's file format, shared by its reader and writer. One little-endian blob: a header
// {"GRB1", version, size, file-info offset}, then records anywhere after it. A reference is a u32
// offset from the blob's start (0: none), an array is {u32 count, u32 offset}, a text is a
// reference to NUL-terminated UTF-8. Every field is written and read one by one.
#pragma once

#include <cstdint>

namespace Granny::Format {

constexpr uint8_t kMagic[4] = {'G', 'R', 'B', '1'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 16;

// Record sizes on disk. A transform is 16 floats: position 3, orientation 4, scale-shear 9.
constexpr uint32_t kTransformSize = 64;
constexpr uint32_t kFileInfoSize = 4 + 3 * 8;            // text, models, meshes, animations
constexpr uint32_t kModelSize = 4 + 4 + kTransformSize + 8;  // name, skeleton, placement, meshes
constexpr uint32_t kSkeletonSize = 4 + 8;                 // name, bones (inline)
constexpr uint32_t kBoneSize = 4 + 4 + kTransformSize + 64;  // name, parent, local, inverse world
constexpr uint32_t kMemberSize = 12;                      // type, name, width; a type-0 member ends
constexpr uint32_t kVariantSize = 8;                      // type description, object
constexpr uint32_t kMaterialSize = 4 + kVariantSize;
// name, vertex type, vertex count, vertices, index count, indices, materials, bone names, extended data
constexpr uint32_t kMeshSize = 4 * 6 + 8 + 8 + kVariantSize;
constexpr uint32_t kAnimationSize = 4 + 4 + 8;            // name, duration, track groups
constexpr uint32_t kTrackGroupSize = 4 + kTransformSize + 8;  // name, placement, tracks (inline)
constexpr uint32_t kCurveSize = 12;                       // key count, times, values
constexpr uint32_t kTrackSize = 4 + 3 * kCurveSize;       // bone name, position, orientation, scale-shear

// Floats of one key's value per channel.
constexpr uint32_t kPositionWidth = 3, kOrientationWidth = 4, kScaleShearWidth = 9;

// Limits a file is held to beyond what its size allows.
constexpr uint32_t kMaxMembers = 256;       // members of one type description
constexpr uint32_t kMaxMemberWidth = 65536;  // elements of one member

}  // namespace Granny::Format
