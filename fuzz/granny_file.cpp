// Fuzzes the animation run-time's file reader: the input read as a whole file through a reader
// record and decoded in place as a pack record 4 bytes into its block; whatever is accepted is
// then used as the renderer uses it: extended data converted, every model instantiated, bound to
// its meshes and animated by every animation, and sampled.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grFile.h"
#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grPose.h"

using namespace Granny;

namespace {

struct Input {
    FileReader record;
    const uint8_t* data;
    size_t size;
};

int32_t ReadInput(FileReader* reader, uint32_t position, uint32_t count, void* buffer) {
    const Input* in = static_cast<const Input*>(reader->user);
    if (position > in->size) return 0;
    const size_t n = count < in->size - position ? count : in->size - position;
    if (n) std::memcpy(buffer, in->data + position, n);
    return int32_t(n);
}

// What the mesh loader converts a material's and a packed mesh's extended data into.
struct Record {
    int32_t materialIndex = 0, wind = 0, maxBones = 0;
    const char* format = "";
    float box[6] = {};
};
const DataTypeDefinition kRecordType[] = {
    {kInt32Member, "Material index", 0}, {kInt32Member, "Wind", 0}, {kInt32Member, "MaxBonesPerVertex", 0},
    {kStringMember, "Vertex format", 0}, {kReal32Member, "Box", 6}, {kEndMember, nullptr, 0}};

void Convert(const VariantObject& v) {
    Record r;
    (void)GrannyConvertSingleObject(v.type, v.object, kRecordType, &r);  // an empty object converts nothing
    if (r.format && std::strlen(r.format) > 1u << 20) __builtin_trap();
}

void Animate(const FileInfo& info, const Model& model) {
    ModelInstance* instance = GrannyInstantiateModel(&model);
    const Skeleton* skeleton = GrannyGetSourceSkeleton(instance);
    for (int32_t m = 0; m < model.meshBindingCount; ++m) {
        MeshBinding* binding = GrannyNewMeshBinding(model.meshBindings[m], skeleton, skeleton);
        const int32_t* bones = GrannyGetMeshBindingToBoneIndices(binding);
        for (int32_t i = 0; i < GrannyGetMeshBindingBoneCount(binding); ++i)
            if (bones[i] < 0 || bones[i] >= skeleton->boneCount) __builtin_trap();
        GrannyFreeMeshBinding(binding);
    }
    std::vector<Control*> controls;
    for (int32_t a = 0; a < info.animationCount; ++a) {
        int32_t group = -1;
        ControlledAnimationBuilder* builder = GrannyBeginControlledAnimation(0, info.animations[a]);
        if (GrannyFindTrackGroupForModel(info.animations[a], model.name, &group))
            GrannySetTrackGroupTarget(builder, group, instance);
        Control* c = GrannyEndControlledAnimation(builder);
        GrannySetControlLoopCount(c, a % 2);
        GrannySetControlSpeed(c, a % 3 == 2 ? -1.5f : 1.0f);
        controls.push_back(c);
    }
    LocalPose* local = GrannyNewLocalPose(kMaxBones);
    WorldPose* world = GrannyNewWorldPoseNoComposite(skeleton->boneCount);
    for (float t : {0.0f, 0.4f, 1.7f, 100.0f}) {
        GrannySetModelClock(instance, t);
        GrannySampleModelAnimationsAccelerated(instance, skeleton->boneCount, nullptr, local, world);
    }
    GrannyFreeWorldPose(world);
    GrannyFreeLocalPose(local);
    for (Control* c : controls) GrannyFreeControl(c);
    GrannyFreeModelInstance(instance);
}

void Use(const FileInfo* info) {
    if (!info) return;
    for (int32_t m = 0; m < info->meshCount; ++m) {
        const Mesh& mesh = *info->meshes[m];
        Convert(mesh.extendedData);
        for (int32_t k = 0; k < mesh.materialBindingCount; ++k) Convert(mesh.materialBindings[k]->extendedData);
        (void)GrannyGetTotalObjectSize(mesh.primaryVertexData->vertexType);  // read for its bounds only
    }
    for (int32_t m = 0; m < info->modelCount; ++m) Animate(*info, *info->models[m]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{{}, data, size};
    in.record.read = ReadInput;
    in.record.user = &in;
    File* file = GrannyReadEntireFileFromReader(&in.record);
    Use(GrannyGetFileInfo(file));
    GrannyFreeFile(file);

    std::vector<uint8_t> block(size + 4);
    if (size) std::memcpy(block.data() + 4, data, size);
    const FileInfo* record = GrannyRebasePointers(GrannyFileInfoType, block.data() + 4, uint32_t(size), block.data() + 4, true);
    Use(record);
    GrannyFreeFileInfo(record);
    return 0;
}
