// The records of the animation run-time as its callers read them: type descriptions, file info,
// models, meshes, materials, skeletons and animations. The file reader hands them out as a view
// decoded from one file; the writer takes the same records, built in memory, and stores them.
#pragma once

#include <cstdint>

namespace Granny {

// Member type codes of a type description. A description is an array of members ended by one of
// type kEnd.
enum MemberType : int32_t {
    kEndMember = 0,
    kStringMember = 8,       // a NUL-terminated text; in memory a const char*
    kReal32Member = 10,      // a 32-bit float
    kUInt8Member = 12,       // an unsigned byte
    kNormalUInt8Member = 13, // a byte holding a normalised direction component
    kUNormUInt8Member = 14,  // a byte holding a normalised weight
    kInt16Member = 15,       // a signed 16-bit integer
    kInt32Member = 19,       // a signed 32-bit integer
};

struct DataTypeDefinition {
    int32_t type;      // MemberType
    const char* name;  // compared without regard to case
    int32_t arrayWidth;  // elements of the member (0 counts as 1)
};

// An object whose layout a type description gives: members one after another, each at the
// alignment of its element, the whole rounded up to the largest alignment (a plain C struct).
struct VariantObject {
    const DataTypeDefinition* type = nullptr;  // null: no object
    const void* object = nullptr;
};

// Scale-shear first, then rotation, then translation; row vectors (p' = p x M).
struct Transform {
    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};  // quaternion x, y, z, w
    float scaleShear[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major 3 x 3
};

struct Bone {
    const char* name = "";
    int32_t parentIndex = -1;  // -1: a root; otherwise an earlier bone
    Transform localTransform;
    float inverseWorld4x4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct Skeleton {
    const char* name = "";
    int32_t boneCount = 0;
    const Bone* bones = nullptr;
};

struct Material {
    const char* name = "";
    VariantObject extendedData;
};

struct VertexData {
    const DataTypeDefinition* vertexType = nullptr;
    int32_t vertexCount = 0;
    const void* vertices = nullptr;  // vertexCount objects of vertexType
};

struct TriTopology {
    int32_t indexCount = 0;
    const uint16_t* indices16 = nullptr;
};

struct BoneBinding {
    const char* boneName = "";
};

struct Mesh {
    const char* name = "";
    const VertexData* primaryVertexData = nullptr;
    const TriTopology* primaryTopology = nullptr;
    int32_t materialBindingCount = 0;
    const Material* const* materialBindings = nullptr;
    int32_t boneBindingCount = 0;
    const BoneBinding* boneBindings = nullptr;
    VariantObject extendedData;
};

struct Model {
    const char* name = "";
    const Skeleton* skeleton = nullptr;
    Transform initialPlacement;
    int32_t meshBindingCount = 0;
    const Mesh* const* meshBindings = nullptr;
};

// Keys of one channel of a track: times in seconds (not decreasing) and a value of `width` floats
// per key (3 position, 4 orientation, 9 scale-shear). A channel without keys keeps the bone's own.
struct Curve {
    int32_t keyCount = 0;
    const float* times = nullptr;
    const float* values = nullptr;
};

struct TransformTrack {
    const char* name = "";  // the bone it moves
    Curve position, orientation, scaleShear;
};

struct TrackGroup {
    const char* name = "";  // the model it moves
    Transform initialPlacement;
    int32_t transformTrackCount = 0;
    const TransformTrack* transformTracks = nullptr;
};

struct Animation {
    const char* name = "";
    float duration = 0;  // seconds
    int32_t trackGroupCount = 0;
    const TrackGroup* const* trackGroups = nullptr;
};

struct FileInfo {
    const char* fromFileName = "";  // the source file name
    int32_t modelCount = 0;
    const Model* const* models = nullptr;
    int32_t meshCount = 0;
    const Mesh* const* meshes = nullptr;
    int32_t animationCount = 0;
    const Animation* const* animations = nullptr;
};

// The type tag a caller names when rebasing a file-info record.
extern const DataTypeDefinition GrannyFileInfoType[];

// Limits every file is held to.
constexpr int32_t kMaxBones = 512;  // the shared local poses hold this many

}  // namespace Granny
