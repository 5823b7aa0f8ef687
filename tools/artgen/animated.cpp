// The demo's animated meshes (metres, z up): a tree whose crown sways, baked as a vertex mesh
// ("vmsh") with a looping vertex animation ("vanm"), and a worker as a run-time skinned mesh
// ("worker.m.gr2") of seven bones with an idle and a walk animation ("worker_idle.a.gr2",
// "worker_walk.a.gr2", walking along +y); the worker's three go into the binary mesh pack as well
// ("meshes.*.bin", "animations.bin"), where the game finds them first.
#include <cmath>
#include <string>
#include <vector>

#include "Platform/Granny/grMath.h"
#include "Platform/Granny/grTypes.h"
#include "Platform/Granny/grWriter.h"
#include "ZQ/Mesh/reVertexMeshFile.h"
#include "artgen.h"
#include "grannyart.h"

namespace {

using namespace Artgen;

constexpr float kPi = 3.14159265358979f;

struct P3 {
    float x, y, z;
};

// One flat face of a box: four corners, its normal and uvs, the bone it hangs on.
struct Corner {
    P3 position, normal;
    float u, v;
    uint8_t bone;
};

// The outside faces of the box from a to c (the bottom too unless open), uvs per metre.
void AddBox(std::vector<Corner>& corners, std::vector<uint16_t>& indices, P3 a, P3 c, float uvPerMetre, uint8_t bone,
            bool openBottom = false) {
    const struct {
        P3 n;
        int axisU, axisV;
    } faces[] = {{{0, -1, 0}, 0, 2}, {{1, 0, 0}, 1, 2}, {{0, 1, 0}, 0, 2},
                 {{-1, 0, 0}, 1, 2}, {{0, 0, 1}, 0, 1}, {{0, 0, -1}, 0, 1}};
    const float lo[3] = {a.x, a.y, a.z}, hi[3] = {c.x, c.y, c.z};
    for (const auto& f : faces) {
        if (openBottom && f.n.z < 0) continue;
        const float n[3] = {f.n.x, f.n.y, f.n.z};
        int axisN = n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2;
        const float fixed = n[axisN] > 0 ? hi[axisN] : lo[axisN];
        const uint16_t first = uint16_t(corners.size());
        const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& o : order) {
            float p[3];
            p[axisN] = fixed;
            p[f.axisU] = o[0] ? hi[f.axisU] : lo[f.axisU];
            p[f.axisV] = o[1] ? hi[f.axisV] : lo[f.axisV];
            corners.push_back({{p[0], p[1], p[2]}, f.n, p[f.axisU] * uvPerMetre, p[f.axisV] * uvPerMetre, bone});
        }
        // Counter-clockwise seen from outside: the winding turns with the normal's sign and axis.
        const bool flip = (n[axisN] > 0) == (axisN == 1);
        if (flip)
            indices.insert(indices.end(), {first, uint16_t(first + 2), uint16_t(first + 1), first, uint16_t(first + 3),
                                           uint16_t(first + 2)});
        else
            indices.insert(indices.end(), {first, uint16_t(first + 1), uint16_t(first + 2), first, uint16_t(first + 2),
                                           uint16_t(first + 3)});
    }
}

// ---- the swaying tree ----------------------------------------------------------------------------

constexpr int32_t kTreeFrames = 9;  // looped: 8 stored, the last pair blends back to the first
constexpr int32_t kTreeDuration = 4000;

bool MakeTree(Artgen::ArtOutput& out) {
    std::vector<Corner> corners;
    std::vector<uint16_t> indices;
    AddBox(corners, indices, {-0.3f, -0.3f, 0}, {0.3f, 0.3f, 3}, 1.0f, 0, true);  // the trunk
    AddBox(corners, indices, {-2, -2, 2.5f}, {2, 2, 6}, 0.5f, 0);                 // the crown
    AddBox(corners, indices, {-1.2f, -1.2f, 6}, {1.2f, 1.2f, 7.8f}, 0.5f, 0);     // its top
    ZQ::VertexMeshData mesh;
    for (const Corner& c : corners) mesh.uv.insert(mesh.uv.end(), {c.u, c.v});
    mesh.indices = indices;
    ZQ::VertexAnimData anim;
    anim.looped = true;
    anim.vertexCount = uint32_t(corners.size());
    anim.frameCount = kTreeFrames;
    anim.duration = kTreeDuration;
    anim.sphere[2] = 4.0f;
    anim.sphere[3] = 4.5f;
    for (int32_t f = 0; f < anim.StoredFrames(); ++f) {
        const float phase = 2.0f * kPi * float(f) / float(anim.StoredFrames());
        for (const Corner& c : corners) {
            // The sway grows with the square of the height: the trunk's foot stays put.
            const float bend = 0.04f * c.position.z * c.position.z / 8.0f;
            anim.frames.insert(anim.frames.end(), {c.position.x + bend * std::sin(phase),
                                                   c.position.y + 0.5f * bend * std::sin(2.0f * phase), c.position.z,
                                                   c.normal.x, c.normal.y, c.normal.z});
        }
    }
    std::vector<uint8_t> meshBytes, animBytes;
    ZQ::WriteVertexMeshFile(mesh, meshBytes);
    ZQ::WriteVertexAnimFile(anim, animBytes);
    return out.Write("Entities/Demo/tree.vmsh", meshBytes) && out.Write("Entities/Demo/tree.vanm", animBytes);
}

// ---- the walking worker --------------------------------------------------------------------------

enum WorkerBone : uint8_t { kHips, kBody, kHead, kLegL, kLegR, kArmL, kArmR, kBoneCount };
const char* const kBoneNames[kBoneCount] = {"hips", "body", "head", "leg_l", "leg_r", "arm_l", "arm_r"};
const int32_t kParents[kBoneCount] = {-1, kHips, kBody, kHips, kHips, kBody, kBody};
// Each bone's joint in the rest pose (model space); the bone's space has its origin there.
const P3 kJoints[kBoneCount] = {{0, 0, 0.8f},     {0, 0, 0.85f},      {0, 0, 1.42f},    {-0.12f, 0, 0.8f},
                                {0.12f, 0, 0.8f}, {-0.33f, 0, 1.35f}, {0.33f, 0, 1.35f}};
constexpr const char* kWorkerModel = "worker";  // the animations' track groups name it

// The worker as a run-time skinned mesh: a skeleton of seven bones, each box hanging wholly on
// one bone (bound in skeleton order), one material. Everything the records point at lives here
// until the file is written.
struct GrannyWorker {
    std::vector<GrannyArt::SkinVertex> vertices;
    std::vector<uint16_t> indices;
    Granny::Bone bones[kBoneCount];
    Granny::BoneBinding bindings[kBoneCount];
    Granny::Skeleton skeleton;
    GrannyArt::MaterialRecord materialRecord;
    Granny::Material material;
    const Granny::Material* materials[1] = {&material};
    Granny::VertexData vertexData;
    Granny::TriTopology topology;
    Granny::Mesh mesh;
    const Granny::Mesh* meshes[1] = {&mesh};
    Granny::Model model;
    const Granny::Model* models[1] = {&model};
    Granny::FileInfo info;

    GrannyWorker() {
        std::vector<Corner> corners;
        AddBox(corners, indices, {-0.22f, -0.13f, 0.8f}, {0.22f, 0.13f, 1.4f}, 2.0f, kBody);
        AddBox(corners, indices, {-0.12f, -0.12f, 1.45f}, {0.12f, 0.12f, 1.75f}, 2.0f, kHead);
        AddBox(corners, indices, {-0.2f, -0.08f, 0}, {-0.04f, 0.08f, 0.8f}, 2.0f, kLegL);
        AddBox(corners, indices, {0.04f, -0.08f, 0}, {0.2f, 0.08f, 0.8f}, 2.0f, kLegR);
        AddBox(corners, indices, {-0.38f, -0.05f, 0.8f}, {-0.26f, 0.05f, 1.38f}, 2.0f, kArmL);
        AddBox(corners, indices, {0.26f, -0.05f, 0.8f}, {0.38f, 0.05f, 1.38f}, 2.0f, kArmR);
        for (const Corner& c : corners) {
            GrannyArt::SkinVertex v{};
            v.position[0] = c.position.x;
            v.position[1] = c.position.y;
            v.position[2] = c.position.z;
            v.normal[0] = c.normal.x;
            v.normal[1] = c.normal.y;
            v.normal[2] = c.normal.z;
            v.uv[0] = c.u;
            v.uv[1] = c.v;
            v.indices[0] = c.bone;
            v.weights[0] = 255;
            vertices.push_back(v);
        }
        for (int b = 0; b < kBoneCount; ++b) {
            // Rest transforms relative to the parent's joint; the inverse world matrices follow.
            const P3 parent = kParents[b] >= 0 ? kJoints[kParents[b]] : P3{0, 0, 0};
            bones[b].name = kBoneNames[b];
            bones[b].parentIndex = kParents[b];
            bones[b].localTransform.position[0] = kJoints[b].x - parent.x;
            bones[b].localTransform.position[1] = kJoints[b].y - parent.y;
            bones[b].localTransform.position[2] = kJoints[b].z - parent.z;
            bindings[b].boneName = kBoneNames[b];
        }
        Granny::BuildInverseWorldMatrices(bones, kBoneCount);
        skeleton.name = kWorkerModel;
        skeleton.boneCount = kBoneCount;
        skeleton.bones = bones;
        material.name = "cloth";
        materialRecord.maxBonesPerVertex = 1;
        material.extendedData = {GrannyArt::kMaterialRecord, &materialRecord};
        vertexData = {GrannyArt::kSkinVertex, int32_t(vertices.size()), vertices.data()};
        topology.indexCount = int32_t(indices.size());
        topology.indices16 = indices.data();
        mesh.name = kWorkerModel;
        mesh.primaryVertexData = &vertexData;
        mesh.primaryTopology = &topology;
        mesh.materialBindingCount = 1;
        mesh.materialBindings = materials;
        mesh.boneBindingCount = kBoneCount;
        mesh.boneBindings = bindings;
        model.name = kWorkerModel;
        model.skeleton = &skeleton;
        model.meshBindingCount = 1;
        model.meshBindings = meshes;
        info.fromFileName = kWorkerModel;
        info.modelCount = 1;
        info.models = models;
        info.meshCount = 1;
        info.meshes = meshes;
    }
};

// How a worker animation moves: keys (the last equal to the first, so the loop closes) over seconds;
// the legs swing about x at the hips by legs radians, the arms against them by arms, and the body
// (with head and arms) rises and falls by bob metres twice per cycle.
struct WorkerMotion {
    const char* name;
    const char* file;  // the entity's name of the file
    int32_t frames;
    float seconds, legs, arms, bob;
};
const WorkerMotion kIdle{"idle", "Entities/Demo/worker_idle.a.gr2", 9, 2.0f, 0.0f, 0.05f, 0.01f};
const WorkerMotion kWalk{"walk", "Entities/Demo/worker_walk.a.gr2", 9, 0.5f, 0.45f, 0.35f, 0.03f};
constexpr const char* kWorkerMeshFile = "Entities/Demo/worker.m.gr2";

// A looping worker animation as a file, or appended to the animation pack's records under its
// file's name.
bool WorkerAnim(const WorkerMotion& motion, bool asRecord, std::vector<uint8_t>& bytes) {
    const int32_t frames = motion.frames;
    const float seconds = motion.seconds, legs = motion.legs, arms = motion.arms, bob = motion.bob;
    std::vector<float> times, positions[kBoneCount], rotations[kBoneCount];
    for (int32_t f = 0; f < frames; ++f) {
        const float phase = 2.0f * kPi * float(f) / float(frames - 1);
        const float swing = std::sin(phase), lift = bob * (1.0f - std::cos(2.0f * phase)) * 0.5f;
        const float angles[kBoneCount] = {0, 0, 0, legs * swing, -legs * swing, -arms * swing, arms * swing};
        times.push_back(seconds * float(f) / float(frames - 1));
        for (int b = 0; b < kBoneCount; ++b) {
            const P3 parent = kParents[b] >= 0 ? kJoints[kParents[b]] : P3{0, 0, 0};
            const float half = 0.5f * angles[b];
            positions[b].insert(positions[b].end(), {kJoints[b].x - parent.x, kJoints[b].y - parent.y,
                                                     kJoints[b].z - parent.z + (b == kBody ? lift : 0.0f)});
            rotations[b].insert(rotations[b].end(), {std::sin(half), 0.0f, 0.0f, std::cos(half)});
        }
    }
    Granny::TransformTrack tracks[kBoneCount];
    for (int b = 0; b < kBoneCount; ++b) {
        tracks[b].name = kBoneNames[b];
        tracks[b].position = {frames, times.data(), positions[b].data()};
        tracks[b].orientation = {frames, times.data(), rotations[b].data()};
    }
    Granny::TrackGroup group;
    group.name = kWorkerModel;
    group.transformTrackCount = kBoneCount;
    group.transformTracks = tracks;
    const Granny::TrackGroup* groups[1] = {&group};
    Granny::Animation animation;
    animation.name = motion.name;
    animation.duration = seconds;
    animation.trackGroupCount = 1;
    animation.trackGroups = groups;
    const Granny::Animation* animations[1] = {&animation};
    Granny::FileInfo info;
    info.fromFileName = asRecord ? motion.file : motion.name;
    info.animationCount = 1;
    info.animations = animations;
    return asRecord ? Granny::AppendPackRecord(info, bytes) : Granny::WriteFile(info, bytes);
}

bool MakeWorker(Artgen::ArtOutput& out) {
    const GrannyWorker worker;
    std::vector<uint8_t> mesh, idle, walk;
    return Granny::WriteFile(worker.info, mesh) && WorkerAnim(kIdle, false, idle) && WorkerAnim(kWalk, false, walk) &&
           out.Write(kWorkerMeshFile, mesh) && out.Write(kIdle.file, idle) && out.Write(kWalk.file, walk);
}

bool MakeAnimatedMeshes(Artgen::ArtOutput& out) { return MakeTree(out) && MakeWorker(out); }

}  // namespace

namespace Artgen::GrannyArt {

bool AppendWorkerToPack(MeshPack& pack) {
    GrannyWorker worker;
    return AppendPackedMesh(worker.info, worker.mesh, kWorkerMeshFile, pack) &&
           WorkerAnim(kIdle, true, pack.animations) && WorkerAnim(kWalk, true, pack.animations);
}

}  // namespace Artgen::GrannyArt

ARTGEN_RECIPE("animated meshes", MakeAnimatedMeshes);
