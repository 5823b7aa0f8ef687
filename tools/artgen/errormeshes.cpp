// The error meshes drawn where an entity's own files cannot be had, as run-time files: a static
// box ("ErrorStaticMesh/mesh.m.gr2"), a skinned box on one bone ("erroranimatedmesh/mesh.m.gr2")
// and its animation, a slow turn about the vertical ("anim.a.gr2"). Metres, z up. The binary mesh
// pack holds both meshes once more, packed, under the same names ("meshes.vb.bin", "meshes.ib.bin",
// "meshes.ivb.bin", "meshes.gr2.bin" at the root), and the animation pack ("animations.bin") the turn;
// the worker (animated.cpp) adds its mesh and animations to them.
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/Granny/grTypes.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grWriter.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "artgen.h"
#include "grannyart.h"

namespace {

using namespace Granny;

using namespace Artgen::GrannyArt;

// The packed form's record of a mesh.
const DataTypeDefinition kPackedRecord[] = {{kInt32Member, "Version", 0},     {kStringMember, "Vertex format", 0},
                                            {kReal32Member, "Box", 6},        {kInt32Member, "NumVertices", 0},
                                            {kInt32Member, "NumIndices", 0}, {kInt32Member, "Pad", 8},
                                            {kEndMember, nullptr, 0}};
struct PackedRecord {
    int32_t version = 1;
    const char* format = "";
    float box[6] = {};
    int32_t numVertices = 0, numIndices = 0;
    int32_t pad[8] = {};
};

// The faces of the box from (-1, -1, 0) to (1, 1, 2), four corners each, counter-clockwise from
// outside, with the bottom.
void BoxFaces(std::vector<PlainVertex>& vertices, std::vector<uint16_t>& indices) {
    // Normal, then two directions across the face whose cross product is the normal.
    const float faces[6][3][3] = {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
                                  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
                                  {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    for (const auto& face : faces) {
        const float* normal = face[0];
        const float* u = face[1];
        const float* v = face[2];
        const uint16_t first = uint16_t(vertices.size());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            PlainVertex p{};
            for (int k = 0; k < 3; ++k) {
                p.position[k] = normal[k] + c[0] * u[k] + c[1] * v[k];
                p.normal[k] = normal[k];
            }
            p.position[2] += 1.0f;  // the box stands on the ground
            p.uv[0] = (c[0] + 1) * 0.5f;
            p.uv[1] = (c[1] + 1) * 0.5f;
            vertices.push_back(p);
        }
        indices.insert(indices.end(), {first, uint16_t(first + 1), uint16_t(first + 2), first, uint16_t(first + 2),
                                       uint16_t(first + 3)});
    }
}

// Everything one file's records point at, kept alive until it is written.
struct ErrorModel {
    std::vector<PlainVertex> plain;
    std::vector<SkinVertex> skinned;
    std::vector<uint16_t> indices;
    Bone bone;
    Skeleton skeleton;
    MaterialRecord materialRecord;
    Material material;
    const Material* materials[1] = {&material};
    BoneBinding binding;
    VertexData vertexData;
    TriTopology topology;
    Mesh mesh;
    const Mesh* meshes[1] = {&mesh};
    Model model;
    const Model* models[1] = {&model};
    FileInfo info;

    ErrorModel(const char* name, bool skinnedKind) {
        BoxFaces(plain, indices);
        bone.name = "root";
        skeleton.name = name;
        skeleton.boneCount = 1;
        skeleton.bones = &bone;
        material.name = "error";
        materialRecord.maxBonesPerVertex = skinnedKind ? 1 : 0;
        material.extendedData = {kMaterialRecord, &materialRecord};
        topology.indexCount = int32_t(indices.size());
        topology.indices16 = indices.data();
        if (skinnedKind) {
            for (const PlainVertex& p : plain) {
                SkinVertex s{};
                std::copy(p.position, p.position + 3, s.position);
                std::copy(p.normal, p.normal + 3, s.normal);
                std::copy(p.uv, p.uv + 2, s.uv);
                s.weights[0] = 255;
                skinned.push_back(s);
            }
            vertexData = {kSkinVertex, int32_t(skinned.size()), skinned.data()};
            mesh.boneBindingCount = 1;
            mesh.boneBindings = &binding;
            binding.boneName = "root";
        } else {
            vertexData = {kPlainVertex, int32_t(plain.size()), plain.data()};
        }
        mesh.name = name;
        mesh.primaryVertexData = &vertexData;
        mesh.primaryTopology = &topology;
        mesh.materialBindingCount = 1;
        mesh.materialBindings = materials;
        model.name = name;
        model.skeleton = &skeleton;
        model.meshBindingCount = 1;
        model.meshBindings = meshes;
        info.fromFileName = name;
        info.modelCount = 1;
        info.models = models;
        info.meshCount = 1;
        info.meshes = meshes;
    }
};

// A full turn of the root about z in 4 seconds, keyed every quarter turn: as a file, or appended
// to the animation pack's records under its file's name.
bool MakeTurn(const char* name, bool asRecord, std::vector<uint8_t>& bytes) {
    std::vector<float> times, rotations;
    for (int k = 0; k <= 4; ++k) {
        const float half = 0.25f * 3.14159265f * float(k);  // half the angle of k quarter turns
        times.push_back(float(k));
        rotations.insert(rotations.end(), {0.0f, 0.0f, std::sin(half), std::cos(half)});
    }
    TransformTrack track;
    track.name = "root";
    track.orientation = {int32_t(times.size()), times.data(), rotations.data()};
    TrackGroup group;
    group.name = "erroranimatedmesh";
    group.transformTrackCount = 1;
    group.transformTracks = &track;
    const TrackGroup* groups[1] = {&group};
    Animation animation;
    animation.name = "turn";
    animation.duration = 4.0f;
    animation.trackGroupCount = 1;
    animation.trackGroups = groups;
    const Animation* animations[1] = {&animation};
    FileInfo info;
    info.fromFileName = name;
    info.animationCount = 1;
    info.animations = animations;
    return asRecord ? AppendPackRecord(info, bytes) : WriteFile(info, bytes);
}

bool WriteTurn(Artgen::ArtOutput& out, const char* path) {
    std::vector<uint8_t> bytes;
    return MakeTurn("anim", false, bytes) && out.Write(path, bytes);
}

bool WriteModel(Artgen::ArtOutput& out, const char* path, const char* name, bool skinned) {
    const ErrorModel model(name, skinned);
    std::vector<uint8_t> bytes;
    return WriteFile(model.info, bytes) && out.Write(path, bytes);
}

bool MakeMeshPack(Artgen::ArtOutput& out) {
    ErrorModel plain("ErrorStaticMesh", false), skinned("erroranimatedmesh", true);
    MeshPack pack;
    return AppendPackedMesh(plain.info, plain.mesh, "Common/ui/system/ErrorStaticMesh/mesh.m.gr2", pack) &&
           AppendPackedMesh(skinned.info, skinned.mesh, "Common/ui/system/erroranimatedmesh/mesh.m.gr2", pack) &&
           MakeTurn("Common/ui/system/erroranimatedmesh/anim.a.gr2", true, pack.animations) &&
           AppendWorkerToPack(pack) && out.Write("meshes.vb.bin", pack.vertices) &&
           out.Write("meshes.ib.bin", pack.indices) && out.Write("meshes.ivb.bin", std::vector<uint8_t>(32, 0)) &&
           out.Write("meshes.gr2.bin", pack.records) && out.Write("animations.bin", pack.animations);
}

bool MakeErrorMeshes(Artgen::ArtOutput& out) {
    return WriteModel(out, "Common/ui/system/ErrorStaticMesh/mesh.m.gr2", "ErrorStaticMesh", false) &&
           WriteModel(out, "Common/ui/system/erroranimatedmesh/mesh.m.gr2", "erroranimatedmesh", true) &&
           WriteTurn(out, "Common/ui/system/erroranimatedmesh/anim.a.gr2");
}

}  // namespace

namespace Artgen::GrannyArt {

bool AppendPackedMesh(Granny::FileInfo& info, Granny::Mesh& mesh, const char* name, MeshPack& pack) {
    const Granny::VertexData* plainData = mesh.primaryVertexData;
    const Granny::TriTopology* topology = mesh.primaryTopology;
    if (!plainData || !topology || !topology->indices16) return false;
    const bool skinned = mesh.boneBindingCount > 0;
    const int32_t index = ZQ::GrannyVF_FindByName(skinned ? "SKINNUVS" : "NUV");
    const ZQ::GrannyVertexFormat& format = ZQ::GrannyVF_Get(uint32_t(index));
    PackedRecord record;
    record.format = format.name;
    float lo[3], hi[3];
    if (!ZQ::GrannyVertexBounds(mesh, lo, hi)) return false;
    std::copy(lo, lo + 3, record.box);
    std::copy(hi, hi + 3, record.box + 3);
    record.numVertices = plainData->vertexCount;
    record.numIndices = topology->indexCount;
    const ZQ::GrannyQuantization q = ZQ::GrannyVF_ComputeQuantization(lo, hi);
    std::vector<uint8_t> packed(size_t(record.numVertices) * format.packedStride);
    ZQ::GrannyVF_PackVertices(uint32_t(index), packed.data(), plainData->vertices, uint32_t(record.numVertices), q.offset,
                              q.scale, 1, 0);
    for (int32_t i = 0; i < topology->indexCount; ++i) {
        const uint16_t v = topology->indices16[i];
        pack.indices.insert(pack.indices.end(), {uint8_t(v & 0xFF), uint8_t(v >> 8)});
    }
    pack.vertices.insert(pack.vertices.end(), packed.begin(), packed.end());
    for (std::vector<uint8_t>* f : {&pack.vertices, &pack.indices}) f->resize((f->size() + 31) / 32 * 32, 0);
    // The record holds the packed vertices in place of the float ones.
    const Granny::VertexData packedData{format.packedType, record.numVertices, packed.data()};
    const char* fileName = info.fromFileName;
    mesh.primaryVertexData = &packedData;
    mesh.extendedData = {kPackedRecord, &record};
    info.fromFileName = name;
    const bool ok = Granny::AppendPackRecord(info, pack.records);
    mesh.primaryVertexData = plainData;
    mesh.extendedData = {};
    info.fromFileName = fileName;
    return ok;
}

}  // namespace Artgen::GrannyArt

ARTGEN_RECIPE("error meshes", MakeErrorMeshes);
ARTGEN_RECIPE("mesh pack", MakeMeshPack);
