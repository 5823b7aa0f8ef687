// Small run-time files built in memory for the run-time's tests: a three-bone chain model with
// one mesh and an animation that turns and moves its bones, and helpers to write and read them.
#pragma once

#include <cstring>
#include <vector>

#include "Platform/Granny/grFile.h"
#include "Platform/Granny/grMath.h"
#include "Platform/Granny/grWriter.h"

namespace GrannyTest {

using namespace Granny;

struct Vertex {
    float position[3], normal[3], uv[2];
};

inline const DataTypeDefinition kVertexType[] = {
    {kReal32Member, "Position", 3}, {kReal32Member, "Normal", 3}, {kReal32Member, "TextureCoordinates0", 2},
    {kEndMember, nullptr, 0}};

// The material's extended data as the art tools store it.
struct MaterialData {
    int32_t materialIndex;
    const char* shader;
    float wind;
};
inline const DataTypeDefinition kMaterialType[] = {
    {kInt32Member, "Material index", 0}, {kStringMember, "Shader", 0}, {kReal32Member, "Wind", 0},
    {kEndMember, nullptr, 0}};

// A chain root -> mid -> tip, each bone one unit along x from its parent; the animation "walk"
// (2 s) turns "mid" from 0 to 90 degrees about z over its two keys and moves "root" up by 2.
struct ChainFile {
    Bone bones[3];
    Skeleton skeleton;
    Vertex vertices[4] = {{{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}},
                          {{1, 1, 0}, {0, 0, 1}, {1, 1}}, {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
    uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    VertexData vertexData;
    TriTopology topology;
    MaterialData materialData{7, "shaders/zq/MeshShader.fx", 2.5f};
    Granny::Material material;
    const Granny::Material* materials[1] = {&material};
    BoneBinding boneBindings[2] = {{"tip"}, {"Root"}};
    Mesh mesh;
    const Mesh* meshes[1] = {&mesh};
    Model model;
    const Model* models[1] = {&model};
    float rootTimes[2] = {0, 2}, rootPositions[6] = {0, 0, 0, 0, 2, 0};
    float midTimes[2] = {0, 2}, midTurns[8] = {0, 0, 0, 1, 0, 0, 0.70710678f, 0.70710678f};
    TransformTrack tracks[2];
    TrackGroup group;
    const TrackGroup* groups[1] = {&group};
    Animation animation;
    const Animation* animations[1] = {&animation};
    FileInfo info;

    ChainFile() {
        const char* names[3] = {"root", "mid", "tip"};
        for (int i = 0; i < 3; ++i) {
            bones[i].name = names[i];
            bones[i].parentIndex = i - 1;
            bones[i].localTransform.position[0] = i == 0 ? 0.0f : 1.0f;
        }
        BuildInverseWorldMatrices(bones, 3);
        skeleton = {"chain", 3, bones};
        vertexData = {kVertexType, 4, vertices};
        topology = {6, indices};
        material.name = "stone";
        material.extendedData = {kMaterialType, &materialData};
        mesh.name = "body";
        mesh.primaryVertexData = &vertexData;
        mesh.primaryTopology = &topology;
        mesh.materialBindingCount = 1;
        mesh.materialBindings = materials;
        mesh.boneBindingCount = 2;
        mesh.boneBindings = boneBindings;
        model.name = "Chain";
        model.skeleton = &skeleton;
        model.meshBindingCount = 1;
        model.meshBindings = meshes;
        tracks[0].name = "root";
        tracks[0].position = {2, rootTimes, rootPositions};
        tracks[1].name = "MID";
        tracks[1].orientation = {2, midTimes, midTurns};
        group.name = "chain";
        group.initialPlacement.position[2] = 5;
        group.transformTrackCount = 2;
        group.transformTracks = tracks;
        animation.name = "walk";
        animation.duration = 2;
        animation.trackGroupCount = 1;
        animation.trackGroups = groups;
        info.fromFileName = "units/chain.gr2";
        info.modelCount = 1;
        info.models = models;
        info.meshCount = 1;
        info.meshes = meshes;
        info.animationCount = 1;
        info.animations = animations;
    }
    ChainFile(const ChainFile&) = delete;
    ChainFile& operator=(const ChainFile&) = delete;
};

// A reader over bytes in memory; `shortBy` makes every read come up that many bytes short,
// `fail` makes reads answer -1.
struct MemoryReader {
    FileReader record;
    const std::vector<uint8_t>* bytes;
    int32_t shortBy = 0;
    bool fail = false;
    bool closed = false;

    explicit MemoryReader(const std::vector<uint8_t>& data) : bytes(&data) {
        record.user = this;
        record.read = [](FileReader* r, uint32_t position, uint32_t count, void* buffer) -> int32_t {
            MemoryReader* self = static_cast<MemoryReader*>(r->user);
            if (self->fail) return -1;
            const size_t size = self->bytes->size();
            const size_t n = position >= size ? 0 : std::min<size_t>(count, size - position);
            if (n) std::memcpy(buffer, self->bytes->data() + position, n);
            return int32_t(n) - self->shortBy;
        };
        record.close = [](FileReader* r) { static_cast<MemoryReader*>(r->user)->closed = true; };
    }
};

inline File* ReadBytes(const std::vector<uint8_t>& bytes) {
    MemoryReader reader(bytes);
    return GrannyReadEntireFileFromReader(&reader.record);
}

inline std::vector<uint8_t> Write(const FileInfo& info) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(WriteFile(info, out));
    return out;
}

}  // namespace GrannyTest
